// The status screen as drawn into the console's grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/status_screen.h"
#include "screen_support.h"

namespace zental {
namespace {

using testing::cell_at;
using testing::memory_screen;

// Its 13 bytes fill columns 33 to 45 of row 1 exactly, so a longer or shorter title needs the
// title regions in EveryRegionHasItsBytesAndColours moved with it.
const std::string title = "Zentally 1.00";

// The bytes of columns from..to on a row.
std::string text_at(const Console& console, int from, int to, int row) {
    std::string text;
    // Columns and rows count from 1 and `to` is included. The cell's byte is taken as it is, so
    // expected box characters are written as code page 437 bytes, not as UTF-8.
    for (int column = from; column <= to; ++column) text += static_cast<char>(cell_at(console, column, row).ch);
    return text;
}

// Settles pending progress first, as every reader of the grid must.
std::string text_at(StatusScreen& screen, int from, int to, int row) {
    settle_status_screen(screen);
    // Handing over the Console picks the overload above, which reads the grid without settling
    // anything.
    return text_at(screen.console, from, to, row);
}

// `defer`: show_progress only notes what it would draw, as on a terminal.
StatusScreen drawn_screen(bool defer = false) {
    StatusScreen screen = memory_screen(80, 25);
    screen.defer_progress = defer;
    draw_status_screen(screen, title);
    return screen;
}

// A run of cells on one row that share their colours; `from` and `to` are both included and count
// from 1.
struct Region {
    int row;
    int from;
    int to;
    std::string text;  // one byte repeated when it is a single byte
    int fg;
    int bg;
};

std::string repeated(const std::string& text, int from, int to) {
    // A single byte is stretched over the run: " " for columns 1 to 32 becomes 32 spaces. Longer
    // text is returned unpadded, so it must have exactly to - from + 1 bytes or the comparison
    // fails.
    if (text.size() != 1) return text;
    return std::string(static_cast<std::size_t>(to - from + 1), text[0]);
}

void expect_regions(const Console& console, const std::vector<Region>& regions) {
    for (const Region& r : regions) {
        SCOPED_TRACE("row " + std::to_string(r.row) + " columns " + std::to_string(r.from) + "-" + std::to_string(r.to));
        EXPECT_EQ(text_at(console, r.from, r.to, r.row), repeated(r.text, r.from, r.to));
        for (int column = r.from; column <= r.to; ++column) {
            const Cell& cell = cell_at(console, column, r.row);
            EXPECT_EQ(cell.fg, r.fg) << "column " << column;
            EXPECT_EQ(cell.bg, r.bg) << "column " << column;
            // The colour numbers alone are not enough: a cell still marked as using the terminal's
            // own colour fails here, even when its fg and bg hold the expected numbers.
            EXPECT_FALSE(cell.default_fg || cell.default_bg) << "column " << column;
        }
    }
}

// These follow the PC text-mode order, in which blue is 1 and red is 4; the ANSI order has those
// two the other way round.
constexpr int white = 15, black = 0, blue = 1, red = 4, dark_grey = 8;
constexpr int brown = 6, grey = 7;

TEST(StatusScreenDraw, EveryRegionHasItsBytesAndColours) {
    StatusScreen screen = drawn_screen();
    const Console& console = screen.console;
    // The horizontal and vertical single box lines of code page 437.
    const std::string h = "\xC4", v = "\xB3";
    std::vector<Region> regions = {
        {1, 1, 32, " ", white, brown},
        {1, 33, 45, title, white, brown},
        {1, 46, 80, " ", white, brown},
        {2, 1, 80, " ", black, grey},
        {3, 1, 1, "\xDA", dark_grey, grey},
        {3, 2, 19, h, dark_grey, grey},
        {3, 20, 20, "\xBF", dark_grey, grey},
        {3, 21, 21, "\xDA", dark_grey, grey},
        {3, 22, 79, h, dark_grey, grey},
        {3, 80, 80, "\xBF", dark_grey, grey},
        {4, 2, 19, "  Operation Status", red, grey},
        {4, 22, 22, "[", dark_grey, grey},
        {4, 23, 78, " ", dark_grey, grey},
        {4, 79, 79, "]", dark_grey, grey},
        {5, 2, 19, " ", black, grey},
        {5, 22, 79, " ", black, grey},
        {6, 2, 19, " Reading User Name", red, grey},
        {6, 22, 22, "[", dark_grey, grey},
        {6, 23, 47, " ", dark_grey, grey},
        {6, 48, 48, "]", dark_grey, grey},
        {6, 49, 79, " ", black, grey},
        {7, 2, 19, " ", black, grey},
        {7, 22, 79, " ", black, grey},
        {8, 2, 19, "     Record Number", red, grey},
        {8, 22, 28, "[     ]", dark_grey, grey},
        {8, 29, 79, " ", black, grey},
        {9, 1, 1, "\xC0", dark_grey, grey},
        {9, 2, 19, h, dark_grey, grey},
        {9, 20, 20, "\xD9", dark_grey, grey},
        {9, 21, 21, "\xC0", dark_grey, grey},
        {9, 22, 79, h, dark_grey, grey},
        {9, 80, 80, "\xD9", dark_grey, grey},
        {10, 1, 80, " ", black, grey},
        {11, 1, 80, " ", white, brown},
    };
    // The sides of both boxes, kept out of the table because they repeat: the left box spans
    // columns 1 to 20 and the right one 21 to 80, so each of the five inner rows has four side
    // cells.
    for (int row = 4; row <= 8; ++row)
        for (int column : {1, 20, 21, 80}) regions.push_back({row, column, column, v, dark_grey, grey});
    expect_regions(console, regions);
}

TEST(StatusScreenDraw, RowsBelowKeepTheTerminalsOwnColours) {
    StatusScreen screen = drawn_screen();
    // The status screen takes rows 1 to 11; everything from row 12 down must still be blank and
    // unpainted.
    for (int row = 12; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            const Cell& cell = cell_at(screen, column, row);
            ASSERT_EQ(cell.ch, ' ');
            ASSERT_TRUE(cell.default_fg && cell.default_bg) << column << "," << row;
        }
    }
}

TEST(StatusScreenDraw, LeavesTheCursorShapeAlone) {
    // Both shapes are tried, since a draw that forced one of them would pass unnoticed if the test
    // began with that same shape.
    for (CursorShape shape : {CursorShape::hidden, CursorShape::normal}) {
        StatusScreen screen = memory_screen();
        Console& console = screen.console;
        set_cursor_shape(screen, shape);
        draw_status_screen(screen, title);
        EXPECT_EQ(console.cursor_shape, shape);
    }
}

TEST(StatusScreenDraw, SingleBoxDrawsOnlyItsFrameInTheCurrentColours) {
    StatusScreen screen = memory_screen(10, 6);
    Console& console = screen.console;
    // The text inside the box gets other colours than the frame, so that a box which fills or
    // recolours its inside shows up in the checks below.
    set_text_color(console, 12);
    set_background_color(console, 3);
    move_cursor(console, 4, 3);
    write_text(console, "ab");
    set_text_color(console, 9);
    set_background_color(console, 2);
    // The corners are given as left, top, right, bottom: columns 2 to 7 and rows 2 to 5.
    draw_single_box(screen, 2, 2, 7, 5);
    EXPECT_EQ(text_at(screen, 2, 7, 2), "\xDA\xC4\xC4\xC4\xC4\xBF");
    // The text was written at columns 4 and 5, so one untouched blank remains on each side of it
    // within the frame.
    EXPECT_EQ(text_at(screen, 2, 7, 3), "\xB3 ab \xB3");
    EXPECT_EQ(text_at(screen, 2, 7, 4), "\xB3    \xB3");
    EXPECT_EQ(text_at(screen, 2, 7, 5), "\xC0\xC4\xC4\xC4\xC4\xD9");
    EXPECT_EQ(text_at(screen, 1, 10, 1), std::string(10, ' '));
    EXPECT_EQ(cell_at(screen, 2, 2).fg, 9);
    EXPECT_EQ(cell_at(screen, 7, 5).bg, 2);
    EXPECT_EQ(cell_at(screen, 4, 3).fg, 12);  // inside: untouched
    // The blank beside the text keeps background 0; a filled box would have put 2 here.
    EXPECT_EQ(cell_at(screen, 3, 3).bg, 0);
}

TEST(StatusScreenFields, StatusMessageReplacesTheOldOneEntirely) {
    StatusScreen screen = drawn_screen();
    Console& console = screen.console;
    // The longer message comes first: it has 45 bytes and the next one 28, so without blanking, 17
    // bytes of the old one would stay behind.
    show_status(screen, "Could not open BULLETIN file.  Access denied.");
    show_status(screen, "Program Execution Finished. ");
    // Columns 23 to 78 make a field of 56 bytes; the message takes 28 and spaces must fill the
    // rest.
    const std::string expected = "Program Execution Finished. " + std::string(56 - 28, ' ');
    EXPECT_EQ(text_at(screen, 23, 78, 4), expected);
    EXPECT_EQ(text_at(screen, 22, 22, 4), "[");
    EXPECT_EQ(text_at(screen, 79, 79, 4), "]");
    for (int column = 23; column <= 78; ++column) {
        EXPECT_EQ(cell_at(screen, column, 4).fg, blue);
        EXPECT_EQ(cell_at(screen, column, 4).bg, grey);
    }
    // The colours stay blue for whatever comes next.
    EXPECT_EQ(console.fg, blue);
    EXPECT_EQ(console.bg, grey);
}

TEST(StatusScreenFields, BoardNameIsCentredOnRowTwo) {
    struct Case {
        std::string name;
        // The expected first column, (80 - length) / 2 rounded down: one byte gives 79 / 2 = 39,
        // and lengths 17 and 18 both give 31.
        int column;
    };
    const std::vector<Case> cases = {
        {"X", 39},
        {"Seventeen chars!!", 31},
        {"Eighteen chars!!!!", 31},
        {std::string(49, 'N'), 15},
        {"100% Pure %s Board", 31},  // written literally
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusScreen screen = drawn_screen();
        show_board_name(screen, c.name);
        // The name's last column, included in the run: a 17-byte name from column 31 ends at
        // column 47. The rest of the row on either side must be blank.
        const int last = c.column + static_cast<int>(c.name.size()) - 1;
        EXPECT_EQ(text_at(screen, c.column, last, 2), c.name);
        EXPECT_EQ(text_at(screen, 1, c.column - 1, 2), std::string(static_cast<std::size_t>(c.column - 1), ' '));
        EXPECT_EQ(text_at(screen, last + 1, 80, 2), std::string(static_cast<std::size_t>(80 - last), ' '));
        EXPECT_EQ(cell_at(screen, c.column, 2).fg, blue);
        EXPECT_EQ(cell_at(screen, last, 2).bg, grey);
    }
}

TEST(StatusScreenFields, ABoardNameLongerThanTheRowIsCutAtItsEnd) {
    // A name of 80 bytes just fills the row, 81 is the first length that must be cut, and 130
    // would run 50 cells into row 3 if it were not.
    for (const std::size_t length : {std::size_t{80}, std::size_t{81}, std::size_t{130}}) {
        SCOPED_TRACE(length);
        StatusScreen screen = drawn_screen();
        Console& console = screen.console;
        const std::vector<Cell> before = console.cells;
        std::string name(length, 'B');
        // The differing first byte tells a cut at the end from a cut at the front or on both
        // sides, which would leave only B's.
        name[0] = 'A';
        show_board_name(screen, name);
        EXPECT_EQ(text_at(screen, 1, 80, 2), name.substr(0, 80));
        // The boxes below stay as they were.
        EXPECT_TRUE(std::equal(console.cells.begin() + 2 * 80, console.cells.end(), before.begin() + 2 * 80));
    }
}

TEST(StatusScreenFields, EmptyBoardNameOnlyMovesTheCursor) {
    StatusScreen screen = drawn_screen();
    Console& console = screen.console;
    const std::vector<Cell> before = console.cells;
    show_board_name(screen, "");
    // The centring rule with length 0: (80 - 0) / 2 = 40.
    EXPECT_EQ(console.cursor_column, 40);
    EXPECT_EQ(console.cursor_row, 2);
    EXPECT_EQ(console.cells, before);
}

TEST(StatusScreenFields, ProgressShowsTheNameAndRightAlignedNumber) {
    struct Case {
        std::string name;
        std::int64_t record;
        std::string name_field;     // columns 23-47 of row 6
        // One column wider than the number's five, to take in the bracket at column 28. A number
        // of six digits is not cut but covers that bracket.
        std::string number_field;   // columns 23-28 of row 8
    };
    const std::string pad25(25, ' ');
    const std::vector<Case> cases = {
        {"JOHN DOE                 ", 7, "JOHN DOE                 ", "    7]"},
        {"JOHN DOE                 ", 40000, "JOHN DOE                 ", "40000]"},
        {"JOHN DOE                 ", 123456, "JOHN DOE                 ", "123456"},
        {"100%S %D %N              ", 2, "100%S %D %N              ", "    2]"},
        // Only the 25 bytes of the field, even when handed more.
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZZZ", 1, "ABCDEFGHIJKLMNOPQRSTUVWXY", "    1]"},
        {std::string("AL\0ICE", 6), 3, "AL" + std::string(23, ' '), "    3]"},
    };
    // Deferring may change when the fields are drawn but not what they show, so both ways share
    // one table of expected results.
    for (bool defer : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.number_field + (defer ? " deferred" : " drawn at once"));
            StatusScreen screen = drawn_screen(defer);
            Console& console = screen.console;
            // With `defer` set this leaves the grid as it was; the first text_at below settles it.
            // The cursor and colours further down are read straight from the console and rely on
            // that having happened.
            show_progress(screen, c.name, c.record);
            EXPECT_EQ(text_at(screen, 23, 47, 6), c.name_field);
            EXPECT_EQ(text_at(screen, 48, 48, 6), "]");
            EXPECT_EQ(text_at(screen, 23, 28, 8), c.number_field);
            EXPECT_EQ(cell_at(screen, 23, 6).fg, blue);
            EXPECT_EQ(cell_at(screen, 27, 8).fg, blue);
            EXPECT_EQ(cell_at(screen, 27, 8).bg, grey);
            // The cursor ends after the number, in the field's colours.
            EXPECT_EQ(console.cursor_row, 8);
            // The number takes at least five columns from column 23: 7 leaves the cursor at 28,
            // and 123456 at 29.
            EXPECT_EQ(console.cursor_column, 23 + static_cast<int>(std::max<std::size_t>(5, std::to_string(c.record).size())));
            EXPECT_EQ(console.fg, blue);
            EXPECT_EQ(console.bg, grey);
        }
    }
}

