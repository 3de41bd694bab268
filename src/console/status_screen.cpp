#include "console/status_screen.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

#include "run/run_end.h"

namespace zental {
namespace {

constexpr int black = 0;
constexpr int blue = 1;
constexpr int red = 4;
constexpr int dark_grey = 8;
constexpr int white = 15;
// Asked for as 14 and 15; the console keeps the low three bits, so they show
// as brown and light grey.
constexpr int brown_background = 14;
constexpr int grey_background = 15;

constexpr int status_width = 56;
constexpr int name_width = 25;
constexpr int number_width = 5;

void blue_on_grey(Console& console) {
    set_text_color(console, blue);
    set_background_color(console, grey_background);
}

void white_on_brown(Console& console) {
    set_text_color(console, white);
    set_background_color(console, brown_background);
}

void red_on_grey(Console& console) {
    set_text_color(console, red);
    set_background_color(console, grey_background);
}

void write_at(Console& console, int column, int row, std::string_view text) {
    move_cursor(console, column, row);
    write_text(console, text);
}

void draw_box(Console& console, int left, int top, int right, int bottom) {
    write_at(console, left, top, "\xDA");
    write_at(console, right, top, "\xBF");
    write_at(console, left, bottom, "\xC0");
    write_at(console, right, bottom, "\xD9");
    for (int column = left + 1; column <= right - 1; ++column) {
        write_at(console, column, top, "\xC4");
        write_at(console, column, bottom, "\xC4");
    }
    for (int row = top + 1; row <= bottom - 1; ++row) {
        write_at(console, left, row, "\xB3");
        write_at(console, right, row, "\xB3");
    }
}

// Centred on an 80-column row, the odd spare column on the right.
int centred_column(std::size_t length) {
    return std::max(1, (80 - static_cast<int>(length)) / 2);
}

std::string right_aligned(std::int64_t number, std::size_t width) {
    std::string text = std::to_string(number);
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

constexpr int progress_column = 23;
constexpr int name_row = 6;
constexpr int number_row = 8;
// The longest 64-bit number, "-9223372036854775808", with room to spare.
constexpr std::size_t number_field_capacity = 24;

// The name's bytes up to the first NUL, at most the field's 25.
std::size_t name_length(std::string_view name) {
    const std::size_t length = std::min<std::size_t>(name.size(), name_width);
    if (length == 0) return 0;
    const void* nul = std::memchr(name.data(), '\0', length);
    return nul == nullptr ? length : static_cast<std::size_t>(static_cast<const char*>(nul) - name.data());
}

// Whether the 25 bytes of a name field hold a NUL, a word at a time.
inline bool has_nul(const char* name) {
    std::uint64_t words[3];
    std::memcpy(words, name, sizeof words);
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    std::uint64_t zero_bytes = 0;
    for (std::uint64_t word : words) zero_bytes |= (word - ones) & ~word & highs;
    return zero_bytes != 0 || name[24] == '\0';
}

// The record number right-aligned in 5 columns, or as wide as it needs.
std::size_t number_field(std::int64_t number, char (&field)[number_field_capacity]) {
    char digits[number_field_capacity];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    const auto length = static_cast<std::size_t>(end - digits);
    const std::size_t pad = length < number_width ? number_width - length : 0;
    std::fill(field, field + pad, ' ');
    std::copy(digits, end, field + pad);
    return pad + length;
}

std::size_t number_field_length(std::int64_t number) {
    char field[number_field_capacity];
    return number_field(number, field);
}

// Starts pending progress, or takes a record number that is not above the
// latest: its text may be narrower, and the columns it leaves keep the
// latest's bytes. False when the grid is too small to defer exactly.
bool note_record_number(StatusScreen& screen, std::int64_t record_number) {
    const Console& console = screen.console;
    PendingProgress& pending = screen.progress;
    if (!pending.active) {
        if (console.columns < progress_column + name_width || console.rows < number_row ||
            console.cells.size() != static_cast<std::size_t>(console.columns) * static_cast<std::size_t>(console.rows))
            return false;
        pending.active = true;
        pending.name_width = 0;
        pending.tail_width = 0;
        pending.number = record_number;
        return true;
    }
    const std::size_t length = number_field_length(record_number);
    char latest[number_field_capacity];
    const std::size_t latest_length = number_field(pending.number, latest);
    if (length < latest_length) {
        std::copy(latest + length, latest + latest_length, pending.tail + length);
        pending.tail_width = std::max(pending.tail_width, static_cast<int>(latest_length));
    }
    pending.number = record_number;
    return true;
}

// A frame's worth of time since the last picture: the progress goes into the
// grid, and the grid to the terminal.
void present_if_due(StatusScreen& screen) {
    if (!frame_due(screen.console)) return;
    settle_status_screen(screen);
    flush_console(screen.console);
}

// How often the deferred path looks at the clock: rarely enough to cost
// nothing per record, often enough for about 30 frames a second.
constexpr unsigned clock_check_interval = 256;

// show_progress on a deferring screen: note what the fields would show.
// Rising record numbers (the scan) only store the number.
inline bool defer_progress_call(StatusScreen& screen, std::string_view name, std::int64_t record_number) {
    PendingProgress& pending = screen.progress;
    if (pending.active && pending.number >= 0 && record_number >= pending.number) {
        pending.number = record_number;  // at least as wide: covers the latest text
    } else if (!note_record_number(screen, record_number)) {
        return false;
    }
    if (name.size() >= name_width && !has_nul(name.data())) {
        // A USERS name is padded to the full field: fixed-size copies, no call.
        std::memcpy(pending.name, name.data(), name_width);
        pending.name_width = name_width;
    } else {
        const std::size_t length = name_length(name);
        if (length != 0) std::memcpy(pending.name, name.data(), length);
        pending.name_width = std::max(pending.name_width, static_cast<int>(length));
    }
    if (++pending.calls % clock_check_interval == 0) present_if_due(screen);
    return true;
}

std::string elapsed_minutes(std::int64_t seconds) { return "Time Elapsed: " + std::to_string(seconds / 60) + " min."; }
std::string elapsed_seconds(std::int64_t seconds) { return " " + std::to_string(seconds % 60) + " sec."; }

}  // namespace

StatusScreen open_status_screen(bool direct_video) {
    StatusScreen screen;
    screen.console = open_console(direct_video);
    // "/BIOS" keeps every operation reaching the terminal as it happens.
    screen.defer_progress = direct_video && screen.console.mode == ConsoleMode::terminal;
    return screen;
}

void close_console(StatusScreen& screen) {
    settle_status_screen(screen);
    close_console(screen.console);
}

void flush_console(StatusScreen& screen) {
    settle_status_screen(screen);
    flush_console(screen.console);
}

void pause_milliseconds(StatusScreen& screen, int milliseconds) {
    settle_status_screen(screen);
    pause_milliseconds(screen.console, milliseconds);
}

void set_cursor_shape(StatusScreen& screen, CursorShape shape) {
    settle_status_screen(screen);
    set_cursor_shape(screen.console, shape);
}

void draw_status_screen(StatusScreen& screen, std::string_view title) {
    settle_status_screen(screen);
    Console& console = screen.console;
    clear_screen(console);

    set_background_color(console, brown_background);
    set_text_color(console, white);
    move_cursor(console, 1, 1);
    clear_to_line_end(console);
    move_cursor(console, 1, 11);
    clear_to_line_end(console);
    write_at(console, centred_column(title.size()), 1, title);

    set_background_color(console, grey_background);
    set_text_color(console, black);
    for (int row = 2; row <= 10; ++row) {
        move_cursor(console, 1, row);
        clear_to_line_end(console);
    }

    set_text_color(console, red);
    set_background_color(console, grey_background);
    write_at(console, 2, 4, "  Operation Status");
    write_at(console, 2, 6, " Reading User Name");
    write_at(console, 2, 8, "     Record Number");

    set_text_color(console, dark_grey);
    set_background_color(console, grey_background);
    draw_box(console, 1, 3, 20, 9);
    draw_box(console, 21, 3, 80, 9);

    write_at(console, 22, 4, "[" + std::string(status_width, ' ') + "]");
    write_at(console, 22, 6, "[" + std::string(name_width, ' ') + "]");
    write_at(console, 22, 8, "[" + std::string(number_width, ' ') + "]");
}

void draw_single_box(StatusScreen& screen, int left, int top, int right, int bottom) {
    settle_status_screen(screen);
    draw_box(screen.console, left, top, right, bottom);
}

void show_status(StatusScreen& screen, std::string_view message) {
    settle_status_screen(screen);
    Console& console = screen.console;
    blue_on_grey(console);
    write_at(console, 23, 4, std::string(status_width, ' '));
    write_at(console, 23, 4, message);
    write_plain_line(console, message);
    // Few and telling: each one reaches the terminal at once, even when the
    // next step blocks for a while.
    flush_console(console);
}

void show_board_name(StatusScreen& screen, std::string_view board_name) {
    settle_status_screen(screen);
    Console& console = screen.console;
    blue_on_grey(console);
    // A name longer than the row (line 94 is read whole) is cut at its end
    // rather than run into the boxes below.
    const std::string_view shown = board_name.substr(0, std::min<std::size_t>(board_name.size(), 80));
    write_at(console, centred_column(shown.size()), 2, shown);
}

void show_progress(StatusScreen& screen, std::string_view name, std::int64_t record_number) {
    // Called once per record of the scan: without a screen nobody sees it.
    if (screen.console.mode == ConsoleMode::plain) return;
    if (screen.defer_progress && defer_progress_call(screen, name, record_number)) return;
    settle_status_screen(screen);
    Console& console = screen.console;
    blue_on_grey(console);
    write_at(console, progress_column, name_row, std::string_view(name.data(), name_length(name)));
    char field[number_field_capacity];
    write_at(console, progress_column, number_row, std::string_view(field, number_field(record_number, field)));
}

void show_progress_run(StatusScreen& screen, const std::uint8_t* first_name, std::size_t stride, std::size_t count,
                       std::int64_t first_record_number) {
    if (count == 0 || screen.console.mode == ConsoleMode::plain) return;
    const auto name_at = [&](std::size_t i) {
        return std::string_view(reinterpret_cast<const char*>(first_name + i * stride), name_width);
    };
    if (screen.defer_progress && first_record_number >= 0) {
        // What the calls leave in the name field, found from the last name
        // back: each name covers the columns before its NUL, so a later name
        // hides an earlier one wherever it reaches. A padded name (no NUL)
        // settles the whole field, and the names before it are never read.
        char composite[name_width];
        std::size_t settled = 0;
        for (std::size_t i = count; i-- > 0 && settled < name_width;) {
            const std::string_view name = name_at(i);
            const std::size_t length = name_length(name);
            if (length > settled) {
                std::memcpy(composite + settled, name.data() + settled, length - settled);
                settled = length;
            }
        }
        // The numbers rise by one, so the last one's text covers all of theirs.
        const std::int64_t last_number = first_record_number + static_cast<std::int64_t>(count) - 1;
        if (defer_progress_call(screen, std::string_view(composite, settled), last_number)) {
            // A run stands for many records: look at the clock once per run.
            present_if_due(screen);
            return;
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        show_progress(screen, name_at(i), first_record_number + static_cast<std::int64_t>(i));
    }
}

void apply_pending_progress(StatusScreen& screen) {
    PendingProgress& pending = screen.progress;
    Console& console = screen.console;
    pending.active = false;
    blue_on_grey(console);
    write_at(console, progress_column, name_row,
             std::string_view(reinterpret_cast<const char*>(pending.name), static_cast<std::size_t>(pending.name_width)));
    char field[number_field_capacity];
    const std::size_t length = number_field(pending.number, field);
    // What earlier, longer numbers left beyond the latest one, then the latest,
    // so that the cursor ends after it as it would have.
    if (static_cast<std::size_t>(pending.tail_width) > length)
        write_at(console, progress_column + static_cast<int>(length), number_row,
                 std::string_view(pending.tail + length, static_cast<std::size_t>(pending.tail_width) - length));
    write_at(console, progress_column, number_row, std::string_view(field, length));
    pending.name_width = 0;
    pending.tail_width = 0;
}

void clear_progress(StatusScreen& screen) {
    settle_status_screen(screen);
    Console& console = screen.console;
    set_background_color(console, grey_background);
    write_at(console, 23, 6, std::string(name_width, ' '));
    write_at(console, 23, 8, std::string(number_width, ' '));
}

void show_retry_line(StatusScreen& screen) {
    settle_status_screen(screen);
    white_on_brown(screen.console);
    write_at(screen.console, 2, 11, "System timeout [  ]  Retry #");
}

void show_retry_number(StatusScreen& screen, int retry_number) {
    settle_status_screen(screen);
    Console& console = screen.console;
    white_on_brown(console);
    write_at(console, 30, 11, std::to_string(retry_number));
    write_plain_line(console, "Retry #" + std::to_string(retry_number));
}

void show_countdown(StatusScreen& screen, int seconds) {
    settle_status_screen(screen);
    white_on_brown(screen.console);
    write_at(screen.console, 18, 11, right_aligned(seconds, 2));
}

void clear_retry_line(StatusScreen& screen) {
    settle_status_screen(screen);
    white_on_brown(screen.console);
    write_at(screen.console, 2, 11, std::string(43, ' '));
}

void show_elapsed(StatusScreen& screen, std::int64_t seconds) {
    settle_status_screen(screen);
    Console& console = screen.console;
    seconds = std::max<std::int64_t>(seconds, 0);  // a clock set back shows no negative time
    red_on_grey(console);
    write_at(console, 27, 10, elapsed_minutes(seconds));
    write_text(console, elapsed_seconds(seconds));
    write_plain_line(console, elapsed_minutes(seconds) + elapsed_seconds(seconds));
}

void leave_status_screen(StatusScreen& screen) {
    settle_status_screen(screen);
    move_cursor(screen.console, 1, 12);
    set_cursor_shape(screen.console, CursorShape::normal);
}

void fail_on_status_screen(StatusScreen& screen, std::string_view message, int exit_status, std::string diagnostic) {
    show_status(screen, message);
    leave_status_screen(screen);
    end_run(exit_status, std::move(diagnostic));
}

}  // namespace zental
