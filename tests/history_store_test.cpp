/*
 * Checks how a stored history and its rankings are read, judged, planned for a day and written
 * back. Small encoded files are put in a temporary folder, sometimes damaged first, and the result
 * is judged by the view, the warnings and what is left on disk. A run reads first, then checks the
 * sections, plans from what was read, and releases the old history before writing the new one. A
 * missing or empty file is a normal start, while a damaged one is set aside with a warning.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "history_names.h"
#include "run/history_store.h"
#include "test_support.h"

namespace zental {
namespace {

using history::CivilDate;
using history::Snapshot;
using history::UserCounters;
using history::testing::name_of;
using testing::TempDir;

// Only the first user's calls vary. The second has the same counters in every snapshot, so she
// shows no activity between any two.
Snapshot snapshot(CivilDate date, int calls) {
    return Snapshot{{date, 0, 5, 0}, {UserCounters{name_of("SYSOP"), {static_cast<std::uint16_t>(calls), 0, 0, 0, 0}},
                                      UserCounters{name_of("ANN LEE"), {3, 1, 1, 100, 200}}}};
}

// Built from a range and not from a C string, so zero bytes inside the encoded data are kept.
std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Oldest first. 12-21 is a Monday and 12-24 the Thursday of the same week, which the planning test
// relies on.
std::string good_history() {
    return as_text(history::encode_history({snapshot({2026, 12, 21}, 5), snapshot({2026, 12, 24}, 9)}));
}

std::string good_rankings() {
    return as_text(history::encode_rankings({{"Top callers this week", {name_of("ANN LEE")}}}));
}

// As a run meets it: the layout read, then every section checked.
StoredHistory read_and_check(const std::string& path) {
    // Not const, because the check may still drop the view and add a warning when a section turns
    // out damaged.
    StoredHistory stored = read_history(path);
    check_history(stored, {});
    return stored;
}

TEST(HistoryStore, ReadsAHistoryAndItsRankings) {
    TempDir dir;
    const std::string path = dir / "ZENTAL.HST";
    // No file at all is the state before the first run, so it gives no view and no warning either.
    const StoredHistory none = read_history(path);
    EXPECT_FALSE(none.view);
    EXPECT_TRUE(none.rankings.empty());
    EXPECT_TRUE(none.warnings.empty());

    // An empty file is one a lock made before anything was written.
    testing::write_file(path, "");
    EXPECT_FALSE(read_history(path).view);
    EXPECT_TRUE(read_history(path).warnings.empty());
    EXPECT_FALSE(testing::file_exists(damaged_path(path)));

    testing::write_file(path, good_history());
    testing::write_file(rankings_path(path), good_rankings());
    const StoredHistory stored = read_history(path);
    ASSERT_TRUE(stored.view);
    // Reading the layout alone is enough to know the dates; the sections have not been checked
    // here.
    EXPECT_EQ(history::snapshot_dates(*stored.view), (std::vector<CivilDate>{{2026, 12, 21}, {2026, 12, 24}}));
    ASSERT_EQ(stored.rankings.size(), 1u);
    EXPECT_EQ(stored.rankings[0].report, "Top callers this week");
    EXPECT_TRUE(stored.warnings.empty());
}

TEST(HistoryStore, SetsADamagedFileAsideAndStartsANewOne) {
    struct Case {
        const char* what;
        // Takes a copy of the sound bytes and returns them harmed, so every case starts from the
        // same good history.
        std::function<std::string(std::string)> damage;
        const char* reason;
    } cases[] = {
        {"another program's file", [](std::string b) { b[0] = 'M'; return b; }, "not a zental history file"},
        {"cut short", [](std::string b) { return b.substr(0, b.size() - 3); }, "cut short"},
        {"a flipped bit", [](std::string b) { b[b.size() - 30] ^= 0x20; return b; }, "checksum does not match"},
        {"a newer version", [](std::string b) { b[8] = 9; return b; }, "version 9"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir / "ZENTAL.HST";
        // An older damaged file is already there and must give way, or the rename would fail on
        // the second damaged history.
        testing::write_file(damaged_path(path), "set aside before");
        const std::string damaged = c.damage(good_history());
        testing::write_file(path, damaged);
        const StoredHistory stored = read_and_check(path);
        EXPECT_FALSE(stored.view) << c.what;
        // Exactly one warning, though both the reading and the check have had a chance to
        // complain.
        ASSERT_EQ(stored.warnings.size(), 1u) << c.what;
        EXPECT_NE(stored.warnings[0].find(c.reason), std::string::npos) << stored.warnings[0];
        EXPECT_NE(stored.warnings[0].find("renamed to " + damaged_path(path) + ", a new one starts"), std::string::npos)
            << stored.warnings[0];
        EXPECT_FALSE(testing::file_exists(path)) << c.what;
        // Set aside byte for byte, so what can be saved from it still can be.
        EXPECT_EQ(testing::read_file(damaged_path(path)), damaged) << c.what;
    }
    // The rankings alike.
    TempDir dir;
    const std::string path = dir / "ZENTAL.HST";
    testing::write_file(path, good_history());
    // Only the rankings are cut. The history beside them is sound and must still be used, as each
    // file is judged by itself.
    testing::write_file(rankings_path(path), good_rankings().substr(0, 40));
    const StoredHistory stored = read_history(path);
    EXPECT_TRUE(stored.view);
    EXPECT_TRUE(stored.rankings.empty());
    ASSERT_EQ(stored.warnings.size(), 1u);
    EXPECT_NE(stored.warnings[0].find("rankings"), std::string::npos) << stored.warnings[0];
    EXPECT_TRUE(testing::file_exists(damaged_path(rankings_path(path))));
}

// Left as it is, and no new history put in its place, which would move it
// aside as the spare to write over: what cannot be read, and a damaged
// history that cannot be set aside.
TEST(HistoryStore, WhatCannotBeReadOrSetAsideIsLeftAlone) {
    struct Case {
        const char* what;
        const char* folder;  // made at this name beside, with a file in it
        bool damaged;        // else no file at the path
        const char* reason;
    } cases[] = {
        {"a folder in its place", "ZENTAL.HST", false, ""},
        {"a folder in the place of .bad", "ZENTAL.HST.bad", true, "cannot rename it to "},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir / "ZENTAL.HST";
        std::filesystem::create_directories(dir / c.folder);
        const std::string folder = dir / c.folder;
        // A file inside keeps the folder from being empty, since an empty one might be replaced by
        // a rename on some systems.
        testing::write_file(folder + "/NOTES", "the sysop's");
        const std::string damaged = good_history().substr(0, 100);
        if (c.damaged) testing::write_file(path, damaged);
        const StoredHistory stored = read_history(path);
        EXPECT_FALSE(stored.view) << c.what;
        ASSERT_EQ(stored.warnings.size(), 1u) << c.what;
        EXPECT_NE(stored.warnings[0].find(std::string(c.reason)), std::string::npos) << stored.warnings[0];
        EXPECT_NE(stored.warnings[0].find("left as it is"), std::string::npos) << stored.warnings[0];
        EXPECT_TRUE(std::filesystem::is_directory(folder)) << c.what;
        if (c.damaged) {
            EXPECT_EQ(testing::read_file(path), damaged) << c.what;
        }
        // There is no view here, just as when no file exists, yet the plan must differ: a missing
        // file allows a first snapshot, while one left in place forbids writing.
        EXPECT_FALSE(plan_history(stored, {2026, 12, 25}, history::FirstDayOfWeek::monday).write_snapshot) << c.what;
    }
}

TEST(HistoryStore, PlansTheDayAndWritesTheNewSnapshotAfterThoseKept) {
    TempDir dir;
    const std::string path = dir / "ZENTAL.HST";
    testing::write_file(path, good_history());
    StoredHistory stored = read_history(path);
    ASSERT_TRUE(stored.view);

    // The day already has its snapshot, so a second run does nothing and has nothing to warn of.
    const HistoryPlan same_day = plan_history(stored, {2026, 12, 24}, history::FirstDayOfWeek::monday);
    EXPECT_FALSE(same_day.write_snapshot);
    EXPECT_TRUE(same_day.warning.empty());
    // A clock set back would put the dates out of order, so nothing is written and the warning
    // names both days.
    const HistoryPlan back = plan_history(stored, {2026, 12, 20}, history::FirstDayOfWeek::monday);
    EXPECT_FALSE(back.write_snapshot);
    EXPECT_NE(back.warning.find("today (12-20-26) is before its newest snapshot (12-24-26); kept as it is"),
              std::string::npos)
        << back.warning;

    const HistoryPlan next = plan_history(stored, {2026, 12, 25}, history::FirstDayOfWeek::monday);
    ASSERT_TRUE(next.write_snapshot);
    // The indexes count into the snapshots that were read. Number 0 is also the earliest one of
    // its month and year, so this single snapshot serves all three periods.
    EXPECT_EQ(next.keep, (std::vector<std::size_t>{0}));  // 12-21 starts the week; 12-24 goes
    // The pass gathers the new snapshot and the kept ones matched to it;
    // here made by hand: the sysop called since the week began.
    history::NewestColumns newest;
    newest.taken = {{2026, 12, 25}, 0, 5, 0};
    // Two users, whose records are numbered from 1 and not from 0.
    history::resize_columns(newest, 2);
    const history::Counters sysop_now{12, 0, 0, 0, 0};
    const history::Counters ann{3, 1, 1, 100, 200};
    history::set_record(newest, 1, history::name_hash(name_of("SYSOP")), sysop_now);
    history::set_record(newest, 2, history::name_hash(name_of("ANN LEE")), ann);
    history::OlderEntries week;
    week.taken = stored.view->snapshots[0].taken;
    // Pairs the counters of 12-21, with 5 calls, with those of now, with 12. The old ones come
    // from the stored view, so this must happen before it is released.
    history::add_entry(week, 1, history::counters_then(*stored.view, 0, 1), sysop_now);
    // The same counters then and now, which the count of entries below relies on.
    history::add_entry(week, 2, ann, ann);
    // Everything needed from the old view is in the week's entries by now; the view must not be
    // used after this.
    release_history(stored);
    // Starts at a value no time can have, so the check below proves that the write filled it in.
    std::int64_t sync = -1;
    // An empty message means success; a failure is told in words.
    EXPECT_EQ(write_history(path, {week}, newest, &sync), "");
    EXPECT_GE(sync, 0);
    StoredHistory again = read_history(path);
    ASSERT_TRUE(again.view);
    EXPECT_TRUE(check_history(again, {}));
    EXPECT_EQ(history::snapshot_dates(*again.view), (std::vector<CivilDate>{{2026, 12, 21}, {2026, 12, 25}}));
    // The old 5 calls come back although the newest snapshot holds 12 for the same user.
    EXPECT_EQ(history::counters_then(*again.view, 0, 1), (history::Counters{5, 0, 0, 0, 0}));
    // A user without an entry had the same counters then as in the newest snapshot, so they are
    // read from there.
    EXPECT_EQ(history::counters_then(*again.view, 0, 2), ann);
    EXPECT_EQ(again.view->snapshots[0].count, 1u) << "ANN LEE did nothing: no entry";

    // The first history of all.
    const std::string fresh = dir / "NEW.HST";
    const StoredHistory empty = read_history(fresh);
    // With no file and no warning the plan asks for a snapshot, there being no earlier date to
    // compare with.
    const HistoryPlan first = plan_history(empty, {2026, 12, 25}, history::FirstDayOfWeek::sunday);
    ASSERT_TRUE(first.write_snapshot);
    // This form takes whole snapshots and does the matching of users itself, unlike the one above.
    EXPECT_EQ(write_history(fresh, {snapshot({2026, 12, 25}, 1)}), "");
    ASSERT_TRUE(read_and_check(fresh).view);

    // Given the history's path, not that of the rankings; reading the same path finds them again.
    EXPECT_EQ(write_rankings(path, {{"r", {name_of("ANN LEE")}}}), "");
    EXPECT_EQ(read_history(path).rankings.size(), 1u);
    const std::string message = write_rankings(dir / "no/such/folder/X.HST", {});
    EXPECT_NE(message.find("cannot create"), std::string::npos) << message;
}

}  // namespace
}  // namespace zental
