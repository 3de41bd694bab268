#include "console/console.h"

#include <algorithm>
#include <optional>

#include "console/presenter.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace zental {
namespace {

// About 30 pictures a second: fast enough to watch, and a scan of a million
// records spends its time on the records, not on the terminal.
constexpr long long frame_interval_ms = 33;

// Grid size when there is no full screen to match.
constexpr int default_columns = 80;
constexpr int default_rows = 25;
constexpr int minimum_rows = 12;

// A Console that was never opened has no cells: drawing on it does nothing.
bool has_grid(const Console& console) {
    return console.columns > 0 && console.rows > 0 &&
           console.cells.size() == static_cast<std::size_t>(console.columns) * static_cast<std::size_t>(console.rows);
}

bool presents(const Console& console) { return console.mode == ConsoleMode::terminal && !console.closed; }

Cell& grid_cell(Console& console, int column, int row) {
    return console.cells[static_cast<std::size_t>((row - 1) * console.columns + (column - 1))];
}

std::size_t cell_index(const Console& console, int column, int row) {
    return static_cast<std::size_t>((row - 1) * console.columns + (column - 1));
}

// Widens the range of cells the next picture has to compare.
void mark_changed(Console& console, std::size_t begin, std::size_t end) {
    if (console.dirty_begin == console.dirty_end) {
        console.dirty_begin = begin;
        console.dirty_end = end;
        return;
    }
    console.dirty_begin = std::min(console.dirty_begin, begin);
    console.dirty_end = std::max(console.dirty_end, end);
}

// The terminal shows nothing of ours any more (continued after Ctrl-Z, or
// resized): the next picture clears it and draws the whole grid.
std::string start_repaint(Console& console) {
    const int visible_columns = console.shown.visible_columns;
    const int visible_rows = console.shown.visible_rows;
    console.shown = blank_picture(console.columns, console.rows);
    const std::optional<platform::TerminalSize> size = platform::terminal_size();
    console.shown.visible_columns = size ? size->columns : visible_columns;
    console.shown.visible_rows = size ? size->rows : visible_rows;
    console.dirty_begin = 0;
    console.dirty_end = console.cells.size();
    return clear_sequence();
}

void present(Console& console) {
    console.last_present_ms = platform::coarse_milliseconds();
    // Stopped, or continued in the background: the shell has the terminal,
    // and the grid waits for the repaint that follows the return to it.
    if (!platform::terminal_held()) return;
    std::string bytes;
    if (platform::take_repaint_request()) bytes = start_repaint(console);
    bytes += encode_changes(console.shown, console, console.dirty_begin, console.dirty_end);
    console.dirty_begin = console.dirty_end = 0;
    if (!bytes.empty()) platform::write_terminal(bytes);
}

// Called after every operation that may change what the terminal should show.
void after_change(Console& console) {
    if (!presents(console)) return;
    if (!console.direct_video) {
        present(console);  // "/BIOS": every operation reaches the terminal as it happens
        return;
    }
    if (platform::coarse_milliseconds() - console.last_present_ms >= frame_interval_ms) present(console);
}

Cell pen_cell(const Console& console, std::uint8_t ch) {
    Cell cell;
    cell.ch = ch;
    cell.fg = console.fg;
    cell.bg = console.bg;
    cell.default_fg = console.default_fg;
    cell.default_bg = console.default_bg;
    return cell;
}

// Text past the bottom right corner moves the screen up a row, as the PC
// console does; the new bottom row is blank in the current colours.
void scroll_up(Console& console) {
    const auto row_size = static_cast<std::ptrdiff_t>(console.columns);
    std::move(console.cells.begin() + row_size, console.cells.end(), console.cells.begin());
    std::fill(console.cells.end() - row_size, console.cells.end(), pen_cell(console, ' '));
    mark_changed(console, 0, console.cells.size());
}

}  // namespace

Console make_grid(int columns, int rows) {
    Console console;
    console.columns = std::max(columns, 1);
    console.rows = std::max(rows, 1);
    console.cells.assign(static_cast<std::size_t>(console.columns) * static_cast<std::size_t>(console.rows), Cell{});
    return console;
}

