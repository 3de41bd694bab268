/*
 * These tests drive the period arithmetic the way a report would: snapshots of user counters go
 * through encode_history and decode_history, and the resulting view is asked what a user's
 * counters were at a chosen snapshot. counters_then supplies that old value, or none, and
 * counters_since turns it and the current counters into the period's activity. Separate tests
 * cover 64-bit values, the sort key for users who uploaded nothing, and baseline_of_period, which
 * picks the snapshot a day, week, month or year counts from.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "history/periods.h"
#include "history_names.h"

namespace zental::history {
namespace {

using testing::name_of;

// The counters run calls, files uploaded, files downloaded, bytes uploaded, bytes downloaded; the
// tables below rely on this order.
UserCounters user(const std::string& name, Counters counters) { return UserCounters{name_of(name), counters}; }

// A week's start (Monday 12-21) and today's first run (Friday 12-25). The
// board packed its USERS file on 12-23: "GUS GONE" (record 3) was deleted,
// and everyone after him moved up one record.
std::vector<Snapshot> week() {
    const CivilTime monday{{2026, 12, 21}, 0, 1, 0};
    const CivilTime friday{{2026, 12, 25}, 0, 1, 0};
    // A user's place in the list is the record number, counted from 1, so inserting or reordering
    // users here changes the record numbers the cases below use. Snapshots go oldest first.
    return {
        Snapshot{monday,
                 {user("SYSOP", {500, 10, 10, 1000, 1000}), user("ANN LEE", {10, 2, 3, 5000, 700}),
                  user("GUS GONE", {50, 5, 5, 90000, 90000}), user("BOB RAY", {20, 0, 4, 0, 8000}),
                  user("CY DOE", {7, 1, 1, 300, 300}), user("OLD NAME", {30, 3, 3, 3000, 3000}),
                  user("LEFT OUT", {40, 4, 4, 4000, 4000})}},
        Snapshot{friday,
                 {user("SYSOP", {510, 10, 10, 1000, 1000}), user("ANN LEE", {12, 2, 3, 5000, 900}),
                  user("BOB RAY", {25, 1, 6, 100, 9000}), user("CY DOE", {7, 1, 1, 300, 300}),
                  user("OLD NAME", {31, 3, 3, 3000, 3000}), user("LEFT OUT", {41, 4, 4, 4000, 4000})}},
    };
}

// A user is matched by name, not by record alone. BOB RAY is at record 3 now, where Monday's
// snapshot holds GUS GONE, so his own Monday counters from record 4 are used: 25 - 20 = 5 calls
// and 9000 - 8000 = 1000 bytes. A counter now below its old value was reset and counts from zero,
// each on its own: 200 bytes against 5000 gives 200, while files going from 2 to 5 still give 3.
TEST(PeriodArithmetic, CountsWhatEachUserDidSinceThePeriodBegan) {
    const std::vector<std::uint8_t> bytes = encode_history(week());
    const DecodeResult decoded = decode_history(bytes);
    // The assertion ends the test here on a failed decode, before the empty result would be
    // dereferenced.
    ASSERT_TRUE(decoded.history) << decoded.reason;
    const HistoryView& history = *decoded.history;
    constexpr std::size_t monday = 0;
    constexpr std::size_t friday = 1;
    struct Case {
        const char* what;
        std::size_t since;  // snapshot index
        // The record the user holds now, which after a pack can differ from the one in the
        // snapshot.
        std::int32_t record;
        UserCounters now;
        Counters expected;
    } cases[] = {
        {"the same record and name", monday, 2, user("ANN LEE", {15, 4, 5, 8000, 1000}), {5, 2, 2, 3000, 300}},
        {"the same, from the newest snapshot", friday, 2, user("ANN LEE", {15, 4, 5, 8000, 1000}), {3, 2, 2, 3000, 100}},
        {"nothing done: all zero", monday, 1, user("SYSOP", {500, 10, 10, 1000, 1000}), {0, 0, 0, 0, 0}},
        {"moved by the pack: found by name", monday, 3, user("BOB RAY", {25, 1, 6, 100, 9000}), {5, 1, 2, 100, 1000}},
        {"moved by the pack, seen in the newest at its new record", friday, 3, user("BOB RAY", {26, 1, 6, 100, 9500}),
         {1, 0, 0, 0, 500}},
        {"moved by the pack, nothing done", monday, 4, user("CY DOE", {7, 1, 1, 300, 300}), {0, 0, 0, 0, 0}},
        {"the deleted user's record now holds another: no mix", monday, 3, user("BOB RAY", {20, 0, 4, 0, 8000}),
         {0, 0, 0, 0, 0}},
        {"calls reset by the sysop count from the reset", monday, 2, user("ANN LEE", {3, 2, 3, 5000, 700}),
         {3, 0, 0, 0, 0}},
        {"every counter reset", monday, 3, user("BOB RAY", {1, 0, 0, 0, 50}), {1, 0, 0, 0, 50}},
        {"bytes reset, files grew", monday, 2, user("ANN LEE", {10, 5, 3, 200, 700}), {0, 3, 0, 200, 0}},
        {"a user new since: from zero", monday, 7, user("DEE NEW", {4, 1, 2, 600, 60}), {4, 1, 2, 600, 60}},
        {"new since the newest snapshot: from zero", friday, 7, user("DEE NEW", {4, 1, 2, 600, 60}), {4, 1, 2, 600, 60}},
        {"a new user at a record the pack freed", monday, 6, user("EVE FOX", {2, 0, 1, 0, 10}), {2, 0, 1, 0, 10}},
        {"a renamed user has no name to be known by: from zero", monday, 5,
         user("NEW NAME", {32, 3, 3, 3000, 3100}), {32, 3, 3, 3000, 3100}},
        {"a user the reports leave out is counted all the same", monday, 6,
         user("LEFT OUT", {45, 4, 4, 4000, 4500}), {5, 0, 0, 0, 500}},
        {"a name padded with NUL bytes is the same name", monday, 2,
         UserCounters{[] { UserName n{}; std::memcpy(n.data(), "ANN LEE", 7); return n; }(), {11, 2, 3, 5000, 700}},
         {1, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // An empty result means the name is not in that snapshot, and counters_since then returns
        // the current counters whole.
        const std::optional<Counters> then = counters_then(history, c.since, c.record, c.now.name);
        EXPECT_EQ(counters_since(c.now.counters, then), c.expected) << c.what;
    }
}

TEST(PeriodArithmetic, CountersLargerThanThirtyTwoBits) {
    // The operand is widened before the shift, since shifting a 32-bit int by 32 is undefined.
    const Counters then{1, 0, 0, std::int64_t{5} << 32, 0};
    const Counters now{65535, 65535, 0, (std::int64_t{5} << 32) + 7, INT64_MAX};
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(counters_since(now, then), (Counters{65534, 65535, 0, 7, INT64_MAX}));
}

// With nothing uploaded in the period the key is the bytes downloaded, 9000 in the first case; a
// single uploaded byte makes it 0.
TEST(PeriodArithmetic, ZeroByteUploadersAreThoseWhoUploadedNothingInThePeriod) {
    struct Case {
        Counters over_period;
        std::int64_t key;
    } cases[] = {
        {{3, 0, 2, 0, 9000}, 9000},    // uploaded before the period, not in it
        {{3, 1, 2, 1, 9000}, 0},       // uploaded a byte in it
        {{0, 0, 0, 0, 0}, 0},
        {{1, 0, 0, 0, 0}, 0},          // called, moved nothing
    };
    for (const Case& c : cases) EXPECT_EQ(zero_byte_key(c.over_period), c.key);
}

// Today's snapshot serves the day exactly, so no date is reported. The week began on 12-21 or
// 12-20, the month and year earlier still, all before the first snapshot; they fall back to index
// 0 and report 12-23.
TEST(PeriodArithmetic, APeriodSaysSinceWhenItCountsWhenItsStartHasNoSnapshot) {
    // The first run was on Wednesday 12-23; today is Friday 12-25.
    const std::vector<std::uint8_t> bytes =
        encode_history({Snapshot{{{2026, 12, 23}, 9, 0, 0}, {}}, Snapshot{{{2026, 12, 25}, 0, 1, 0}, {}}});
    const DecodeResult decoded = decode_history(bytes);
    ASSERT_TRUE(decoded.history) << decoded.reason;
    const CivilDate today{2026, 12, 25};
    struct Case {
        Period period;
        FirstDayOfWeek first;
        std::optional<std::size_t> snapshot;
        std::optional<CivilDate> since;
    } cases[] = {
        {Period::day, FirstDayOfWeek::monday, 1, std::nullopt},
        {Period::week, FirstDayOfWeek::monday, 0, CivilDate{2026, 12, 23}},
        {Period::week, FirstDayOfWeek::sunday, 0, CivilDate{2026, 12, 23}},
        {Period::month, FirstDayOfWeek::monday, 0, CivilDate{2026, 12, 23}},
        {Period::year, FirstDayOfWeek::monday, 0, CivilDate{2026, 12, 23}},
    };
    for (const Case& c : cases) {
        const PeriodBaseline baseline = baseline_of_period(&*decoded.history, c.period, today, c.first);
        EXPECT_EQ(baseline.snapshot, c.snapshot) << static_cast<int>(c.period);
        EXPECT_EQ(baseline.since, c.since) << static_cast<int>(c.period);
    }
    // On 12-23 itself the day counts from that day's snapshot: nothing to say.
    const PeriodBaseline on_the_day = baseline_of_period(&*decoded.history, Period::day, {2026, 12, 23}, FirstDayOfWeek::monday);
    EXPECT_EQ(on_the_day.snapshot, 0u);
    EXPECT_FALSE(on_the_day.since);
    // The next day's first run counts its day from the snapshot it takes,
    // and so does the very first run of all, on a Friday, its week.
    const PeriodBaseline next_day = baseline_of_period(&*decoded.history, Period::day, {2026, 12, 26}, FirstDayOfWeek::monday);
    // The newest snapshot, from 12-25, is not used for 12-26, as that would count the previous
    // day's activity too.
    EXPECT_FALSE(next_day.snapshot);
    EXPECT_FALSE(next_day.since);
    const PeriodBaseline first_week = baseline_of_period(nullptr, Period::week, today, FirstDayOfWeek::monday);
    EXPECT_FALSE(first_week.snapshot);
    // A null history stands for no earlier run. The week began on Monday 12-21 but counting starts
    // today, so the date is reported.
    EXPECT_EQ(first_week.since, today);
}

}  // namespace
}  // namespace zental::history
