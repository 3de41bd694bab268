// Console operations on the grid, and the presenter that turns the grid into
// terminal output.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/presenter.h"
#include "console/status_screen.h"
#include "screen_support.h"

namespace zental {
namespace {

using testing::cell_at;
using testing::encode_update;
using testing::memory_console;
using testing::memory_screen;

// Columns and row count from 1 and both ends are included, so 79 to 80 gives two characters; from
// greater than to gives an empty string. The cell's byte is cast rather than translated, which
// keeps NUL and bytes above 0x7F comparable with the string written.
std::string text_at(const Console& console, int from, int to, int row) {
    std::string text;
    for (int column = from; column <= to; ++column) text += static_cast<char>(cell_at(console, column, row).ch);
    return text;
}

// ---------------------------------------------------------------- the grid

TEST(ConsoleGrid, MovesOutsideTheConsoleAreIgnored) {
    struct Case {
        int column;
        int row;
    };
    // The first four cases leave the grid by one edge at a time, {-3, -3} is off in both
    // directions, and {80, 26} pairs a valid column with a bad row: half a move must not be taken.
    for (const Case& c : std::vector<Case>{{0, 2}, {81, 1}, {1, 0}, {1, 26}, {-3, -3}, {80, 26}}) {
        SCOPED_TRACE(std::to_string(c.column) + "," + std::to_string(c.row));
        Console console = memory_console(80, 25);
        // Start from a place that is neither the home position nor an edge, so that a move that
        // clamps or homes cannot pass for one that is ignored.
        move_cursor(console, 10, 5);
        move_cursor(console, c.column, c.row);
        EXPECT_EQ(console.cursor_column, 10);
        EXPECT_EQ(console.cursor_row, 5);
        write_text(console, "x");
        EXPECT_EQ(cell_at(console, 10, 5).ch, 'x');
    }
}

TEST(ConsoleGrid, WritingPastTheLastColumnGoesOnAtTheNextRow) {
    Console console = memory_console(80, 25);
    // The wrap happens at once: with the A in column 80 the cursor already stands at column 1 of
    // row 4, before another character arrives.
    move_cursor(console, 80, 3);
    write_text(console, "A");
    EXPECT_EQ(console.cursor_column, 1);
    EXPECT_EQ(console.cursor_row, 4);

    move_cursor(console, 79, 6);
    write_text(console, "BCD");
    EXPECT_EQ(text_at(console, 79, 80, 6), "BC");
    EXPECT_EQ(cell_at(console, 1, 7).ch, 'D');
    EXPECT_EQ(console.cursor_column, 2);
    EXPECT_EQ(console.cursor_row, 7);
}

TEST(ConsoleGrid, WritingPastTheBottomRightMovesTheScreenUp) {
    Console console = memory_console(4, 3);
    move_cursor(console, 1, 1);
    // Ten characters in a grid four wide fill row 1 with a, row 2 with b and the first two cells
    // of row 3 with c, leaving the cursor at column 3 of row 3.
    write_text(console, "aaaabbbbcc");
    set_background_color(console, 5);
    move_cursor(console, 4, 3);
    // X takes the last cell, making row 3 "cc X". Going on from there drops the a row and moves
    // the others up, so Y lands in column 1 of the new bottom row.
    write_text(console, "XY");
    EXPECT_EQ(text_at(console, 1, 4, 1), "bbbb");
    EXPECT_EQ(text_at(console, 1, 4, 2), "cc X");
    EXPECT_EQ(text_at(console, 1, 4, 3), "Y   ");
    EXPECT_EQ(cell_at(console, 4, 3).bg, 5);  // the new row is blank in the current colours
    EXPECT_EQ(console.cursor_column, 2);
    EXPECT_EQ(console.cursor_row, 3);
}

TEST(ConsoleGrid, ClearToLineEndUsesTheBackgroundsLowBits) {
    Console console = memory_console(80, 25);
    set_text_color(console, 15);
    // 14 is binary 1110; its low three bits are 110, which is the 6 expected below. The text
    // colour 15 keeps its fourth bit.
    set_background_color(console, 14);
    move_cursor(console, 5, 2);
    clear_to_line_end(console);
    EXPECT_EQ(console.cursor_column, 5);
    EXPECT_EQ(console.cursor_row, 2);
    // The cells next to the cleared range, column 4 of the same row and column 1 of the next, must
    // still have the terminal's own background. The cursor's own column belongs to the range.
    EXPECT_TRUE(cell_at(console, 4, 2).default_bg);
    for (int column = 5; column <= 80; ++column) {
        ASSERT_EQ(cell_at(console, column, 2).bg, 6) << column;  // brown, not yellow
        ASSERT_EQ(cell_at(console, column, 2).fg, 15) << column;
    }
    EXPECT_TRUE(cell_at(console, 1, 3).default_bg);
}

TEST(ConsoleGrid, BackgroundKeepsColourAndSeven) {
    struct Case {
        int requested;
        int shown;
    };
    // The values from 8 up lose their fourth bit: 8 becomes 0, 14 becomes 6 and 15 becomes 7.
    for (const Case& c : std::vector<Case>{{0, 0}, {6, 6}, {7, 7}, {8, 0}, {14, 6}, {15, 7}}) {
        Console console = memory_console(10, 2);
        set_background_color(console, c.requested);
        write_text(console, "x");
        EXPECT_EQ(cell_at(console, 1, 1).bg, c.shown) << c.requested;
    }
}

TEST(ConsoleGrid, ClearScreenBlanksEveryCellAndHomesTheCursor) {
    Console console = memory_console(10, 3);
    // Twelve characters in ten columns leave text on two rows, so clearing just the first row
    // would be noticed.
    write_text(console, "garbage here");
    set_text_color(console, 2);
    set_background_color(console, 4);
    move_cursor(console, 5, 3);
    clear_screen(console);
    EXPECT_EQ(console.cursor_column, 1);
    EXPECT_EQ(console.cursor_row, 1);
    // The fields are character, foreground, background and the two flags for the terminal's
    // default colours. Both flags are false because both colours were set before the clear.
    Cell blank{' ', 2, 4, false, false};
    for (const Cell& cell : console.cells) ASSERT_EQ(cell, blank);
}

TEST(ConsoleGrid, ColoursNeverSetStayTheTerminalsOwn) {
    // The two default flags are dropped separately: a is written with neither colour set, b after
    // the text colour alone, c after both. Cells already written keep the flags they were stored
    // with.
    Console console = memory_console(10, 2);
    write_text(console, "a");
    set_text_color(console, 3);
    write_text(console, "b");
    set_background_color(console, 1);
    write_text(console, "c");
    EXPECT_TRUE(cell_at(console, 1, 1).default_fg && cell_at(console, 1, 1).default_bg);
    EXPECT_FALSE(cell_at(console, 2, 1).default_fg);
    EXPECT_TRUE(cell_at(console, 2, 1).default_bg);
    EXPECT_FALSE(cell_at(console, 3, 1).default_fg || cell_at(console, 3, 1).default_bg);
    EXPECT_EQ(cell_at(console, 3, 1).fg, 3);
    EXPECT_EQ(cell_at(console, 3, 1).bg, 1);
}

TEST(ConsoleGrid, TextIsStoredLiterally) {
    Console console = memory_console(20, 2);
    // The length is given because the bytes contain a NUL, where a plain literal would end. Eleven
    // bytes fill eleven cells, the line feed and escape included, and leave the cursor at column
    // 12.
    const std::string bytes("%s%d\n\x1b[2J\x00\xFF", 11);
    write_text(console, bytes);
    EXPECT_EQ(text_at(console, 1, 11, 1), bytes);
    EXPECT_EQ(console.cursor_column, 12);
}

TEST(ConsoleGrid, AConsoleNeverOpenedIgnoresDrawing) {
    Console console;  // as the run driver holds it before the screen exists
    write_text(console, "x");
    clear_screen(console);
    clear_to_line_end(console);
    close_console(console);
    EXPECT_TRUE(console.cells.empty());
}

// ------------------------------------------------------------ the presenter

TEST(ConsolePresenter, PcPaletteMapsToAnsiColours) {
    // The PC palette has blue in bit 0 and red in bit 2, ANSI the reverse, so 1 maps to 34 and 4
    // to 31. The bright half, 8 to 15, uses the codes from 90.
    const int foreground[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
    const int background[8] = {40, 44, 42, 46, 41, 45, 43, 47};
    for (int pc = 0; pc < 16; ++pc) EXPECT_EQ(ansi_foreground(pc), foreground[pc]) << pc;
    for (int pc = 0; pc < 8; ++pc) EXPECT_EQ(ansi_background(pc), background[pc]) << pc;
}

TEST(ConsolePresenter, ColourSelectionStartsFromAReset) {
    // A default colour is expressed by leaving its code out after the reset. A cell with a default
    // background therefore gets no 4x code, even though its bg field holds a number.
    EXPECT_EQ(select_colors(Cell{}), "\x1b[0m");
    EXPECT_EQ(select_colors(Cell{' ', 15, 6, false, false}), "\x1b[0;97;43m");
    EXPECT_EQ(select_colors(Cell{' ', 1, 7, false, false}), "\x1b[0;34;47m");
    EXPECT_EQ(select_colors(Cell{' ', 8, 0, false, true}), "\x1b[0;90m");
    EXPECT_EQ(select_colors(Cell{' ', 7, 4, true, false}), "\x1b[0;41m");
}

TEST(ConsolePresenter, Cp437BytesBecomeTheirUnicodeCharacters) {
    const std::map<int, std::string> cases = {
        {0x00, " "},      {0x01, "\u263A"}, {0x02, "\u263B"}, {0x03, "\u2665"}, {0x07, "\u2022"},
        {0x0A, "\u25D9"}, {0x0D, "\u266A"}, {0x1B, "\u2190"}, {0x1F, "\u25BC"}, {0x20, " "},
        {'%', "%"},       {'A', "A"},       {'~', "~"},       {0x7F, "\u2302"}, {0x80, "\u00C7"},
        {0x9E, "\u20A7"}, {0xB3, "\u2502"}, {0xBF, "\u2510"}, {0xC0, "\u2514"}, {0xC4, "\u2500"},
        {0xD9, "\u2518"}, {0xDA, "\u250C"}, {0xDB, "\u2588"}, {0xE1, "\u00DF"}, {0xFF, "\u00A0"},
    };
    for (const auto& [byte, utf8] : cases) EXPECT_EQ(cp437_to_utf8(static_cast<std::uint8_t>(byte)), utf8) << byte;
}

TEST(ConsolePresenter, ControlBytesNeverReachTheTerminal) {
    // The counter is an int because a std::uint8_t could never exceed 0xFF, and the loop would not
    // end.
    for (int byte = 0x00; byte <= 0xFF; ++byte) {
        const std::string utf8 = cp437_to_utf8(static_cast<std::uint8_t>(byte));
        ASSERT_FALSE(utf8.empty()) << byte;
        // The unsigned type matters: where char is signed, the bytes of a multi-byte character
        // would be negative and fail the comparison with 0x20.
        for (unsigned char c : utf8) ASSERT_TRUE(c >= 0x20 && c != 0x7F) << "byte " << byte;
    }
}

TEST(ConsolePresenter, SendsOnlyTheCellsThatChanged) {
    Console console = memory_console(80, 25);
    set_cursor_shape(console, CursorShape::hidden);
    TerminalPicture picture = blank_picture(80, 25);

    // A blank picture already matches a blank grid, so the cursor's visibility is the one
    // difference. The call also records what it sent in the picture, which is why the same call
    // right after returns nothing.
    EXPECT_EQ(encode_update(picture, console), "\x1b[?25l");
    EXPECT_EQ(encode_update(picture, console), "");

    set_text_color(console, 15);
    set_background_color(console, 14);
    move_cursor(console, 5, 3);
    write_text(console, "Hi");
    // The cursor sequence takes the row first, so column 5 of row 3 is 3;5. Text colour 15 becomes
    // 97; background 14 is stored as 6 and becomes 43.
    EXPECT_EQ(encode_update(picture, console), "\x1b[3;5H\x1b[0;97;43mHi");

    // Same text again: nothing to send. One byte changed: one cell, no colours.
    move_cursor(console, 5, 3);
    write_text(console, "Ho");
    // H is unchanged, so the output starts at column 6. The colours last sent still apply and are
    // not repeated.
    EXPECT_EQ(encode_update(picture, console), "\x1b[3;6Ho");

    // Same byte, new colours: the cell goes again.
    set_text_color(console, 4);
    move_cursor(console, 5, 3);
    write_text(console, "H");
    EXPECT_EQ(encode_update(picture, console), "\x1b[3;5H\x1b[0;31;43mH");
}

TEST(ConsolePresenter, PlacesTheCursorAfreshAfterTheLastColumn) {
    Console console = memory_console(80, 25);
    set_cursor_shape(console, CursorShape::hidden);
    TerminalPicture picture = blank_picture(80, 25);
    // This output is dropped on purpose: it uses up the hiding of the cursor, so the next update
    // holds nothing but the two cells.
    encode_update(picture, console);
    move_cursor(console, 80, 1);
    write_text(console, "AB");
    // B is the next cell of the grid but still gets its own cursor move. After column 80 a
    // terminal may hold its wrap back, so the output does not count on where the cursor stands.
    EXPECT_EQ(encode_update(picture, console), "\x1b[1;80HA\x1b[2;1HB");
}

TEST(ConsolePresenter, ShowsTheCursorWhereTheConsoleLeftIt) {
    StatusScreen screen = memory_screen(80, 25);
    Console& console = screen.console;
    TerminalPicture picture = blank_picture(80, 25);
    set_cursor_shape(console, CursorShape::hidden);
    draw_status_screen(screen, "T");
    const std::string drawing = encode_update(picture, console);
    EXPECT_EQ(drawing.rfind("\x1b[?25l", 0), 0u);  // hidden before anything is drawn
    EXPECT_EQ(drawing.find("\x1b[?25h"), std::string::npos);
    leave_status_screen(screen);
    // The drawn cells are not sent again. The position goes out before the cursor is shown, so it
    // does not appear at the place last drawn.
    EXPECT_EQ(encode_update(picture, console), "\x1b[12;1H\x1b[?25h");
}

TEST(ConsolePresenter, ComparingOnlyTheChangedCellsSendsTheSame) {
    // The terminal's picture is brought up to date from the range of cells
    // the operations marked; a cell they changed outside it would be lost.
    StatusScreen screen = memory_screen(80, 25);
    Console& console = screen.console;
    // Both pictures start equal and follow the same console, one by comparing the full grid, the
    // other by comparing the marked range. Any difference between them comes from a wrong range.
    TerminalPicture whole = blank_picture(80, 25);
    TerminalPicture ranged = blank_picture(80, 25);
    // The steps share one screen and run in this order, so each starts from the cells, colours and
    // cursor the earlier ones left.
    const std::vector<std::pair<std::string, std::function<void(StatusScreen&)>>> steps = {
        {"draw", [](StatusScreen& c) { draw_status_screen(c, "Zentally 1.00"); }},
        {"hide", [](StatusScreen& c) { set_cursor_shape(c.console, CursorShape::hidden); }},
        {"progress", [](StatusScreen& c) { show_progress(c, "SOME ONE", 1234567); }},
        {"across the last column",
         [](StatusScreen& c) {
             // abc fills columns 78 to 80 of row 3 and def goes to columns 1 to 3 of row 4, so the
             // changed range crosses a row boundary.
             move_cursor(c.console, 78, 3);
             write_text(c.console, "abcdef");
         }},
        {"clear the rest of a row",
         [](StatusScreen& c) {
             set_background_color(c.console, 3);
             move_cursor(c.console, 40, 5);
             clear_to_line_end(c.console);
         }},
        {"nothing", [](StatusScreen& c) { move_cursor(c.console, 2, 2); }},
        {"past the bottom right",
         [](StatusScreen& c) {
             // x and y fill the last two cells and z needs a new row. The screen moves up, so the
             // marks must cover the moved rows and not just the three characters written.
             move_cursor(c.console, 79, 25);
             write_text(c.console, "xyz");
         }},
        {"one cell at the top left",
         [](StatusScreen& c) {
             move_cursor(c.console, 1, 1);
             write_text(c.console, "!");
         }},
        {"clear", [](StatusScreen& c) { clear_screen(c.console); }},
        {"show", [](StatusScreen& c) { leave_status_screen(c); }},
    };
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        step(screen);
        const std::string expected = encode_update(whole, console);
        EXPECT_EQ(encode_changes(ranged, console, console.dirty_begin, console.dirty_end), expected);
        EXPECT_EQ(ranged.cells, whole.cells);
        // Emptying the range after use makes the next step answer for its own marks; a range left
        // to grow could hide a cell that step failed to mark.
        console.dirty_begin = console.dirty_end = 0;
    }
}

TEST(ConsolePresenter, RestoreResetsColoursAndShowsTheCursorOnRowTwelve) {
    // The leading 0x18 is CAN, which makes a terminal abandon an escape sequence cut off halfway,
    // so that the reset after it is not read as part of that sequence.
    EXPECT_EQ(restore_sequence(), "\x18\x1b[0m\x1b[12;1H\x1b[?25h");
}

// A small terminal of our own reading the presenter's output: cursor moves,
// colours, cursor visibility and UTF-8 text, with the pending wrap of the
// last column. Enough to tell whether a screen sent in pieces ends up right.
struct ModelTerminal {
    int columns = 80;
    int rows = 25;
    // The storage stays at 2000 cells when a test changes columns and rows, so their product must
    // not exceed that.
    std::vector<std::string> chars = std::vector<std::string>(80 * 25, " ");
    std::vector<std::string> colors = std::vector<std::string>(80 * 25, "0");
    std::string pen = "0";
    int column = 1;
    int row = 1;
    bool pending_wrap = false;
    bool cursor_visible = true;

