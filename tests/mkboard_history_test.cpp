// zental-mkboard --history: a sample history that zental can rank periods from.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "history/periods.h"
#include "platform/clock.h"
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
    const platform::LocalDateTime clock = platform::local_date_time_now();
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
    EXPECT_LT(view.snapshots.front().record_count, now.size());
    for (std::size_t k = 0; k < view.snapshots.size(); ++k) {
        int active = 0;
        for (std::int32_t record = 1; record <= static_cast<std::int32_t>(view.snapshots[k].record_count); ++record) {
            const history::UserCounters then = *history::user_at(view, k, record);
            const history::UserCounters& user = now[static_cast<std::size_t>(record - 1)];
            ASSERT_EQ(then.name, user.name) << k << " " << record;
            ASSERT_LE(then.counters.times_on, user.counters.times_on);
            ASSERT_LE(then.counters.files_uploaded, user.counters.files_uploaded);
            ASSERT_LE(then.counters.files_downloaded, user.counters.files_downloaded);
            ASSERT_LE(then.counters.bytes_uploaded, user.counters.bytes_uploaded);
            ASSERT_LE(then.counters.bytes_downloaded, user.counters.bytes_downloaded);
            if (history::counters_since(user.counters, then.counters).times_on > 0) ++active;
        }
        EXPECT_GT(active, 20) << "snapshot " << k;
    }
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
    const testing::RunResult forced = mkboard({dir.path, "--users", "20", "--history", "3", "--force"}, dir.path);
    EXPECT_EQ(forced.exit_status, 0) << forced.err;
    EXPECT_NE(testing::read_file(dir / "ZENTAL.HST"), "the sysop's own");
}

}  // namespace
}  // namespace zental
