// Reports over a period through the program, its clock set by libfaketime:
// the first runs, a day's snapshot, resets, who moved, a new week, a clock
// gone back, a damaged history, a history another run holds, and twins
// moved by a pack.
#include <gtest/gtest.h>

#include <cstdint>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "history/history_file.h"
#include "platform/locked_file.h"
#include "test_support.h"

namespace zental {
namespace {

using testing::TempDir;

#ifndef _WIN32

using testing::set_dos_line;

// A record's calls, as stored (offset 108, 16 bits).
int times_on(const std::string& users, int record) {
    const std::string bytes = testing::read_file(users);
    const std::size_t at = static_cast<std::size_t>(record - 1) * 400 + 108;
    return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
}

void set_times_on(const std::string& users, int record, int calls) {
    std::string bytes = testing::read_file(users);
    const std::size_t at = static_cast<std::size_t>(record - 1) * 400 + 108;
    bytes[at] = static_cast<char>(calls & 0xFF);
    bytes[at + 1] = static_cast<char>(calls >> 8);
    testing::write_file(users, bytes);
}

const char* const reports_file =
    "history = \"ZENTAL.HST\"\n"
    "[[report]]\n"
    "title = \"Top callers this week\"\n"
    "rank_by = \"times_on\"\n"
    "period = \"week\"\n"
    "output = \"week.json\"\n"
    "format = \"json\"\n"
    "[[report]]\n"
    "title = \"Week\"\n"
    "rank_by = \"times_on\"\n"
    "period = \"week\"\n"
    "output = \"WEEK\"\n"
    "template = \"MOVE.TPL\"\n"
    "[[report]]\n"
    "title = \"Today\"\n"
    "rank_by = \"times_on\"\n"
    "period = \"day\"\n"
    "output = \"day.json\"\n"
    "format = \"json\"\n";

const char* const move_template =
    "@TITLE@|@SINCE@\n"
    "@ROWS@\n"
    "@RANK@ @MOVE@ @MOVE:A@ @RECORD@ @VALUE@\n"
    "@END@\n";

struct Board {
    TempDir dir;
    std::string path = dir / "b";
    std::string users = path + "/USERS";

    Board() {
        const auto made = testing::run_program(ZENTAL_MKBOARD_BINARY, {"b", "--quiet", "--users", "40"}, dir.path);
        EXPECT_EQ(made.exit_status, 0) << made.err;
        testing::write_file(path + "/ZENTAL.RPT", reports_file);
        testing::write_file(path + "/MOVE.TPL", move_template);
        set_dos_line(path + "/ZENTAL.CFG", 54, "1");  // one try when locked
        set_dos_line(path + "/ZENTAL.CFG", 59, "1");
    }

    // zental at a local time of UTC.
    testing::RunResult run(const std::string& when) const {
        return testing::run_program("/usr/bin/faketime", {when, ZENTAL_DYNAMIC_BINARY}, path,
                                    {{"TZ", "UTC"}, {"ASAN_OPTIONS", "verify_asan_link_order=0"}});
    }

    nlohmann::json json(const std::string& name) const { return nlohmann::json::parse(testing::read_file(path + "/" + name)); }

