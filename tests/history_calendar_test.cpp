/*
 * Checks the calendar arithmetic behind the history snapshots with fixed tables of dates and one
 * long walk through consecutive days. The tests build on one another: day numbers and weekdays
 * first, then date validity, the start of a period, the snapshot a period counts from, and finally
 * the daily plan of what to take and keep. Today's date is always passed in as a value, so results
 * don't depend on the machine's clock. Two small helpers build dates and print them in failure
 * messages.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "history/calendar.h"

namespace zental::history {
namespace {

// Does no checking, which the validity test relies on to build impossible dates such as month 13
// or day 0.
CivilDate date(int year, int month, int day) { return CivilDate{year, month, day}; }

// Used for failure messages only. Month and day get no leading zeros, so March 1, 2024 prints as
// 2024-3-1.
std::string text(const CivilDate& d) {
    return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day);
}

// Day 0 is January 1, 1970, a Thursday (4). Dates before it have negative numbers, and their
// weekday must still come out within 0 to 6: December 31, 1969 is day -1 and a Wednesday (3).
TEST(Calendar, DaysAndDatesAgreeAcrossCenturiesAndLeapDays) {
    struct Case {
        CivilDate date;
        std::int64_t days;
        int weekday;  // 0 = Sunday
    } cases[] = {
        {date(1970, 1, 1), 0, 4},       {date(1969, 12, 31), -1, 3},  {date(2000, 2, 29), 11016, 2},
        {date(2000, 3, 1), 11017, 3},   {date(1900, 3, 1), -25508, 4}, {date(2024, 12, 30), 20087, 1},
        {date(2026, 12, 25), 20812, 5}, {date(1600, 1, 1), -135140, 6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(days_from_civil(c.date), c.days) << text(c.date);
        EXPECT_EQ(civil_from_days(c.days), c.date) << c.days;
        EXPECT_EQ(weekday(c.date), c.weekday) << text(c.date);
    }
    // Every day of four centuries, one after the other.
    CivilDate previous = date(1899, 12, 31);
    // The range holds 1900, 2100 and 2200, which have no leap day, and 2000, which has one. The
    // checks are ASSERTs so that one wrong rule stops the walk at its first bad day instead of
    // reporting thousands.
    for (std::int64_t day = days_from_civil(date(1900, 1, 1)); day <= days_from_civil(date(2300, 1, 1)); ++day) {
        const CivilDate d = civil_from_days(day);
        ASSERT_TRUE(is_valid_date(d)) << day;
        ASSERT_LT(previous, d);
        // Together with the validity and ordering checks, this lets a day number move only to the
        // next day of the month or to a first of a month.
        ASSERT_TRUE(d.day == previous.day + 1 || d.day == 1) << text(d);
        ASSERT_EQ(days_from_civil(d), day);
        previous = d;
    }
}

// February 29 needs a year divisible by 4, and a century year must also be divisible by 400: 2000
// passes, 1900 fails.
TEST(Calendar, ValidDates) {
    EXPECT_TRUE(is_valid_date(date(2024, 2, 29)));
    EXPECT_FALSE(is_valid_date(date(2026, 2, 29)));
    EXPECT_FALSE(is_valid_date(date(1900, 2, 29)));
    EXPECT_TRUE(is_valid_date(date(2000, 2, 29)));
    EXPECT_FALSE(is_valid_date(date(2026, 4, 31)));
    EXPECT_FALSE(is_valid_date(date(2026, 13, 1)));
    EXPECT_FALSE(is_valid_date(date(2026, 0, 1)));
    EXPECT_FALSE(is_valid_date(date(2026, 1, 0)));
}

// A week's start is found by going back to the chosen first day. From Friday, December 25, 2026
// that is four days to Monday the 21st, or five to Sunday the 20th. A Sunday is the extreme case:
// six days back for Monday weeks, none for Sunday weeks.
TEST(Calendar, PeriodStartsForBothFirstDaysOfTheWeek) {
    constexpr auto monday = FirstDayOfWeek::monday;
    constexpr auto sunday = FirstDayOfWeek::sunday;
    struct Case {
        const char* what;
        CivilDate today;
        Period period;
        FirstDayOfWeek first;
        CivilDate start;
    } cases[] = {
        {"a day starts on itself", date(2026, 12, 25), Period::day, monday, date(2026, 12, 25)},
        {"Friday, weeks from Monday", date(2026, 12, 25), Period::week, monday, date(2026, 12, 21)},
        {"Friday, weeks from Sunday", date(2026, 12, 25), Period::week, sunday, date(2026, 12, 20)},
        {"a Monday starts its own week", date(2026, 12, 21), Period::week, monday, date(2026, 12, 21)},
        {"a Monday, weeks from Sunday", date(2026, 12, 21), Period::week, sunday, date(2026, 12, 20)},
        {"a Sunday, weeks from Monday", date(2026, 12, 27), Period::week, monday, date(2026, 12, 21)},
        {"a Sunday starts its own week", date(2026, 12, 27), Period::week, sunday, date(2026, 12, 27)},
        {"a week across the new year", date(2027, 1, 1), Period::week, monday, date(2026, 12, 28)},
        {"a week across the new year from Sunday", date(2027, 1, 2), Period::week, sunday, date(2026, 12, 27)},
        {"a week across a leap day", date(2024, 3, 2), Period::week, monday, date(2024, 2, 26)},
        {"a week across March 1 without leap day", date(2026, 3, 1), Period::week, monday, date(2026, 2, 23)},
        {"month", date(2026, 12, 25), Period::month, monday, date(2026, 12, 1)},
        {"month on its first day", date(2026, 2, 1), Period::month, sunday, date(2026, 2, 1)},
        {"year", date(2026, 12, 31), Period::year, monday, date(2026, 1, 1)},
        {"year on its first day", date(2027, 1, 1), Period::year, monday, date(2027, 1, 1)},
    };
    for (const Case& c : cases) {
        const std::optional<CivilDate> start = period_start(c.today, c.period, c.first);
        // Must be an ASSERT, because the next line dereferences the optional.
        ASSERT_TRUE(start) << c.what;
        EXPECT_EQ(*start, c.start) << c.what << ": " << text(*start);
    }
    // The all-time period has no first day, so the result is empty rather than some very early
    // date.
    EXPECT_FALSE(period_start(date(2026, 12, 25), Period::all, monday));
}

TEST(Calendar, ShortDateIsMonthDayAndTwoDigitYear) {
    EXPECT_EQ(short_date_text(date(2026, 12, 1)), "12-01-26");
    EXPECT_EQ(short_date_text(date(2000, 1, 9)), "01-09-00");
    EXPECT_EQ(short_date_text(date(1999, 7, 31)), "07-31-99");
}

TEST(Calendar, APeriodCountsFromItsFirstSnapshot) {
    const std::vector<CivilDate> dates = {date(2026, 11, 30), date(2026, 12, 1), date(2026, 12, 21), date(2026, 12, 25)};
    struct Case {
        CivilDate start;
        // Position in the oldest-first list of the first snapshot on or after the start; empty
        // when every snapshot is older than the start.
        std::optional<std::size_t> index;
    } cases[] = {
        {date(2026, 12, 1), 1},    // on the start
        {date(2026, 12, 20), 2},   // after it: the runs paused
        {date(2026, 1, 1), 0},     // before the oldest: the oldest there is
        {date(2026, 12, 25), 3},   // today
        {date(2026, 12, 26), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(baseline_for(dates, c.start), c.index) << text(c.start);
}

// The kept snapshots are the first ones on or after the start of today's week, month and year. On
// January 1, 2027, with Monday weeks, the week began on December 28, so index 2 stays; nothing yet
// falls in the new month or year, so the others are dropped.
TEST(Calendar, PlansOneSnapshotADayAndKeepsThoseThatStartAPeriod) {
    constexpr auto monday = FirstDayOfWeek::monday;
    constexpr auto sunday = FirstDayOfWeek::sunday;
    struct Case {
        const char* what;
        std::vector<CivilDate> dates;
        CivilDate today;
        FirstDayOfWeek first;
        bool take;
        // Expected when today is earlier than the newest snapshot, even if today's date is itself
        // in the list. No snapshot is taken then.
        bool went_back;
        // Ascending indices into dates, listed once even when one snapshot serves several periods.
        // Also empty when no snapshot is to be taken, so it has to be read together with take.
        std::vector<std::size_t> keep;
    } cases[] = {
        {"the very first run", {}, date(2026, 12, 25), monday, true, false, {}},
        {"a second run the same day", {date(2026, 12, 25)}, date(2026, 12, 25), monday, false, false, {}},
        {"the clock went back a day", {date(2026, 12, 24), date(2026, 12, 25)}, date(2026, 12, 24), monday, false, true, {}},
        {"the clock went back a year", {date(2026, 12, 25)}, date(2025, 12, 25), monday, false, true, {}},
        {"the next day keeps yesterday as the week's, month's and year's start",
         {date(2026, 12, 24)}, date(2026, 12, 25), monday, true, false, {0}},
        {"a new week drops the day before",
         {date(2026, 12, 1), date(2026, 12, 21), date(2026, 12, 27)}, date(2026, 12, 28), monday, true, false, {0}},
        {"the same day starts no week when weeks begin on Sunday",
         {date(2026, 12, 1), date(2026, 12, 20), date(2026, 12, 27)}, date(2026, 12, 28), sunday, true, false, {0, 2}},
        {"a new year keeps the week's start from last December",
         {date(2026, 1, 1), date(2026, 12, 1), date(2026, 12, 28), date(2026, 12, 31)}, date(2027, 1, 1), monday,
         true, false, {2}},
        {"a new month within a week",
         {date(2026, 1, 1), date(2026, 9, 1), date(2026, 9, 28), date(2026, 9, 30)}, date(2026, 10, 1), monday,
         true, false, {0, 2}},
        {"after a pause, the first snapshot within each period",
         {date(2026, 1, 1), date(2026, 6, 1), date(2026, 12, 3), date(2026, 12, 4)}, date(2026, 12, 25), monday,
         true, false, {0, 2}},
    };
    for (const Case& c : cases) {
        const SnapshotPlan plan = plan_snapshots(c.dates, c.today, c.first);
        EXPECT_EQ(plan.take_snapshot, c.take) << c.what;
        EXPECT_EQ(plan.clock_went_back, c.went_back) << c.what;
        EXPECT_EQ(plan.keep, c.keep) << c.what;
    }
}

}  // namespace
}  // namespace zental::history
