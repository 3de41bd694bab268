/*
 * Turns dates into day numbers and back, and uses them to find weekdays, period starts and the old
 * snapshots a run keeps. Weeks are stepped in day numbers, so one that crosses a month or year end
 * needs no special case. plan_snapshots asks period_start for a start and baseline_for for the
 * snapshot there; its dates must be in ascending order.
 */
#include "history/calendar.h"

#include <algorithm>
#include <cstdio>

namespace zental::history {

// Howard Hinnant's algorithms on the proleptic Gregorian calendar, with eras
// of 400 years so that every step is exact integer arithmetic.
std::int64_t days_from_civil(const CivilDate& date) {
    // Years run from March here, so January and February count to the year before and a leap day
    // comes last.
    const std::int64_t y = date.month <= 2 ? date.year - 1 : date.year;
    // Division truncates toward zero, so a negative year is shifted to get the floor: -1 gives era
    // -1 and year_of_era 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t year_of_era = y - era * 400;
    const std::int64_t m = date.month;
    // With March as month 0 this gives the days before a month: April is (153 * 1 + 2) / 5 = 31.
    const std::int64_t day_of_year = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + date.day - 1;
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

CivilDate civil_from_days(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t day_of_era = days - era * 146097;
    // Taking out the leap days keeps the era's last day in its last year: 146096 - 100 + 4 - 1 =
    // 145999, and 145999 / 365 is 399.
    const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t mp = (5 * day_of_year + 2) / 153;
    const std::int64_t d = day_of_year - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = year_of_era + era * 400 + (m <= 2 ? 1 : 0);
    return CivilDate{static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)};
}

int weekday(const CivilDate& date) {
    const std::int64_t days = days_from_civil(date);
    // Days before -4 would leave a negative remainder; day -5 gives 0 + 6, a Saturday.
    return static_cast<int>(days >= -4 ? (days + 4) % 7 : (days + 5) % 7 + 6);  // 1970-01-01 was a Thursday
}

bool is_valid_date(const CivilDate& date) {
    if (date.month < 1 || date.month > 12 || date.day < 1) return false;
    static constexpr int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (date.year % 4 == 0 && date.year % 100 != 0) || date.year % 400 == 0;
    const int days = month_days[date.month - 1] + (date.month == 2 && leap ? 1 : 0);
    return date.day <= days;
}

std::optional<CivilDate> period_start(const CivilDate& today, Period period, FirstDayOfWeek first_day) {
    switch (period) {
        case Period::all:
            return std::nullopt;
        case Period::day:
            return today;
        case Period::week: {
            const int first = first_day == FirstDayOfWeek::sunday ? 0 : 1;
            // Adding 7 keeps the remainder from going negative: a Sunday in weeks from Monday
            // gives (0 - 1 + 7) % 7 = 6 days back.
            const int back = (weekday(today) - first + 7) % 7;
            return civil_from_days(days_from_civil(today) - back);
        }
        case Period::month:
            return CivilDate{today.year, today.month, 1};
        case Period::year:
            return CivilDate{today.year, 1, 1};
    }
    return std::nullopt;
}

std::string short_date_text(const CivilDate& date) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d-%02d-%02d", date.month % 100, date.day % 100, ((date.year % 100) + 100) % 100);
    return text;
}

std::optional<std::size_t> baseline_for(const std::vector<CivilDate>& dates, const CivilDate& start) {
    const auto found = std::lower_bound(dates.begin(), dates.end(), start);
    if (found == dates.end()) return std::nullopt;
    return static_cast<std::size_t>(found - dates.begin());
}

SnapshotPlan plan_snapshots(const std::vector<CivilDate>& dates, const CivilDate& today, FirstDayOfWeek first_day) {
    SnapshotPlan plan;
    if (!dates.empty() && today < dates.back()) {
        plan.clock_went_back = true;
        return plan;
    }
    if (!dates.empty() && today == dates.back()) return plan;
    plan.take_snapshot = true;
    // Today's snapshot starts the day; an old one stays while it is the first
    // snapshot of the week, month or year that holds today.
    for (const Period period : {Period::week, Period::month, Period::year}) {
        const std::optional<std::size_t> index = baseline_for(dates, *period_start(today, period, first_day));
        // One snapshot may start the week, the month and the year at once; it is listed once.
        if (index && std::find(plan.keep.begin(), plan.keep.end(), *index) == plan.keep.end()) plan.keep.push_back(*index);
    }
    std::sort(plan.keep.begin(), plan.keep.end());
    return plan;
}

}  // namespace zental::history