Console open_console(bool direct_video) {
    const bool terminal = platform::stdout_is_capable_terminal();
    // A terminal that does not tell its size is taken for the classic 80x24.
    const platform::TerminalSize size = platform::terminal_size().value_or(platform::TerminalSize{80, 24});
    if (!terminal || size.columns < default_columns || size.rows < minimum_rows) {
        Console console = make_grid(default_columns, default_rows);
        console.mode = ConsoleMode::plain;
        console.direct_video = direct_video;
        return console;
    }
    Console console = make_grid(default_columns, size.rows);
    console.mode = ConsoleMode::terminal;
    console.direct_video = direct_video;
    console.shown = blank_picture(console.columns, console.rows);
    console.shown.visible_columns = size.columns;
    console.shown.visible_rows = size.rows;
    platform::take_terminal(restore_sequence());
    platform::write_terminal(clear_sequence());
    console.last_present_ms = platform::coarse_milliseconds();
    return console;
}

void close_console(Console& console) {
    if (!presents(console)) return;
    present(console);
    if (platform::terminal_held()) platform::write_terminal(restore_sequence());
    platform::release_terminal();
    console.closed = true;
}

void flush_console(Console& console) {
    if (presents(console)) present(console);
}

bool frame_due(const Console& console) {
    return presents(console) && platform::coarse_milliseconds() - console.last_present_ms >= frame_interval_ms;
}

void pause_milliseconds(Console& console, int milliseconds) {
    flush_console(console);
    if (!presents(console)) {
        if (milliseconds > 0) platform::sleep_milliseconds(milliseconds);
        return;
    }
    // A resize or a return from Ctrl-Z repaints at once, then the wait goes
    // on for what is left of it.
    for (int left = milliseconds; left > 0;) {
        left = platform::sleep_unless_repaint(left);
        if (left > 0) flush_console(console);
    }
}

void clear_screen(Console& console) {
    if (!has_grid(console)) return;
    std::fill(console.cells.begin(), console.cells.end(), pen_cell(console, ' '));
    mark_changed(console, 0, console.cells.size());
    console.cursor_column = 1;
    console.cursor_row = 1;
    after_change(console);
}

void clear_to_line_end(Console& console) {
    if (!has_grid(console)) return;
    const Cell blank = pen_cell(console, ' ');
    for (int column = console.cursor_column; column <= console.columns; ++column)
        grid_cell(console, column, console.cursor_row) = blank;
    mark_changed(console, cell_index(console, console.cursor_column, console.cursor_row),
                 cell_index(console, console.columns, console.cursor_row) + 1);
    after_change(console);
}

void move_cursor(Console& console, int column, int row) {
    if (column < 1 || column > console.columns || row < 1 || row > console.rows) return;
    console.cursor_column = column;
    console.cursor_row = row;
    after_change(console);
}

void set_text_color(Console& console, int color) {
    console.fg = static_cast<std::uint8_t>(color & 15);
    console.default_fg = false;
}

void set_background_color(Console& console, int color) {
    console.bg = static_cast<std::uint8_t>(color & 7);
    console.default_bg = false;
}

void write_text(Console& console, std::string_view bytes) {
    if (!has_grid(console)) return;
    if (bytes.empty()) {
        after_change(console);
        return;
    }
    const Cell pen = pen_cell(console, ' ');
    const std::size_t first = cell_index(console, console.cursor_column, console.cursor_row);
    std::size_t last = first;
    for (char byte : bytes) {
        last = cell_index(console, console.cursor_column, console.cursor_row);
        Cell& cell = console.cells[last];
        cell = pen;
        cell.ch = static_cast<std::uint8_t>(byte);
        if (++console.cursor_column > console.columns) {
            console.cursor_column = 1;
            if (console.cursor_row < console.rows) {
                ++console.cursor_row;
            } else {
                scroll_up(console);  // marks the whole grid
            }
        }
    }
    // Without a scroll the bytes went to consecutive cells; after one the
    // whole grid is marked already.
    mark_changed(console, std::min(first, last), std::max(first, last) + 1);
    after_change(console);
}

void set_cursor_shape(Console& console, CursorShape shape) {
    console.cursor_shape = shape;
    after_change(console);
}

void write_plain_line(Console& console, std::string_view line) {
    if (console.mode != ConsoleMode::plain) return;
    std::string text(line);
    text += '\n';
    platform::write_stdout(text);
}

}  // namespace zental