TEST(StatusScreenFields, ProgressOverwritesWithoutBlanking) {
    for (bool defer : {false, true}) {
        SCOPED_TRACE(defer ? "deferred" : "drawn at once");
        StatusScreen screen = drawn_screen(defer);
        Console& console = screen.console;
        show_progress(screen, "ABCDEFGHIJKLMNOPQRSTUVWXY", 123456);
        // The explicit length keeps the bytes after the NUL in the string. When deferred, both
        // calls are pending together, and settling must still show what remains of the first, not
        // only the latest call.
        show_progress(screen, std::string("XY\0ZZZZZZZZZZZZZZZZZZZZZZ", 25), 7);
        // A NUL ends the name early; the old tail stays.
        EXPECT_EQ(text_at(screen, 23, 47, 6), "XYCDEFGHIJKLMNOPQRSTUVWXY");
        // The sixth digit of the wider number stays over the bracket.
        EXPECT_EQ(text_at(screen, 23, 28, 8), "    76");
        EXPECT_EQ(console.cursor_column, 28);  // after the latest number, not the wider one
    }
}

TEST(StatusScreenFields, ClearProgressBlanksBothFieldsOnGrey) {
    for (bool defer : {false, true}) {
        SCOPED_TRACE(defer ? "deferred" : "drawn at once");
        StatusScreen screen = drawn_screen(defer);
        show_progress(screen, "ABCDEFGHIJKLMNOPQRSTUVWXY", 12345);
        // In the deferred run the progress is still pending here. It must not survive the
        // clearing, or the settling in text_at would draw it again over the blanked fields.
        clear_progress(screen);
        EXPECT_EQ(text_at(screen, 22, 48, 6), "[" + std::string(25, ' ') + "]");
        EXPECT_EQ(text_at(screen, 22, 28, 8), "[     ]");
        EXPECT_EQ(cell_at(screen, 23, 6).bg, grey);
        EXPECT_EQ(cell_at(screen, 27, 8).bg, grey);
    }
}

