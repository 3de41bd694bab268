// show_progress on a screen that defers it (the terminal with direct video):
// whatever the sequence of calls, once settled the grid, cursor and colours
// are those of a console that drew every call at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/status_screen.h"
#include "screen_support.h"

namespace zental {
namespace {

using testing::cell_at;
using testing::memory_screen;

// The screen's grid for drawing on it directly: its pending progress first.
Console& grid(StatusScreen& screen) {
    settle_status_screen(screen);
    return screen.console;
}

void expect_same_screen(StatusScreen& drawn_screen, StatusScreen& deferred_screen) {
    const Console& drawn = grid(drawn_screen);
    const Console& deferred = grid(deferred_screen);
    ASSERT_EQ(drawn.cells, deferred.cells);
    EXPECT_EQ(drawn.cursor_column, deferred.cursor_column);
    EXPECT_EQ(drawn.cursor_row, deferred.cursor_row);
    EXPECT_EQ(drawn.cursor_shape, deferred.cursor_shape);
    EXPECT_EQ(drawn.fg, deferred.fg);
    EXPECT_EQ(drawn.bg, deferred.bg);
    EXPECT_EQ(drawn.default_fg, deferred.default_fg);
    EXPECT_EQ(drawn.default_bg, deferred.default_bg);
}

struct Sequence {
    std::mt19937_64 random;
    std::int64_t counter = 1;

    int below(int n) { return static_cast<int>(random() % static_cast<std::uint64_t>(n)); }

    // Up to 30 bytes; NULs at any place, control and high bytes among them.
    std::string name() {
        std::string text(static_cast<std::size_t>(below(31)), ' ');
        for (char& byte : text) {
            const int pick = below(10);
            byte = pick == 0 ? '\0' : pick == 1 ? static_cast<char>(below(256)) : static_cast<char>('A' + below(26));
        }
        return text;
    }

    std::int64_t record_number() {
        switch (below(8)) {
            case 0: {  // any width from 1 to 8 digits
                std::int64_t low = 1;
                for (int digits = below(8); digits > 0; --digits) low *= 10;
                return low == 1 ? below(10) : low + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(9 * low));
            }
            case 1: return counter = std::max<std::int64_t>(0, counter - below(200000));  // falling
            case 2: return -below(1000000);
            case 3: return below(50) == 0 ? INT64_MIN : INT64_MAX - below(3);
            default: return counter += below(3000);  // the scan: rising
        }
    }

    std::string text() {
        std::string bytes(static_cast<std::size_t>(below(12)), ' ');
        for (char& byte : bytes) byte = static_cast<char>(below(256));
        return bytes;
    }
};

// Runs one random operation on both consoles. Progress comes in runs, so the
// deferred console holds many calls at once.
void random_step(Sequence& s, StatusScreen& drawn, StatusScreen& deferred) {
    const auto both = [&](const std::function<void(StatusScreen&)>& op) {
        op(drawn);
        op(deferred);
    };
    switch (s.below(15)) {
        case 0: {
            const std::string message = s.text();
            both([&](StatusScreen& c) { show_status(c, message); });
            break;
        }
        case 1: both([](StatusScreen& c) { clear_progress(c); }); break;
        case 2: {
            const int column = s.below(84) - 1, row = s.below(12) - 1;
            const std::string bytes = s.text();
            both([&](StatusScreen& c) {
                move_cursor(grid(c), column, row);
                write_text(grid(c), bytes);
            });
            break;
        }
        case 3: {
            // Straight over the number field and the bracket after it.
            const std::string bytes = s.text();
            const int column = 23 + s.below(8);
            both([&](StatusScreen& c) {
                move_cursor(grid(c), column, 8);
                write_text(grid(c), bytes);
            });
            break;
        }
        case 4: {
            const int color = s.below(16);
            both([&](StatusScreen& c) { set_text_color(grid(c), color); });
            break;
        }
        case 5: {
            const int color = s.below(16);
            both([&](StatusScreen& c) { set_background_color(grid(c), color); });
            break;
        }
        case 6: both([](StatusScreen& c) { clear_to_line_end(grid(c)); }); break;
        case 7: {
            const CursorShape shape = s.below(2) == 0 ? CursorShape::hidden : CursorShape::normal;
            both([&](StatusScreen& c) { set_cursor_shape(c, shape); });
            break;
        }
        case 8: both([](StatusScreen& c) { flush_console(c); }); break;
        case 9: {
            const int column = 20 + s.below(10), row = 6 + s.below(3);
            if (column <= drawn.console.columns && row <= drawn.console.rows) {
                ASSERT_EQ(cell_at(drawn, column, row), cell_at(deferred, column, row)) << column << "," << row;
            }
            return;
        }
        case 10:
            if (s.below(10) == 0) both([](StatusScreen& c) { draw_status_screen(c, "Zentally 1.00"); });
            break;
        case 11: {
            // A run of names laid out in a buffer, as the scan hands them over;
            // drawn one call at a time on the other console.
            const std::size_t stride = 25 + static_cast<std::size_t>(s.below(400));
            const std::size_t count = static_cast<std::size_t>(s.below(300));
            std::string buffer(stride * count + 25, 'x');
            for (std::size_t i = 0; i < count; ++i) {
                std::string name = s.name();
                // Mostly padded names, as USERS files hold; now and then a NUL.
                name.resize(25, ' ');
                if (s.below(4) != 0) std::replace(name.begin(), name.end(), '\0', ' ');
                buffer.replace(i * stride, 25, name);
            }
            const std::int64_t first = s.below(5) == 0 ? s.record_number() : (s.counter += 1 + s.below(50));
            // Record numbers of a USERS file: never negative, far from the top.
            if (first < 0 || first > INT64_MAX / 2) return;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer.data());
            for (std::size_t i = 0; i < count; ++i) {
                show_progress(drawn, std::string_view(buffer.data() + i * stride, 25),
                              first + static_cast<std::int64_t>(i));
            }
            show_progress_run(deferred, bytes, stride, count, first);
            s.counter = first + static_cast<std::int64_t>(count);
            break;
        }
        default:
            for (int calls = 1 + s.below(40); calls > 0; --calls) {
                const std::string name = s.name();
                const std::int64_t number = s.record_number();
                both([&](StatusScreen& c) { show_progress(c, name, number); });
            }
            return;
    }
    expect_same_screen(drawn, deferred);
}

