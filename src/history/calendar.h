#pragma once
// Local civil dates and the periods that start on them. Everything here works
// on dates as the calendar shows them, never on seconds: a day that daylight
// saving makes 23 or 25 hours long is still one day.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zental::history {

struct CivilDate {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    friend auto operator<=>(const CivilDate&, const CivilDate&) = default;
};

// A moment on the local wall clock, to the second.
struct CivilTime {
    CivilDate date;
    int hour = 0;
    int minute = 0;
    int second = 0;
    friend auto operator<=>(const CivilTime&, const CivilTime&) = default;
};

enum class Period { all, day, week, month, year };
enum class FirstDayOfWeek { monday, sunday };

// Days since 1970-01-01 (negative before), and back.
std::int64_t days_from_civil(const CivilDate& date);
CivilDate civil_from_days(std::int64_t days);

// 0 = Sunday .. 6 = Saturday.
int weekday(const CivilDate& date);

// True for a date the calendar has (February 29 in leap years only).
bool is_valid_date(const CivilDate& date);

// The first day of the period that holds `today`; `all` has none.
std::optional<CivilDate> period_start(const CivilDate& today, Period period, FirstDayOfWeek first_day);

// "MM-DD-YY", as the callers report writes dates.
std::string short_date_text(const CivilDate& date);

// The snapshot a period counts from: the first one taken on or after its
// start (snapshots are taken by the first run of a day, so one taken later
// than the start means the runs began, or paused, within the period). None
// when every snapshot is older than the start. `dates` is in ascending order.
std::optional<std::size_t> baseline_for(const std::vector<CivilDate>& dates, const CivilDate& start);

// What a run does with the snapshots it finds, `dates` in ascending order.
struct SnapshotPlan {
    bool take_snapshot = false;  // the first run of a new day: snapshot everyone
    bool clock_went_back = false;  // today lies before the newest snapshot: keep all as it is
    // With a snapshot taken: the indices (into `dates`) of the old snapshots
    // that still start one of the day, week, month or year; the others go.
    std::vector<std::size_t> keep;
};

SnapshotPlan plan_snapshots(const std::vector<CivilDate>& dates, const CivilDate& today, FirstDayOfWeek first_day);

}  // namespace zental::history
