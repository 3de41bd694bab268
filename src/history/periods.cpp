#include "history/periods.h"

namespace zental::history {

PeriodBaseline baseline_of_period(const HistoryView* history, Period period, const CivilDate& today,
                                  FirstDayOfWeek first_day) {
    PeriodBaseline baseline;
    const CivilDate start = period_start(today, period, first_day).value_or(today);
    const std::vector<CivilDate> dates = history ? snapshot_dates(*history) : std::vector<CivilDate>{};
    baseline.snapshot = baseline_for(dates, start);
    // Without one on or after the start, the count starts with today's.
    const CivilDate taken = baseline.snapshot ? dates[*baseline.snapshot] : today;
    if (taken != start) baseline.since = taken;
    return baseline;
}

Counters counters_since(const Counters& now, const std::optional<Counters>& then) {
    if (!then) return now;
    const auto since = [](auto value_now, auto value_then) {
        return static_cast<decltype(value_now)>(value_now < value_then ? value_now : value_now - value_then);
    };
    return Counters{since(now.times_on, then->times_on), since(now.files_uploaded, then->files_uploaded),
                    since(now.files_downloaded, then->files_downloaded), since(now.bytes_uploaded, then->bytes_uploaded),
                    since(now.bytes_downloaded, then->bytes_downloaded)};
}

namespace {

std::optional<Counters> matched(const HistoryView& history, std::size_t snapshot, std::int32_t record_number,
                                const std::optional<UserCounters>& there, const UserName& name) {
    if (there && (there->name == name || trimmed_name(there->name) == trimmed_name(name))) return there->counters;
    // Packing moves records towards the front only: past the snapshot's
    // last record stand users new since.
    if (record_number > static_cast<std::int64_t>(history.snapshots[snapshot].record_count)) return std::nullopt;
    if (const std::optional<std::int32_t> moved = record_of_name(history, snapshot, name))
        return user_at(history, snapshot, *moved)->counters;
    return std::nullopt;
}

}  // namespace

std::optional<Counters> counters_then(const HistoryView& history, std::size_t snapshot, std::int32_t record_number,
                                      const UserName& name) {
    return matched(history, snapshot, record_number, user_at(history, snapshot, record_number), name);
}

std::optional<Counters> counters_then(const HistoryView& history, SnapshotCursor& cursor, std::int32_t record_number,
                                      const UserName& name) {
    if (const std::optional<Counters> there = counters_if_named(history, cursor, record_number, name)) return there;
    return matched(history, cursor.snapshot, record_number, std::nullopt, name);
}

std::int64_t zero_byte_key(const Counters& over_period) {
    return over_period.bytes_uploaded == 0 ? over_period.bytes_downloaded : 0;
}

}  // namespace zental::history