    // Position, pen and pending wrap carry over between calls, but a sequence or character must be
    // complete within one call. A failed ASSERT leaves this function only; the calling test runs
    // on.
    void feed(const std::string& bytes) {
        std::size_t i = 0;
        while (i < bytes.size()) {
            const unsigned char c = static_cast<unsigned char>(bytes[i]);
            if (c == 0x1b) {
                ASSERT_LT(i + 1, bytes.size());
                ASSERT_EQ(bytes[i + 1], '[');
                std::size_t end = i + 2;
                while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7e)) ++end;
                ASSERT_LT(end, bytes.size());
                const std::string params = bytes.substr(i + 2, end - i - 2);
                const char final_byte = bytes[end];
                if (final_byte == 'H') {
                    const auto semi = params.find(';');
                    row = std::stoi(params.substr(0, semi));
                    column = std::stoi(params.substr(semi + 1));
                    pending_wrap = false;
                } else if (final_byte == 'm') {
                    // The pen is replaced, not merged with the old one. That is right because the
                    // presenter's colour sequences start with a reset and so describe the full
                    // state.
                    pen = params.empty() ? "0" : params;
                } else if (params == "?25" && final_byte == 'l') {
                    cursor_visible = false;
                } else if (params == "?25" && final_byte == 'h') {
                    cursor_visible = true;
                } else {
                    ADD_FAILURE() << "unexpected sequence " << params << final_byte;
                }
                i = end + 1;
                continue;
            }
            ASSERT_GE(c, 0x20) << "control byte sent as text";
            // The lead byte gives the length: 0xC2 starts two bytes, 0xE2 three. The whole
            // character is kept as one cell.
            std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            // The wrap waits for the next printable character, so a cursor move in between cancels
            // it and a full last column does not disturb the next row.
            if (pending_wrap) {
                column = 1;
                ++row;
                pending_wrap = false;
            }
            // This terminal does not scroll: text that wraps below the last row is a failure.
            ASSERT_LE(row, rows);
            const std::size_t index = static_cast<std::size_t>((row - 1) * columns + (column - 1));
            chars[index] = bytes.substr(i, length);
            colors[index] = pen;
            if (column == columns) pending_wrap = true;
            else ++column;
            i += length;
        }
    }
};

