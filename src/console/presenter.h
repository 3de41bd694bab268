#pragma once
// Turning the console's grid into ECMA-48 / VT100 output: pure functions, so
// that what reaches the terminal can be checked without one.
#include <cstddef>
#include <cstdint>
#include <string>

#include "console/console.h"
#include "render/pc_text.h"

namespace zental {

// The SGR sequence that selects the cell's colours (from a reset, so the
// terminal's defaults stand in for colours never set).
std::string select_colors(const Cell& cell);

// "ESC [ row ; column H".
std::string cursor_position(int column, int row);

// A terminal just cleared in its own colours, cursor at the top left.
TerminalPicture blank_picture(int columns, int rows);

// The bytes that bring the terminal from `picture` to the console's grid,
// cursor and cursor shape, comparing only the cells [begin, end) of the grid:
// the caller knows no other cell differs from `picture`. Only cells that
// differ are sent, and none beyond the picture's visible columns and rows;
// the cursor goes no further than them. `picture` is updated to what the
// terminal shows afterwards.
std::string encode_changes(TerminalPicture& picture, const Console& console, std::size_t begin, std::size_t end);

// Sent on every end (and by the signal handlers): CAN, which ends any
// sequence a signal cut short, colours reset, cursor shown at column 1 of
// the row below the status screen.
std::string restore_sequence();

// Sent when the screen is taken and before every repaint: colours reset,
// screen cleared.
std::string clear_sequence();

}  // namespace zental
