#include "console/presenter.h"

#include <algorithm>
#include <array>

namespace zental {
namespace {

// Unicode for every code page 437 byte; the control range as the glyphs the
// PC shows for it.
constexpr std::array<char32_t, 256> cp437_unicode = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// PC palette order (blue before red) against ANSI order (red before blue).
constexpr std::array<int, 8> pc_to_ansi = {0, 4, 2, 6, 1, 5, 3, 7};

void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool same_colors(const Cell& a, const Cell& b) {
    return a.fg == b.fg && a.bg == b.bg && a.default_fg == b.default_fg && a.default_bg == b.default_bg;
}

}  // namespace

std::string cp437_to_utf8(std::uint8_t byte) {
    std::string out;
    append_utf8(out, cp437_unicode[byte]);
    return out;
}

int ansi_foreground(int pc_color) {
    pc_color &= 15;
    return (pc_color < 8 ? 30 : 90) + pc_to_ansi[static_cast<std::size_t>(pc_color & 7)];
}

int ansi_background(int pc_color) { return 40 + pc_to_ansi[static_cast<std::size_t>(pc_color & 7)]; }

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
