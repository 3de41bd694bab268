#include "console/presenter.h"

#include <algorithm>
#include <array>

namespace zental {
namespace {

bool same_colors(const Cell& a, const Cell& b) {
    return a.fg == b.fg && a.bg == b.bg && a.default_fg == b.default_fg && a.default_bg == b.default_bg;
}

}  // namespace

std::string select_colors(const Cell& cell) {
    std::string out = "\x1b[0";
    if (!cell.default_fg) out += ";" + std::to_string(ansi_foreground(cell.fg));
    if (!cell.default_bg) out += ";" + std::to_string(ansi_background(cell.bg));
    out += "m";
    return out;
}

std::string cursor_position(int column, int row) {
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

TerminalPicture blank_picture(int columns, int rows) {
    TerminalPicture picture;
    picture.cells.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), Cell{});
    picture.cursor_column = 1;
    picture.cursor_row = 1;
    picture.cursor_shape = CursorShape::normal;
    picture.pen_known = true;
    picture.pen = Cell{};
    return picture;
}

std::string encode_changes(TerminalPicture& picture, const Console& console, std::size_t begin, std::size_t end) {
    std::string out;
    if (picture.cells.size() != console.cells.size()) {
        picture.cells.assign(console.cells.size(), Cell{});
        begin = 0;  // a picture of another size: nothing of it is known
        end = console.cells.size();
    }
    end = std::min(end, console.cells.size());

    // Hide before drawing, show after: the cursor never flickers across.
    if (console.cursor_shape == CursorShape::hidden && picture.cursor_shape != CursorShape::hidden) {
        out += "\x1b[?25l";
        picture.cursor_shape = CursorShape::hidden;
    }

    const auto columns = static_cast<std::size_t>(console.columns);
    const int last_column = picture.visible_columns > 0 ? std::min(picture.visible_columns, console.columns) : console.columns;
    const int last_row = picture.visible_rows > 0 ? std::min(picture.visible_rows, console.rows) : console.rows;
    for (std::size_t index = begin; index < end; ++index) {
        const Cell& want = console.cells[index];
        Cell& have = picture.cells[index];
        if (want == have) continue;
        const int row = static_cast<int>(index / columns) + 1;
        const int column = static_cast<int>(index % columns) + 1;
        if (column > last_column || row > last_row) continue;  // off the terminal: it would wrap or scroll
        if (picture.cursor_row != row || picture.cursor_column != column) out += cursor_position(column, row);
        if (!picture.pen_known || !same_colors(picture.pen, want)) {
            out += select_colors(want);
            picture.pen = want;
            picture.pen_known = true;
        }
        append_utf8(out, cp437_unicode[want.ch]);
        have = want;
        picture.cursor_row = row;
        // After the last column terminals differ (pending wrap): place the
        // cursor afresh next time.
        picture.cursor_column = column < last_column ? column + 1 : 0;
    }

    if (console.cursor_shape == CursorShape::normal) {
        const bool inside = console.cursor_column >= 1 && console.cursor_column <= console.columns &&
                            console.cursor_row >= 1 && console.cursor_row <= console.rows;
        // On a terminal too small for it, the cursor goes as near as it can.
        const int column = std::min(console.cursor_column, last_column);
        const int row = std::min(console.cursor_row, last_row);
        if (inside && (picture.cursor_column != column || picture.cursor_row != row)) {
            out += cursor_position(column, row);
            picture.cursor_column = column;
            picture.cursor_row = row;
        }
        if (picture.cursor_shape != CursorShape::normal) {
            out += "\x1b[?25h";
            picture.cursor_shape = CursorShape::normal;
        }
    }
    return out;
}

// CAN first: a signal may have cut a sequence short, and CAN ends it.
std::string restore_sequence() { return "\x18\x1b[0m" + cursor_position(1, 12) + "\x1b[?25h"; }

std::string clear_sequence() { return "\x1b[0m\x1b[H\x1b[2J"; }

}  // namespace zental
