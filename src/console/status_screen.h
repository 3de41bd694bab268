#pragma once
// The status screen on rows 1 to 11, and every operation the phases use to
// report through it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.h"

namespace zental {

void draw_status_screen(Console& console, std::string_view title);
void draw_single_box(Console& console, int left, int top, int right, int bottom);
void show_status(Console& console, std::string_view message);
void show_board_name(Console& console, std::string_view board_name);
// `name` is a record's 25 name bytes; a NUL ends it early.
void show_progress(Console& console, std::string_view name, std::int64_t record_number);
// The same as show_progress for each of `count` names of 25 bytes that stand
// `stride` bytes apart from `first_name`, numbered upward from
// `first_record_number` (record numbers: the last, first + count - 1, must
// fit in 64 bits): the scan hands over the records of its buffer so,
// and the screen reads only the names it needs.
void show_progress_run(Console& console, const std::uint8_t* first_name, std::size_t stride, std::size_t count,
                       std::int64_t first_record_number);
void clear_progress(Console& console);
void show_retry_line(Console& console);
void show_retry_number(Console& console, int retry_number);
void show_countdown(Console& console, int seconds);
void clear_retry_line(Console& console);
void show_elapsed(Console& console, std::int64_t seconds);
void leave_status_screen(Console& console);

// The phase's failure message, then the cursor restored and the run ended;
// `diagnostic` is the run's line for standard error (see run/run_end.h).
[[noreturn]] void fail_on_status_screen(Console& console, std::string_view message, int exit_status,
                                        std::string diagnostic = {});

}  // namespace zental
