/*
 * Finds the snapshot a period counts from and a user's counters in it, and gives the key that
 * ranks downloads without uploads.
 */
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
    // Left empty when counting starts on the period's first day; a start on the 1st with a first
    // snapshot on the 4th gives the 4th.
    if (taken != start) baseline.since = taken;
    return baseline;
}

std::optional<Counters> counters_then(const HistoryView& history, std::size_t snapshot, std::int32_t record_now,
                                      const UserName& name) {
    // Must come before the cast below, which would turn a negative number into a huge record
    // number.
    if (record_now < 1) return std::nullopt;
    std::optional<NameIndex> index;
    const std::optional<std::uint32_t> record =
        newest_record_of(history, static_cast<std::uint32_t>(record_now), name_hash(name), [&]() -> const NameIndex& {
            // Built only if the lookup asks for it, and at most once per call.
            if (!index) index = make_name_index(history);
            return *index;
        });
    if (!record) return std::nullopt;
    return counters_then(history, snapshot, *record);
}

std::int64_t zero_byte_key(const Counters& over_period) {
    return over_period.bytes_uploaded == 0 ? over_period.bytes_downloaded : 0;
}

}  // namespace zental::history
