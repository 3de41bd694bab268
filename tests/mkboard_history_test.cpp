// zental-mkboard --history: a sample history that zental can rank periods from.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "history/periods.h"
#include "platform/process.h"
#include "users/user_counters.h"
#include "users/users_file.h"
#include "test_support.h"

namespace zental {
namespace {

using testing::TempDir;

testing::RunResult mkboard(const std::vector<std::string>& args, const std::string& cwd) {
    return testing::run_program(ZENTAL_MKBOARD_BINARY, args, cwd);
}

std::vector<history::UserCounters> users_now(const std::string& path) {
    const std::string bytes = testing::read_file(path);
    std::vector<history::UserCounters> users;
    for (std::size_t at = 0; at + user_record_size <= bytes.size(); at += user_record_size)
        users.push_back(user_counters(user_record_from(reinterpret_cast<const std::uint8_t*>(bytes.data() + at))));
    return users;
}

TEST(SampleHistory, HoldsTheSnapshotsOfDailyRunsWithActivityBetween) {
    TempDir dir;
    const testing::RunResult made = mkboard({dir.path, "--users", "2000", "--history", "45"}, dir.path);
    ASSERT_EQ(made.exit_status, 0) << made.err;
    EXPECT_NE(made.out.find("ZENTAL.HST"), std::string::npos);
    const std::string bytes = testing::read_file(dir / "ZENTAL.HST");
    const history::DecodeResult decoded =
        history::decode_history({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    ASSERT_TRUE(decoded.history) << decoded.reason;
    const history::HistoryView& view = *decoded.history;

    // Runs every day up to yesterday: the newest is yesterday's, and those
    // kept start the week, month and year that hold it.
    const platform::LocalTime clock = platform::local_time(platform::wall_clock_seconds());
    const history::CivilDate today{clock.year, clock.month, clock.day};
    const std::vector<history::CivilDate> dates = history::snapshot_dates(view);
    ASSERT_GE(dates.size(), 1u);
    ASSERT_LE(dates.size(), 4u);
    EXPECT_EQ(history::days_from_civil(dates.back()), history::days_from_civil(today) - 1);
    EXPECT_GE(history::days_from_civil(dates.front()), history::days_from_civil(today) - 45);
    const history::CivilDate yesterday = dates.back();
    for (const history::Period period : {history::Period::week, history::Period::month}) {
        const history::CivilDate start = *history::period_start(yesterday, period, history::FirstDayOfWeek::monday);
        const std::optional<std::size_t> first = history::baseline_for(dates, start);
        ASSERT_TRUE(first);
        // The first snapshot of the period, on its start unless the 45 days began later.
        if (history::days_from_civil(start) >= history::days_from_civil(today) - 45) {
            EXPECT_EQ(dates[*first], start);
        }
    }

    // Every counter then at most what USERS holds now; the names as USERS
    // has them; users new within the days missing from the oldest; and
    // activity to rank in every snapshot.
    const std::vector<history::UserCounters> now = users_now(dir / "USERS");
    ASSERT_EQ(now.size(), 2000u);
    const std::uint32_t records = history::newest_of(view).count;
    EXPECT_LE(records, now.size());
    for (std::uint32_t record = 1; record <= records; ++record)
        ASSERT_EQ(history::newest_name(view, record), history::name_hash(now[record - 1].name)) << record;
    for (std::size_t k = 0; k < view.snapshots.size(); ++k) {
        int active = 0;
        std::uint32_t missing = 0;
        for (std::uint32_t record = 1; record <= records; ++record) {
            const std::optional<history::Counters> then = history::counters_then(view, k, record);
            if (!then) {
                ++missing;
                continue;
            }
            const history::UserCounters& user = now[record - 1];
            ASSERT_LE(then->times_on, user.counters.times_on);
            ASSERT_LE(then->files_uploaded, user.counters.files_uploaded);
            ASSERT_LE(then->files_downloaded, user.counters.files_downloaded);
            ASSERT_LE(then->bytes_uploaded, user.counters.bytes_uploaded);
            ASSERT_LE(then->bytes_downloaded, user.counters.bytes_downloaded);
            if (history::counters_since(user.counters, then).times_on > 0) ++active;
        }
        EXPECT_GT(active, 20) << "snapshot " << k;
        if (k == 0) {
            EXPECT_GT(missing, 0u) << "users new within the days are missing from the oldest";
        }
    }
}

// The clock set by libfaketime, which reaches zental-mkboard (linked
// dynamically); the days are local days of TZ, daylight saving or not.
TEST(SampleHistory, TakesItsDaysFromTheLocalClock) {
#ifdef _WIN32
    GTEST_SKIP() << "libfaketime is a Linux library";
#else
    if (!testing::file_exists("/usr/bin/faketime")) GTEST_SKIP() << "needs Debian's faketime";
    struct Case {
        const char* zone;
        const char* now;  // local time
        const char* days;
        std::vector<history::CivilDate> dates;
    } cases[] = {
        // Just after midnight on the Monday after New York sprang forward:
        // the runs of 02-27 to 03-08 kept the year's first, March's, the
        // week's (Monday 03-02) and Sunday's.
        {"America/New_York", "2026-03-09 00:30:00", "10", {{2026, 2, 27}, {2026, 3, 1}, {2026, 3, 2}, {2026, 3, 8}}},
        // New Year's morning in a Sydney summer: the last run was Thursday.
        {"Australia/Sydney", "2027-01-01 00:10:00", "5", {{2026, 12, 27}, {2026, 12, 28}, {2026, 12, 31}}},
        // The Monday after Berlin fell back: the week's first run was Friday's.
        {"Europe/Berlin", "2026-10-26 00:30:00", "3", {{2026, 10, 23}, {2026, 10, 25}}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const testing::RunResult made =
            testing::run_program("/usr/bin/faketime", {c.now, ZENTAL_MKBOARD_BINARY, dir.path, "--users", "50", "--history", c.days},
                                 // libfaketime comes before the sanitizers' runtime in their builds.
                                 dir.path, {{"TZ", c.zone}, {"ASAN_OPTIONS", "verify_asan_link_order=0"}});
        ASSERT_EQ(made.exit_status, 0) << c.zone << ": " << made.err;
        const std::string bytes = testing::read_file(dir / "ZENTAL.HST");
        const history::DecodeResult decoded =
            history::decode_history({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        ASSERT_TRUE(decoded.history) << decoded.reason;
        EXPECT_EQ(history::snapshot_dates(*decoded.history), c.dates) << c.zone;
    }
#endif
}

TEST(SampleHistory, RefusesBadDaysAndKeepsAHistoryWithoutForce) {
    TempDir dir;
    for (const char* days : {"0", "3661", "x", ""}) {
        const testing::RunResult result = mkboard({dir / "bad", "--history", days}, dir.path);
        EXPECT_EQ(result.exit_status, 2) << days;
        EXPECT_NE(result.err.find("--history"), std::string::npos) << days << ": " << result.err;
    }
    testing::write_file(dir / "ZENTAL.HST", "the sysop's own");
    const testing::RunResult kept = mkboard({dir.path, "--users", "20", "--history", "3"}, dir.path);
    EXPECT_EQ(kept.exit_status, 1);
    EXPECT_NE(kept.err.find("ZENTAL.HST already exists"), std::string::npos) << kept.err;
    EXPECT_EQ(testing::read_file(dir / "ZENTAL.HST"), "the sysop's own");
    EXPECT_FALSE(testing::file_exists(dir / "USERS")) << "refused before anything is written";
    const testing::RunResult forced = mkboard({dir.path, "--users", "20", "--history", "3", "--force"}, dir.path);
    EXPECT_EQ(forced.exit_status, 0) << forced.err;
    EXPECT_NE(testing::read_file(dir / "ZENTAL.HST"), "the sysop's own");
}

}  // namespace
}  // namespace zental
