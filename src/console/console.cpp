// Placeholder: the console is being built.
#include "console/console.h"

namespace zental {

Console make_memory_console(int columns, int rows) {
    Console console;
    console.columns = columns;
    console.rows = rows;
    console.cells.assign(static_cast<std::size_t>(columns * rows), Cell{});
    return console;
}
Console open_console(bool direct_video) {
    Console console = make_memory_console();
    console.direct_video = direct_video;
    return console;
}
void close_console(Console&) {}
void flush_console(Console&) {}
void pause_milliseconds(Console&, int) {}
Cell& cell_at(Console& console, int column, int row) {
    return console.cells[static_cast<std::size_t>((row - 1) * console.columns + (column - 1))];
}
const Cell& cell_at(const Console& console, int column, int row) {
    return console.cells[static_cast<std::size_t>((row - 1) * console.columns + (column - 1))];
}
void clear_screen(Console&) {}
void clear_to_line_end(Console&) {}
void move_cursor(Console&, int, int) {}
void set_text_color(Console&, int) {}
void set_background_color(Console&, int) {}
void write_text(Console&, std::string_view) {}
void set_cursor_shape(Console&, CursorShape) {}
void write_plain_line(Console&, std::string_view) {}

}  // namespace zental