TEST(StatusScreenRetry, LineCountdownAndNumber) {
    StatusScreen screen = drawn_screen();
    show_retry_line(screen);
    // The brackets stand at columns 17 and 20 and the # at column 29; the countdown and the retry
    // number are written into these places.
    EXPECT_EQ(text_at(screen, 1, 30, 11), " System timeout [  ]  Retry # ");

    struct Countdown {
        int seconds;
        std::string shown;  // columns 17-20
    };
    // The order matters: 0 follows 99, so a countdown that wrote only one digit would leave a 9
    // from the number before.
    for (const Countdown& c : std::vector<Countdown>{{7, "[ 7]"}, {10, "[10]"}, {99, "[99]"}, {0, "[ 0]"}}) {
        show_countdown(screen, c.seconds);
        EXPECT_EQ(text_at(screen, 17, 20, 11), c.shown) << c.seconds;
    }

    show_retry_number(screen, 9);
    EXPECT_EQ(text_at(screen, 29, 31, 11), "#9 ");
    show_retry_number(screen, 10);
    // The number starts right after the #, at column 30, and grows to the right, so a second digit
    // moves the blank behind it to column 32.
    EXPECT_EQ(text_at(screen, 29, 32, 11), "#10 ");
    for (int column = 2; column <= 31; ++column) {
        EXPECT_EQ(cell_at(screen, column, 11).fg, white) << column;
        EXPECT_EQ(cell_at(screen, column, 11).bg, brown) << column;
    }
}