TEST(ConsolePresenter, AScreenSentInPiecesMatchesTheGrid) {
    StatusScreen screen = memory_screen(80, 25);
    Console& console = screen.console;
    TerminalPicture picture = blank_picture(80, 25);
    ModelTerminal terminal;

    draw_status_screen(screen, "Zentally 1.00");
    set_cursor_shape(console, CursorShape::hidden);
    terminal.feed(encode_update(picture, console));
    show_status(screen, "Reading and Sorting USERS file.");
    show_board_name(screen, std::string("Evil\x1b[2J\x07 Board", 15));
    show_progress(screen, "SOME ONE", 12);
    terminal.feed(encode_update(picture, console));
    // The name includes a carriage return and a line feed, which would move the cursor if they
    // went out raw.
    show_progress(screen, std::string("AB\x01\x02\xB0\x0D\x0A", 7), 123456);
    show_retry_line(screen);
    show_countdown(screen, 9);
    terminal.feed(encode_update(picture, console));
    clear_progress(screen);
    show_elapsed(screen, 65);
    leave_status_screen(screen);
    terminal.feed(encode_update(picture, console));

    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            const Cell& cell = cell_at(console, column, row);
            const std::size_t index = static_cast<std::size_t>((row - 1) * 80 + (column - 1));
            ASSERT_EQ(terminal.chars[index], cp437_to_utf8(cell.ch)) << column << "," << row;
            // The model keeps just the parameters, such as 0;97;43, so the sequence is rebuilt
            // around them for the comparison.
            ASSERT_EQ("\x1b[" + terminal.colors[index] + "m", select_colors(cell)) << column << "," << row;
        }
    }
    EXPECT_TRUE(terminal.cursor_visible);
    EXPECT_EQ(terminal.column, 1);
    EXPECT_EQ(terminal.row, 12);
    // The board name (15 bytes from column 32) went out with its control
    // bytes as glyphs.
    EXPECT_EQ(terminal.chars[80 + 35], "\u2190");  // ESC, column 36 of row 2
    EXPECT_EQ(terminal.chars[80 + 39], "\u2022");  // BEL, column 40
}

