// The pass over the USERS file through mapped windows must see exactly what
// reading it would, and must survive the board cutting the file short.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/status_screen.h"
#include "platform/files.h"
#include "platform/mapped_file.h"
#include "system_calls.h"
#include "rooms.h"
#include "run/screen_progress.h"
#include "screen_support.h"
#include "test_support.h"
#include "users/rankings.h"
#include "users/users_file.h"

namespace zental {
namespace {

using testing::TempDir;
using testing::TestUser;

std::vector<TestUser> generated_users(int count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<TestUser> users;
    for (int i = 0; i < count; ++i) {
        TestUser user;
        user.name = "USER " + std::to_string(i);
        user.city = "CITY " + std::to_string(i % 17);
        user.times_on = static_cast<std::uint16_t>(random() % 50);  // many ties
        user.bytes_downloaded = random() % 4 == 0 ? 0 : random() % 100000;
        user.bytes_uploaded = random() % 3 == 0 ? 0 : (std::uint64_t{random()} << (random() % 8));
        users.push_back(user);
    }
    return users;
}

struct Pass {
    std::unique_ptr<Rankings> rankings = std::make_unique<Rankings>();
    bool mapped = false;  // a window was in use
};

Pass scan_file(const std::string& path, int list_size, bool map, std::size_t window,
               const std::function<void()>& board = {}) {
    UsersFile users = users_from_descriptor(*platform::open_read_only(path));
    users.map_sequential = map;
    users.map_window = window;
    Pass pass;
    clear_rankings(*pass.rankings, list_size);
    // Note whether the pass really went through a view: check each time the
    // length is measured, which is when a window runs out.
    testing::CallWatch watch;
    watch.fd = users.fd;
    watch.before_length = [&] {
        if (users.view.data != nullptr) pass.mapped = true;
        if (board) board();
    };
    {
        testing::WatchingCalls watching(watch);
        ScanHandOver hand_over = scan_users(users, *pass.rankings, list_size);
        release(hand_over);
    }
    close_users(users);
    return pass;
}

void expect_same_slots(const Rankings& a, const Rankings& b, int list_size) {
    const std::pair<const RankingTable*, const RankingTable*> tables[] = {
        {&a.uploaders, &b.uploaders},
        {&a.downloaders, &b.downloaders},
        {&a.zero_uploaders, &b.zero_uploaders},
        {&a.callers, &b.callers},
    };
    for (const auto& [x, y] : tables) {
        for (int i = 0; i <= list_size; ++i) {
            const auto slot = static_cast<std::size_t>(i);
            ASSERT_EQ(x->keys[slot], y->keys[slot]) << "slot " << i;
            ASSERT_EQ(x->record_numbers[slot], y->record_numbers[slot]) << "slot " << i;
        }
    }
}

TEST(MappedPass, RanksExactlyAsReadingTheFileDoes) {
    TempDir dir;
    const std::string path = dir / "USERS";
    // 3001 records and a short tail: records straddle every window size below.
    testing::write_file(path, testing::users_file(generated_users(3001, 7)) + std::string(150, 'z'));
    const std::size_t page = platform::view_alignment();
    for (const int list_size : {0, 3, 10, 999}) {
        const Pass read = scan_file(path, list_size, false, users_map_window);
        EXPECT_FALSE(read.mapped);
        for (const std::size_t window : {page, 3 * page, users_map_window}) {
            SCOPED_TRACE("list_size " + std::to_string(list_size) + ", window " + std::to_string(window));
            const Pass mapped = scan_file(path, list_size, true, window);
            EXPECT_TRUE(mapped.mapped);
            expect_same_slots(*read.rankings, *mapped.rankings, list_size);
        }
    }
}

TEST(MappedPass, ScansRecordsTheBoardAppendsMeanwhile) {
    TempDir dir;
    const std::string path = dir / "USERS";
    std::vector<TestUser> users = generated_users(40, 3);
    testing::write_file(path, testing::users_file(users));
    bool appended = false;
    // Once the first window runs out, the board adds a caller who beats all.
    const Pass pass = scan_file(path, 5, true, platform::view_alignment(), [&] {
        if (appended) return;
        appended = true;
        TestUser late;
        late.name = "LATE CALLER";
        late.times_on = 60000;
        testing::write_file(path, testing::read_file(path) + testing::user_record(late));
    });
    ASSERT_TRUE(appended);
    EXPECT_TRUE(pass.mapped);
    EXPECT_EQ(pass.rankings->callers.keys[0], 60000);
    EXPECT_EQ(pass.rankings->callers.record_numbers[0], 41);
}

// The view lent to threads beside the pass stays mapped while they may read
// it: handed on with the pass's last window where the pass ends in it, kept
// until the file is closed where the pass went on past it (the board added
// records meanwhile).
TEST(MappedPass, AViewLentToOtherThreadsStaysUntilTheyAreDone) {
    for (const bool grows : {false, true}) {
        SCOPED_TRACE(grows ? "the board adds a record" : "the file as it was");
        TempDir dir;
        const std::string path = dir / "USERS";
        const std::string before = testing::users_file(generated_users(40, 5));
        testing::write_file(path, before);
        UsersFile users = users_from_descriptor(*platform::open_read_only(path));
        EXPECT_FALSE(lend_whole_file(users)) << "a file read, not mapped, lends nothing";
        users.map_sequential = true;
        const std::optional<platform::FileView> lent = lend_whole_file(users);
        ASSERT_TRUE(lent.has_value());
        EXPECT_EQ(lent->offset, 0);
        EXPECT_EQ(lent->length, before.size());
        testing::CallWatch watch;
        watch.fd = users.fd;
        bool appended = false;
        watch.before_length = [&] {
            if (!grows || appended) return;
            appended = true;
            TestUser late;
            late.name = "LATE CALLER";
            late.times_on = 60000;
            testing::write_file(path, before + testing::user_record(late));
        };
        auto rankings = std::make_unique<Rankings>();
        clear_rankings(*rankings, 5);
        {
            testing::WatchingCalls watching(watch);
            ScanHandOver hand_over = scan_users(users, *rankings, 5);
            EXPECT_EQ(hand_over.window.data == lent->data, !grows);
            if (grows) {
                EXPECT_EQ(rankings->callers.record_numbers[0], 41) << "read on past the lent view";
            }
            // What other threads read in the lent view is there still.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(lent->data), lent->length), before);
            release(hand_over);
        }
        if (grows) {
            EXPECT_TRUE(appended);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(lent->data), lent->length), before);
        }
        close_users(users);
    }
}

