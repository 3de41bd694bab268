#pragma once
// Consoles and status screens that tests draw on and read back: a grid whose
// terminal is already let go takes every operation and sends nothing, as a
// run's console does after it is closed.
#include <cstddef>
#include <string>

#include "console/console.h"
#include "console/presenter.h"
#include "console/status_screen.h"

namespace zental::testing {

inline Console memory_console(int columns = 80, int rows = 25) {
    Console console = make_grid(columns, rows);
    console.mode = ConsoleMode::terminal;
    console.closed = true;
    return console;
}

inline StatusScreen memory_screen(int columns = 80, int rows = 25) {
    StatusScreen screen;
    screen.console = memory_console(columns, rows);
    return screen;
}

inline const Cell& cell_at(const Console& console, int column, int row) {
    return console.cells[static_cast<std::size_t>((row - 1) * console.columns + (column - 1))];
}

// The cell as the screen shows it once its pending progress is drawn.
inline const Cell& cell_at(StatusScreen& screen, int column, int row) {
    settle_status_screen(screen);
    return cell_at(screen.console, column, row);
}

// The bytes that bring the terminal from `picture` to the whole grid.
inline std::string encode_update(TerminalPicture& picture, const Console& console) {
    return encode_changes(picture, console, 0, console.cells.size());
}

}  // namespace zental::testing