// A terminal made smaller during the run: what fits is exact, nothing wraps
// into the next row or scrolls, and the cursor goes as near row 12 as it can.
TEST(ConsolePresenter, ATerminalSmallerThanTheGridShowsItsTopLeftPart) {
    struct Size {
        int columns, rows;
    };
    // The sizes cut both directions, then rows alone (one short of row 12), then columns alone.
    for (const Size size : {Size{60, 10}, Size{80, 11}, Size{30, 25}}) {
        SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
        StatusScreen screen = memory_screen(80, 25);
        Console& console = screen.console;
        TerminalPicture picture = blank_picture(80, 25);
        // The grid and the picture stay 80 by 25; these two fields alone tell the encoder how much
        // of it the terminal can show.
        picture.visible_columns = size.columns;
        picture.visible_rows = size.rows;
        ModelTerminal terminal;
        terminal.columns = size.columns;
        terminal.rows = size.rows;

        draw_status_screen(screen, "Zentally 1.00");
        set_cursor_shape(console, CursorShape::hidden);
        show_retry_line(screen);
        show_countdown(screen, 9);
        terminal.feed(encode_update(picture, console));
        show_elapsed(screen, 65);
        leave_status_screen(screen);
        terminal.feed(encode_update(picture, console));

        for (int row = 1; row <= size.rows; ++row) {
            for (int column = 1; column <= size.columns; ++column) {
                // The index uses the terminal's own width, as feed does: at 60 columns, row 2
                // starts at index 60, not 80.
                const std::size_t index = static_cast<std::size_t>((row - 1) * size.columns + (column - 1));
                ASSERT_EQ(terminal.chars[index], cp437_to_utf8(cell_at(console, column, row).ch)) << column << "," << row;
            }
        }
        EXPECT_TRUE(terminal.cursor_visible);
        EXPECT_EQ(terminal.column, 1);
        // The three sizes give rows 10, 11 and 12.
        EXPECT_EQ(terminal.row, std::min(12, size.rows));
    }
}

}  // namespace
}  // namespace zental