TEST(DeferredProgress, AnySequenceSettlesToWhatDrawingAtOnceShows) {
    struct Grid {
        int columns;
        int rows;
    };
    // The smallest grid that defers exactly, and one too small to defer.
    for (const Grid size : {Grid{80, 25}, Grid{48, 8}, Grid{40, 7}}) {
        for (std::uint64_t seed = 1; seed <= 150; ++seed) {
            SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows) + " seed " + std::to_string(seed));
            Sequence s{std::mt19937_64(seed)};
            StatusScreen drawn = memory_screen(size.columns, size.rows);
            StatusScreen deferred = memory_screen(size.columns, size.rows);
            deferred.defer_progress = true;
            draw_status_screen(drawn, "Zentally 1.00");
            draw_status_screen(deferred, "Zentally 1.00");
            for (int step = 0; step < 150; ++step) {
                random_step(s, drawn, deferred);
                if (::testing::Test::HasFatalFailure()) return;
            }
            expect_same_screen(drawn, deferred);
        }
    }
}

TEST(DeferredProgress, EveryOperationSettlesFirst) {
    struct EntryPoint {
        std::string name;
        std::function<void(StatusScreen&)> op;
        std::string number = "   996 ";  // columns 23-29 of row 8 afterwards
    };
    const std::vector<EntryPoint> entry_points = {
        // What reaches the terminal: the presenter reads the grid directly.
        {"flush_console", [](StatusScreen& c) { flush_console(c); }},
        {"pause_milliseconds", [](StatusScreen& c) { pause_milliseconds(c, 0); }},
        {"close_console", [](StatusScreen& c) { close_console(c); }},
        {"set_cursor_shape", [](StatusScreen& c) { set_cursor_shape(c, CursorShape::hidden); }},
        // The screen's own operations, away from the progress fields.
        {"draw_single_box", [](StatusScreen& c) { draw_single_box(c, 50, 12, 60, 14); }},
        {"show_status", [](StatusScreen& c) { show_status(c, "Working."); }},
        {"show_board_name", [](StatusScreen& c) { show_board_name(c, "Board"); }},
        {"show_retry_line", [](StatusScreen& c) { show_retry_line(c); }},
        {"show_retry_number", [](StatusScreen& c) { show_retry_number(c, 3); }},
        {"show_countdown", [](StatusScreen& c) { show_countdown(c, 9); }},
        {"clear_retry_line", [](StatusScreen& c) { clear_retry_line(c); }},
        {"show_elapsed", [](StatusScreen& c) { show_elapsed(c, 65); }},
        {"leave_status_screen", [](StatusScreen& c) { leave_status_screen(c); }},
        // The sixth digit lies outside the field that clear_progress blanks.
        {"clear_progress", [](StatusScreen& c) { clear_progress(c); }, "     6 "},
    };
    for (const EntryPoint& entry : entry_points) {
        SCOPED_TRACE(entry.name);
        StatusScreen screen = memory_screen(80, 25);
        screen.defer_progress = true;
        draw_status_screen(screen, "T");
        show_progress(screen, "ALICE", 4242);
        show_progress(screen, "BO", 123456);
        show_progress(screen, "CAROL", 99);
        entry.op(screen);
        // The grid read directly, as the presenter does.
        const Console& console = screen.console;
        std::string name, number;
        for (int column = 23; column <= 29; ++column) name += static_cast<char>(console.cells[5 * 80 + column - 1].ch);
        for (int column = 23; column <= 29; ++column) number += static_cast<char>(console.cells[7 * 80 + column - 1].ch);
        EXPECT_EQ(name, entry.name == "clear_progress" ? "       " : "CAROL  ");
        EXPECT_EQ(number, entry.number);
    }

    // A new screen is cleared in the colours the pending progress leaves.
    StatusScreen screen = memory_screen(80, 25);
    screen.defer_progress = true;
    set_text_color(screen.console, 15);
    set_background_color(screen.console, 0);
    show_progress(screen, "ALICE", 1);
    draw_status_screen(screen, "T");
    const Cell& below = cell_at(screen.console, 1, 12);
    EXPECT_EQ(below.fg, 1);
    EXPECT_EQ(below.bg, 7);
    EXPECT_EQ(cell_at(screen.console, 23, 6).ch, ' ');  // the progress went before the clear
}

}  // namespace
}  // namespace zental