TEST(MappedPass, AFileCutShortUnderTheViewReadsAsZeros) {
    TempDir dir;
    const std::string path = dir / "USERS";
    const std::size_t page = platform::view_alignment();
    testing::write_file(path, std::string(8 * page, 'u'));
    const int fd = *platform::open_read_only(path);

    auto view = platform::map_file_view(fd, 0, 8 * page);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->data[5 * page], 'u');
    // The board cuts the file to one page while the view is open.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(page)), 0);
    EXPECT_EQ(view->data[0], 'u');
    EXPECT_EQ(view->data[page - 1], 'u');
    EXPECT_EQ(view->data[3 * page], 0) << "no SIGBUS: the lost page reads as zeros";
    EXPECT_EQ(view->data[8 * page - 1], 0);
    platform::unmap_file_view(*view);
    platform::close_file(fd);
}

TEST(MappedPass, EndsWhereAFileCutShortNowEnds) {
    TempDir dir;
    const std::string path = dir / "USERS";
    std::vector<TestUser> users = generated_users(100, 5);
    users[60].times_on = 40000;  // beyond the cut: never seen
    users[10].times_on = 30000;
    testing::write_file(path, testing::users_file(users));
    UsersFile file = users_from_descriptor(*platform::open_read_only(path));
    file.map_sequential = true;
    // Read the first record through the view, then the board keeps only 20.
    std::uint8_t name[25];
    read_field(file, name, sizeof name);
    ASSERT_NE(file.view.data, nullptr);
    ASSERT_EQ(::truncate(path.c_str(), 20 * user_record_size), 0);
    testing::seek_record(file, 1);
    auto rankings = std::make_unique<Rankings>();
    clear_rankings(*rankings, 3);
    ScanHandOver hand_over = scan_users(file, *rankings, 3);
    release(hand_over);
    EXPECT_EQ(rankings->callers.keys[0], 30000);
    EXPECT_EQ(rankings->callers.record_numbers[0], 11);
    for (int i = 0; i < 4; ++i) EXPECT_LE(rankings->callers.record_numbers[static_cast<std::size_t>(i)], 100);
    close_users(file);
}

// The scan hands the screen its records a run at a time; a screen that draws
// later must end up showing what drawing every record at once shows.
TEST(MappedPass, TheScreenShowsWhatDrawingEachRecordWouldShow) {
    TempDir dir;
    const std::string path = dir / "USERS";
    std::vector<TestUser> users = generated_users(1500, 11);
    for (std::size_t i = 0; i < users.size(); i += 7) users[i].name = std::string("AB\0CD", 5);  // names cut short
    users[1499].name = std::string("Z\0", 2);
    testing::write_file(path, testing::users_file(users));
    for (const bool map : {true, false}) {
        for (const std::size_t window : {platform::view_alignment(), users_map_window}) {
            SCOPED_TRACE(std::string(map ? "mapped, window " : "read, buffer ") + std::to_string(window));
            StatusScreen drawn = testing::memory_screen();
            StatusScreen deferred = testing::memory_screen();
            deferred.defer_progress = true;
            for (StatusScreen* console : {&drawn, &deferred}) {
                draw_status_screen(*console, "Zentally 1.00");
                UsersFile file = users_from_descriptor(*platform::open_read_only(path), map ? users_buffer_size : window);
                file.map_sequential = map;
                file.map_window = window;
                auto rankings = std::make_unique<Rankings>();
                const Progress progress = screen_progress(*console);
                clear_rankings(*rankings, 10, progress);
                ScanHandOver hand_over = scan_users(file, *rankings, 10, {}, progress);
                release(hand_over);
                close_users(file);
                settle_status_screen(*console);
            }
            EXPECT_EQ(drawn.console.cells, deferred.console.cells);
            EXPECT_EQ(drawn.console.cursor_column, deferred.console.cursor_column);
            EXPECT_EQ(drawn.console.cursor_row, deferred.console.cursor_row);
            // The last name, cut after one letter, over the tail of the one before.
            EXPECT_EQ(testing::cell_at(drawn, 23, 6).ch, 'Z');
            EXPECT_EQ(testing::cell_at(drawn, 24, 6).ch, static_cast<std::uint8_t>(testing::user_record(users[1498])[1]));
        }
    }
}

}  // namespace
}  // namespace zental