TEST(StatusScreenRetry, ClearCoversColumnsTwoToFortyFour) {
    StatusScreen screen = drawn_screen();
    Console& console = screen.console;
    // Colours and text unlike the cleared line's own, from column 1 to 50, so that both edges of
    // the cleared part can be seen.
    set_text_color(console, 2);
    set_background_color(console, 1);
    move_cursor(console, 1, 11);
    write_text(console, std::string(50, '#'));
    clear_retry_line(screen);
    // One # survives on the left and six on the right, columns 45 to 50.
    EXPECT_EQ(text_at(screen, 1, 50, 11), "#" + std::string(43, ' ') + std::string(6, '#'));
    EXPECT_EQ(cell_at(screen, 2, 11).bg, brown);
    EXPECT_EQ(cell_at(screen, 44, 11).fg, white);
    EXPECT_EQ(cell_at(screen, 45, 11).bg, 1);
}

TEST(StatusScreenFinish, ElapsedTimeInMinutesAndSeconds) {
    struct Case {
        std::int64_t seconds;
        std::string text;
    };
    // Minutes are not carried into hours: 3725 seconds are 62 * 60 + 5. Neither number is padded.
    const std::vector<Case> cases = {
        {0, "Time Elapsed: 0 min. 0 sec."},
        {59, "Time Elapsed: 0 min. 59 sec."},
        {65, "Time Elapsed: 1 min. 5 sec."},
        {3725, "Time Elapsed: 62 min. 5 sec."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        StatusScreen screen = drawn_screen();
        show_elapsed(screen, c.seconds);
        // The text starts at column 27 whatever its length; the shortest, of 27 bytes, ends at
        // column 53.
        const int last = 27 + static_cast<int>(c.text.size()) - 1;
        EXPECT_EQ(text_at(screen, 27, last, 10), c.text);
        EXPECT_EQ(text_at(screen, 1, 26, 10), std::string(26, ' '));
        EXPECT_EQ(text_at(screen, last + 1, 80, 10), std::string(static_cast<std::size_t>(80 - last), ' '));
        EXPECT_EQ(cell_at(screen, 27, 10).fg, red);
        EXPECT_EQ(cell_at(screen, last, 10).fg, red);
        EXPECT_EQ(cell_at(screen, last, 10).bg, grey);
    }
}

TEST(StatusScreenFinish, LeavingShowsTheCursorBelowTheScreenAndKeepsIt) {
    StatusScreen screen = drawn_screen();
    Console& console = screen.console;
    // Hidden first, so that the normal shape checked below can only come from leaving.
    set_cursor_shape(screen, CursorShape::hidden);
    show_status(screen, "Program Execution Finished. ");
    // Taken after the last status message: leaving may move the cursor to row 12, the first below
    // the screen, but must not change a single cell.
    const std::vector<Cell> before = console.cells;
    leave_status_screen(screen);
    EXPECT_EQ(console.cursor_column, 1);
    EXPECT_EQ(console.cursor_row, 12);
    EXPECT_EQ(console.cursor_shape, CursorShape::normal);
    EXPECT_EQ(console.cells, before);
}

}  // namespace
}  // namespace zental