    std::vector<history::CivilDate> snapshot_dates() const {
        const std::string bytes = testing::read_file(path + "/ZENTAL.HST");
        const history::DecodeResult decoded =
            history::decode_history({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        EXPECT_TRUE(decoded.history) << decoded.reason;
        return decoded.history ? history::snapshot_dates(*decoded.history) : std::vector<history::CivilDate>{};
    }
};

// (record, value, move) of each row of a JSON report; move "new" as 999.
std::vector<std::vector<int>> rows_of(const nlohmann::json& report) {
    std::vector<std::vector<int>> rows;
    for (const auto& row : report["rows"])
        rows.push_back({row["record"].get<int>(), row["value"].get<int>(),
                        row["move"].is_string() ? 999 : row["move"].get<int>()});
    return rows;
}

#endif

TEST(PeriodsRun, CountFromTheSnapshotOfThePeriodsStartAndTellWhoMoved) {
#ifdef _WIN32
    GTEST_SKIP() << "libfaketime is a Linux library";
#else
    if (!testing::file_exists("/usr/bin/faketime")) GTEST_SKIP() << "needs Debian's faketime";
    const Board board;
    const int calls_5 = times_on(board.users, 5);
    const int calls_9 = times_on(board.users, 9);

    // Wednesday's first run of all: its snapshot starts the history, and
    // the week counts from it, saying so.
    auto run = board.run("2026-12-23 10:00:00");
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(board.snapshot_dates(), (std::vector<history::CivilDate>{{2026, 12, 23}}));
    EXPECT_EQ(board.json("week.json")["title"], "Top callers this week since 12-23-26");
    EXPECT_TRUE(board.json("week.json")["rows"].empty());
    EXPECT_EQ(board.json("day.json")["title"], "Today");
    EXPECT_EQ(testing::read_file(board.path + "/WEEK"), "Week since 12-23-26|12-23-26\r\n");

    // Calls the same day: no second snapshot, and the rows are new.
    set_times_on(board.users, 5, calls_5 + 7);
    set_times_on(board.users, 9, calls_9 + 3);
    const std::string history_before = testing::read_file(board.path + "/ZENTAL.HST");
    run = board.run("2026-12-23 18:00:00");
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(testing::read_file(board.path + "/ZENTAL.HST"), history_before);
    EXPECT_EQ(rows_of(board.json("week.json")), (std::vector<std::vector<int>>{{5, 7, 999}, {9, 3, 999}}));
    EXPECT_EQ(rows_of(board.json("day.json")), (std::vector<std::vector<int>>{{5, 7, 999}, {9, 3, 999}}));

    // Thursday: the day's snapshot is taken first, so today has nothing yet;
    // the week still counts from Wednesday. Record 9 passes record 5, and
    // record 12's calls were reset to 1: it counts from the reset.
    set_times_on(board.users, 9, calls_9 + 13);
    set_times_on(board.users, 12, 1);
    run = board.run("2026-12-24 09:00:00");
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(board.snapshot_dates(), (std::vector<history::CivilDate>{{2026, 12, 23}, {2026, 12, 24}}));
    EXPECT_EQ(rows_of(board.json("week.json")), (std::vector<std::vector<int>>{{9, 13, 1}, {5, 7, -1}, {12, 1, 999}}));
    EXPECT_TRUE(board.json("day.json")["rows"].empty());
    EXPECT_EQ(testing::read_file(board.path + "/WEEK"),
              "Week since 12-23-26|12-23-26\r\n"
              "1 \x1E" "1 +1 9 13\r\n"
              "2 \x1F" "1 -1 5 7\r\n"
              "3 NEW NEW 12 1\r\n");
    // Again the same day: nobody moved, and the rankings, the same as the
    // file holds, are not written again (a file written is a new one put in
    // its place).
    const std::string rankings = board.path + "/ZENTAL.HST.RNK";
    const std::string rankings_before = testing::read_file(rankings);
    struct stat before {};
    ASSERT_EQ(::stat(rankings.c_str(), &before), 0);
    run = board.run("2026-12-24 09:30:00");
    EXPECT_EQ(rows_of(board.json("week.json")), (std::vector<std::vector<int>>{{9, 13, 0}, {5, 7, 0}, {12, 1, 0}}));
    struct stat after {};
    ASSERT_EQ(::stat(rankings.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(testing::read_file(rankings), rankings_before);

    // The next Monday starts a week with its own snapshot: nothing to rank,
    // nothing to say since; the rankings that changed are written.
    run = board.run("2026-12-28 09:00:00");
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(testing::read_file(rankings), rankings_before);
    EXPECT_EQ(board.json("week.json")["title"], "Top callers this week");
    EXPECT_TRUE(board.json("week.json")["rows"].empty());
    EXPECT_EQ(board.snapshot_dates(), (std::vector<history::CivilDate>{{2026, 12, 23}, {2026, 12, 28}}));

    // A clock gone back keeps the history as it is and says so.
    const std::string kept = testing::read_file(board.path + "/ZENTAL.HST");
    run = board.run("2026-12-20 09:00:00");
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.err.find("today (12-20-26) is before its newest snapshot (12-28-26); kept as it is"), std::string::npos)
        << run.err;
    EXPECT_EQ(testing::read_file(board.path + "/ZENTAL.HST"), kept);
#endif
}

// Two users of one name, and a pack that moves both: each keeps their own
// counts, on the run of the day after the pack and on the next day's first.
TEST(PeriodsRun, TwinsMovedByAPackKeepTheirOwnCounts) {
#ifdef _WIN32
    GTEST_SKIP() << "libfaketime is a Linux library";
#else
    if (!testing::file_exists("/usr/bin/faketime")) GTEST_SKIP() << "needs Debian's faketime";
    const Board board;
    {
        std::string bytes = testing::read_file(board.users);
        for (const int record : {3, 8})
            bytes.replace(static_cast<std::size_t>(record - 1) * 400, 25, "TWIN" + std::string(21, ' '));
        testing::write_file(board.users, bytes);
    }
    set_times_on(board.users, 3, 100);
    set_times_on(board.users, 8, 40);
    auto run = board.run("2026-12-23 10:00:00");
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;

    // The second twin calls 5 times; the board packs away record 1.
    set_times_on(board.users, 8, 45);
    testing::write_file(board.users, testing::read_file(board.users).substr(400));
    run = board.run("2026-12-23 18:00:00");
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(rows_of(board.json("week.json")), (std::vector<std::vector<int>>{{7, 5, 999}}));

    // Thursday's first run matches the week's start to the records now.
    set_times_on(board.users, 2, 102);
    run = board.run("2026-12-24 09:00:00");
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // (Who moved knows users by name alone: the twins' moves are not asked.)
    std::vector<std::vector<int>> rows = rows_of(board.json("week.json"));
    for (std::vector<int>& row : rows) row.pop_back();
    EXPECT_EQ(rows, (std::vector<std::vector<int>>{{7, 5}, {2, 2}}));
#endif
}

// The built-in frame holds a title of the longest kind with "since" beside
// it: the words stay whole, the title gives way, and no line grows wider.
TEST(PeriodsRun, ALongTitleMakesRoomForSinceInTheFrame) {
#ifdef _WIN32
    GTEST_SKIP() << "libfaketime is a Linux library";
#else
    if (!testing::file_exists("/usr/bin/faketime")) GTEST_SKIP() << "needs Debian's faketime";
    const Board board;
    const std::string title(77, 'T');
    testing::write_file(board.path + "/ZENTAL.RPT", "history = \"ZENTAL.HST\"\n[[report]]\ntitle = \"" + title +
                                                         "\"\nrank_by = \"times_on\"\nperiod = \"week\"\n"
                                                         "output = \"LONG\"\n");
    const auto run = board.run("2026-12-23 10:00:00");
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    // Each line's columns, the @X codes left out.
    std::vector<std::size_t> widths;
    std::string text = testing::read_file(board.path + "/LONG");
    bool since_shown = false;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        since_shown |= line.find(std::string(77 - 15, 'T') + " since 12-23-26") != std::string::npos;
        std::size_t columns = 0;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line.compare(i, 2, "@X") == 0 && i + 4 <= line.size()) { i += 3; continue; }
            ++columns;
        }
        widths.push_back(columns);
        start = end + 2;
    }
    EXPECT_TRUE(since_shown) << text;
    ASSERT_FALSE(widths.empty());
    for (std::size_t i = 0; i < widths.size(); ++i) EXPECT_LE(widths[i], widths[0]) << "line " << i + 1 << "\n" << text;
#endif
}

TEST(PeriodsRun, ADamagedHistoryIsSetAsideAndANewOneStarts) {
#ifdef _WIN32
    GTEST_SKIP() << "libfaketime is a Linux library";
#else
    if (!testing::file_exists("/usr/bin/faketime")) GTEST_SKIP() << "needs Debian's faketime";
    struct Case {
        const char* what;
        std::size_t cut;       // bytes cut off the end
        std::size_t flip_at;   // from the end: a bit flipped there (0: none)
        const char* when;      // the run after the damage
        const char* reason;
    } cases[] = {
        {"cut short, found as the file is opened", 10, 0, "2026-12-24 10:00:00", "cut short"},
        // Found while the pass reads it: the first run of a day reads every
        // column, a later one the names and what its reports rank by.
        {"a flipped bit in the last column, the next day", 0, 3, "2026-12-24 10:00:00", "checksum does not match"},
        {"a flipped bit in the names, the same day", 0, 40 * 30 - 3, "2026-12-23 18:00:00", "names: checksum does not match"},
    };
    for (const Case& c : cases) {
        const Board board;
        ASSERT_EQ(board.run("2026-12-23 10:00:00").exit_status, 0);
        std::string damaged = testing::read_file(board.path + "/ZENTAL.HST");
        damaged.resize(damaged.size() - c.cut);
        if (c.flip_at > 0) damaged[damaged.size() - c.flip_at] ^= 0x10;
        testing::write_file(board.path + "/ZENTAL.HST", damaged);
        const auto run = board.run(c.when);
        ASSERT_EQ(run.exit_status, 0) << c.what << ": " << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << c.what << ": " << run.err;
        EXPECT_NE(run.err.find("renamed to"), std::string::npos) << c.what << ": " << run.err;
        EXPECT_EQ(testing::read_file(board.path + "/ZENTAL.HST.bad"), damaged) << c.what;
        // A new history, of the run's own day; the week counts from it.
        const std::string day = std::string(c.when).substr(8, 2);
        EXPECT_EQ(board.snapshot_dates(), (std::vector<history::CivilDate>{{2026, 12, std::stoi(day)}})) << c.what;
        EXPECT_EQ(board.json("week.json")["title"], "Top callers this week since 12-" + day + "-26") << c.what;
        EXPECT_TRUE(board.json("week.json")["rows"].empty()) << c.what;
    }
#endif
}

// A USERS file that holds no users when a day begins (the board writing it
// anew) is no snapshot: one of nobody would leave no one's past to count
// from, and the week would rank everyone's totals once the users are back.
TEST(PeriodsRun, AnEmptyUsersFileTakesNoSnapshot) {
#ifdef _WIN32
    GTEST_SKIP() << "libfaketime is a Linux library";
#else
    if (!testing::file_exists("/usr/bin/faketime")) GTEST_SKIP() << "needs Debian's faketime";
    const Board board;
    ASSERT_EQ(board.run("2026-12-23 10:00:00").exit_status, 0);
    set_times_on(board.users, 5, times_on(board.users, 5) + 7);
    const std::string users = testing::read_file(board.users);
    const std::string history_before = testing::read_file(board.path + "/ZENTAL.HST");
    testing::write_file(board.users, "");
    auto run = board.run("2026-12-24 09:00:00");
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.err.find("the USERS file holds no users; no snapshot taken"), std::string::npos) << run.err;
    EXPECT_EQ(testing::read_file(board.path + "/ZENTAL.HST"), history_before);

