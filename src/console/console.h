#pragma once
// A text console: an in-memory grid of cells that every operation draws
// into, and that a presenter puts on the terminal. It knows nothing of what
// is drawn on it: whoever draws lazily settles before asking for a picture.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zental {

enum class CursorShape { hidden, normal };

struct Cell {
    std::uint8_t ch = ' ';  // code page 437 byte
    std::uint8_t fg = 7;    // 0..15
    std::uint8_t bg = 0;    // 0..7
    // Still the terminal's own colours (no colour call yet): the grid says
    // 7 on 0, the terminal shows whatever its defaults are.
    bool default_fg = true;
    bool default_bg = true;
    friend bool operator==(const Cell&, const Cell&) = default;
};

// Where the console's drawing goes besides the grid.
enum class ConsoleMode {
    terminal,  // full screen on a terminal, until the console is closed
    plain,     // no screen: status messages become plain lines on standard output
};

// What the terminal shows, as far as the presenter has sent it.
struct TerminalPicture {
    std::vector<Cell> cells;  // same layout as Console::cells
    int cursor_column = 0;    // where the terminal's cursor is; 0 when not known
    int cursor_row = 0;
    CursorShape cursor_shape = CursorShape::normal;
    bool pen_known = false;  // the colours last selected are `pen`'s
    Cell pen;
    // The part of the grid the terminal can show (a terminal made smaller
    // during the run): cells beyond it are not sent. 0 for no limit.
    int visible_columns = 0;
    int visible_rows = 0;
};

struct Console {
    ConsoleMode mode = ConsoleMode::plain;
    bool direct_video = true;
    int columns = 80;
    int rows = 25;
    std::vector<Cell> cells;  // rows * columns, row-major
    int cursor_column = 1;
    int cursor_row = 1;
    CursorShape cursor_shape = CursorShape::normal;
    std::uint8_t fg = 7;
    std::uint8_t bg = 0;
    bool default_fg = true;  // no set_text_color yet
    bool default_bg = true;  // no set_background_color yet

    // Terminal mode only.
    TerminalPicture shown;
    long long last_present_ms = 0;
    // The terminal has been let go: the grid still takes every operation,
    // and nothing more reaches the terminal.
    bool closed = false;
    // Cells changed since the last picture was sent, [dirty_begin, dirty_end):
    // the presenter compares only those.
    std::size_t dirty_begin = 0;
    std::size_t dirty_end = 0;
};

// A grid of blank cells in the terminal's own colours, cursor at the top left.
Console make_grid(int columns = 80, int rows = 25);

// Picks the mode for standard output: full screen on a terminal of at least
// 80x12, plain lines otherwise.
Console open_console(bool direct_video);

// Puts everything still pending on the terminal and leaves it sane (cursor
// shown at column 1 of row 12, colours reset). Safe to call more than once.
void close_console(Console& console);

// Sends pending changes to the terminal now (before a wait, at the end).
void flush_console(Console& console);

// Terminal mode: whether the last picture went out a frame ago (about 30 a
// second), so that a flush now keeps the picture moving.
bool frame_due(const Console& console);

// Flushes, then waits. Signals do not cut the wait short.
void pause_milliseconds(Console& console, int milliseconds);

void clear_screen(Console& console);
void clear_to_line_end(Console& console);
void move_cursor(Console& console, int column, int row);
void set_text_color(Console& console, int color);
void set_background_color(Console& console, int color);
void write_text(Console& console, std::string_view bytes);
void set_cursor_shape(Console& console, CursorShape shape);

// Plain mode only: one line of text on standard output. Ignored otherwise.
void write_plain_line(Console& console, std::string_view line);

}  // namespace zental
