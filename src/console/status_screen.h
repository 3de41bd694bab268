#pragma once
// The status screen on rows 1 to 11, and every operation the phases use to
// report through it. The screen knows where its fields are; the console
// below it knows only cells.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.h"

namespace zental {

// Progress shown but not yet put into the grid: what the name and record
// number fields would hold after the pending calls.
struct PendingProgress {
    bool active = false;      // something is pending; settle_status_screen applies it
    std::uint8_t name[25]{};  // the name field's bytes as the pending calls left them
    int name_width = 0;       // the most name bytes any pending call wrote
    std::int64_t number = 0;  // the latest record number
    // Columns of the number field beyond the latest number's text, left by
    // earlier, longer pending numbers: tail[k] is column 23 + k.
    char tail[24]{};
    int tail_width = 0;  // tail[k] holds a byte for k below this
    unsigned calls = 0;  // since the clock was last read
};

// The console the screen is drawn on, and the progress not yet drawn.
struct StatusScreen {
    Console console;
    // show_progress only records what it would draw and leaves the drawing to
    // the next other operation (or a periodic frame): it runs once per record
    // of a million-record scan. Set by open_status_screen for a terminal with
    // direct_video; tests may set it on a grid of at least 48 columns and 8
    // rows (smaller grids are drawn at once regardless).
    bool defer_progress = false;
    PendingProgress progress;
};

// The console for standard output (see open_console), deferring progress
// where that keeps the terminal in step.
StatusScreen open_status_screen(bool direct_video);

// Puts pending progress into the grid. Every operation below settles first;
// code that reads the console's cells, cursor or colours must settle before.
void apply_pending_progress(StatusScreen& screen);
inline void settle_status_screen(StatusScreen& screen) {
    if (screen.progress.active) apply_pending_progress(screen);
}

// The console's own operations, settled first (see console.h).
void close_console(StatusScreen& screen);
void flush_console(StatusScreen& screen);
void pause_milliseconds(StatusScreen& screen, int milliseconds);
void set_cursor_shape(StatusScreen& screen, CursorShape shape);

void draw_status_screen(StatusScreen& screen, std::string_view title);
void draw_single_box(StatusScreen& screen, int left, int top, int right, int bottom);
void show_status(StatusScreen& screen, std::string_view message);
void show_board_name(StatusScreen& screen, std::string_view board_name);
// `name` is a record's 25 name bytes; a NUL ends it early.
void show_progress(StatusScreen& screen, std::string_view name, std::int64_t record_number);
// The same as show_progress for each of `count` names of 25 bytes that stand
// `stride` bytes apart from `first_name`, numbered upward from
// `first_record_number` (record numbers: the last, first + count - 1, must
// fit in 64 bits): the scan hands over the records of its buffer so,
// and the screen reads only the names it needs.
void show_progress_run(StatusScreen& screen, const std::uint8_t* first_name, std::size_t stride, std::size_t count,
                       std::int64_t first_record_number);
void clear_progress(StatusScreen& screen);
void show_retry_line(StatusScreen& screen);
void show_retry_number(StatusScreen& screen, int retry_number);
void show_countdown(StatusScreen& screen, int seconds);
void clear_retry_line(StatusScreen& screen);
void show_elapsed(StatusScreen& screen, std::int64_t seconds);
void leave_status_screen(StatusScreen& screen);

// The phase's failure message, then the cursor restored and the run ended;
// `diagnostic` is the run's line for standard error (see run/run_end.h).
[[noreturn]] void fail_on_status_screen(StatusScreen& screen, std::string_view message, int exit_status,
                                        std::string diagnostic = {});

}  // namespace zental