    // Back again, the day's first snapshot is taken, and the week still
    // counts from Wednesday's.
    testing::write_file(board.users, users);
    run = board.run("2026-12-24 10:00:00");
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(board.snapshot_dates(), (std::vector<history::CivilDate>{{2026, 12, 23}, {2026, 12, 24}}));
    EXPECT_EQ(rows_of(board.json("week.json")), (std::vector<std::vector<int>>{{5, 7, 999}}));
#endif
}

// A later run of the day reads what the week's start held from the base
// columns the day's first run kept of it, and checks them as it reads them.
TEST(PeriodsRun, ALaterRunReadsTheWeeksStartFromItsBaseColumnsAndChecksThem) {
#ifdef _WIN32
    GTEST_SKIP() << "libfaketime is a Linux library";
#else
    if (!testing::file_exists("/usr/bin/faketime")) GTEST_SKIP() << "needs Debian's faketime";
    const Board board;
    const int calls_5 = times_on(board.users, 5);
    ASSERT_EQ(board.run("2026-12-21 10:00:00").exit_status, 0);  // Monday: the week's start
    set_times_on(board.users, 5, calls_5 + 4);
    ASSERT_EQ(board.run("2026-12-23 10:00:00").exit_status, 0);
    std::string bytes = testing::read_file(board.path + "/ZENTAL.HST");
    const history::DecodeResult decoded =
        history::decode_history({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    ASSERT_TRUE(decoded.history) << decoded.reason;
    ASSERT_EQ(decoded.history->snapshots.size(), 2u);
    const history::SnapshotView& monday = decoded.history->snapshots[0];
    // Only what the reports over the week rank by.
    EXPECT_EQ(monday.bases, history::column_bit(history::Column::times_on));

    set_times_on(board.users, 5, calls_5 + 6);
    auto run = board.run("2026-12-23 18:00:00");
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(rows_of(board.json("week.json")), (std::vector<std::vector<int>>{{5, 6, 0}}));

    // Record 5's calls on Monday, changed in the base column alone.
    const auto at = static_cast<std::size_t>(monday.columns[1].data() - reinterpret_cast<const std::uint8_t*>(bytes.data()));
    bytes[at + 4 * 2] ^= 0x01;
    testing::write_file(board.path + "/ZENTAL.HST", bytes);
    run = board.run("2026-12-23 19:00:00");
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.err.find("snapshot 1 (12-21-26): times on: checksum does not match"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("renamed to"), std::string::npos) << run.err;
    EXPECT_TRUE(board.json("week.json")["rows"].empty());
#endif
}

TEST(PeriodsRun, AHistoryAnotherRunHoldsStopsTheRunBeforeAnythingIsWritten) {
#ifdef _WIN32
    GTEST_SKIP() << "libfaketime is a Linux library";
#else
    if (!testing::file_exists("/usr/bin/faketime")) GTEST_SKIP() << "needs Debian's faketime";
    const Board board;
    const platform::LockedOpen held = platform::open_locked_for_writing(board.path + "/ZENTAL.HST.LCK");
    ASSERT_EQ(held.refusal, platform::OpenRefusal::none);
    const auto run = board.run("2026-12-23 10:00:00");
    EXPECT_NE(run.out.find("Could not open history file."), std::string::npos) << run.out;
    // While it waits it speaks of the history, never of the bulletin.
    EXPECT_NE(run.out.find("Could not open history file.  Access denied."), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("BULLETIN"), std::string::npos) << run.out;
    EXPECT_FALSE(testing::file_exists(board.path + "/BLT1"));
    EXPECT_FALSE(testing::file_exists(board.path + "/week.json"));
    platform::close_checked(held.fd);
    EXPECT_EQ(board.run("2026-12-23 10:00:00").exit_status, 0);
    EXPECT_TRUE(testing::file_exists(board.path + "/week.json"));
#endif
}

TEST(PeriodsRun, AHistoryNeverTakesTheBoardsFilesOrAnOutput) {
    TempDir dir;
    const auto made = testing::run_program(ZENTAL_MKBOARD_BINARY, {"b", "--quiet", "--users", "20"}, dir.path);
    ASSERT_EQ(made.exit_status, 0) << made.err;
    const std::string board = dir / "b";
    const std::string users = testing::read_file(board + "/USERS");
    const std::string sample = testing::read_file(board + "/ZENTAL.RPT");
    // The reports file in use is OTHER.RPT; BLT2.RNK stands beside no file of the board's.
    for (const char* history : {"USERS", "BLT1", "ZENTAL.CFG", "PCBOARD.DAT", "BLT2", "TOPFILES.TPL", "OTHER.RPT",
                                "BLT2.RNK"}) {
        std::string reports = sample;
        const std::size_t at = reports.find("history = \"ZENTAL.HST\"");
        ASSERT_NE(at, std::string::npos);
        reports.replace(at, std::string("history = \"ZENTAL.HST\"").size(), "history = \"" + std::string(history) + "\"");
        testing::write_file(board + "/OTHER.RPT", reports);
        testing::set_dos_line(board + "/ZENTAL.CFG", 74, "OTHER.RPT");
        const auto run = testing::run_zental({}, board);
        if (std::string(history) == "BLT2.RNK") {
            // Its own files (BLT2.RNK.RNK, ...) are no one else's.
            EXPECT_EQ(run.exit_status, 0) << run.err;
            continue;
        }
        EXPECT_NE(run.out.find("Error in reports file."), std::string::npos) << history << ": " << run.out;
        EXPECT_NE(run.err.find("would write over the board's files, the bulletin or a report's"), std::string::npos)
            << history << ": " << run.err;
        EXPECT_EQ(testing::read_file(board + "/USERS"), users) << history;
        EXPECT_FALSE(testing::file_exists(board + "/BLT1")) << history;
    }
    // Nor its rankings an output.
    testing::write_file(board + "/OTHER.RPT", "history = \"X.HST\"\n[[report]]\ntitle = \"T\"\nrank_by = \"times_on\"\n"
                                              "output = \"X.HST.RNK\"\n");
    const auto run = testing::run_zental({}, board);
    EXPECT_NE(run.err.find("history \"X.HST\" would write over"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace zental
