#pragma once
// What a user did within a period: the counters now less those in the
// snapshot the period counts from.
#include <cstdint>
#include <optional>

#include "history/calendar.h"
#include "history/history_file.h"

namespace zental::history {

// The snapshot a period counts from, and the date a report must name when
// that snapshot was taken after the period began (the first runs, or runs
// that paused).
struct PeriodBaseline {
    // None: from the snapshot this run takes today (nobody did anything since).
    std::optional<std::size_t> snapshot;
    std::optional<CivilDate> since;  // set when the counting starts later than the period
};

// For a period other than `all`, with the snapshots of `history` (null:
// none yet) and this run's own of today, taken or not.
PeriodBaseline baseline_of_period(const HistoryView* history, Period period, const CivilDate& today,
                                  FirstDayOfWeek first_day);

// Each counter over the period: now less the snapshot's; a counter lower than
// in the snapshot was reset meanwhile and counts from the reset (its value
// now); without a snapshot's user (new since) everything counts from zero.
// Inline: the period pass asks for it for every record and report.
template <typename Value>
constexpr Value counter_since(Value now, Value then) {
    return static_cast<Value>(now < then ? now : now - then);
}

inline Counters counters_since(const Counters& now, const Counters* then) {
    if (!then) return now;
    const auto since = [](auto value_now, auto value_then) { return counter_since(value_now, value_then); };
    return Counters{since(now.times_on, then->times_on), since(now.files_uploaded, then->files_uploaded),
                    since(now.files_downloaded, then->files_downloaded), since(now.bytes_uploaded, then->bytes_uploaded),
                    since(now.bytes_downloaded, then->bytes_downloaded)};
}

inline Counters counters_since(const Counters& now, const std::optional<Counters>& then) {
    return counters_since(now, then ? &*then : nullptr);
}

// The user now at `record_now` under `name` as snapshot `snapshot` had
// them: matched to the newest snapshot at the same record under the same
// name, or else (the board packed its USERS file and records moved towards
// the front) wherever the newest had the name. None for a user new since
// (past the newest's last record, or a name it did not have), or one renamed
// since (no name to know them by).
std::optional<Counters> counters_then(const HistoryView& history, std::size_t snapshot, std::int32_t record_now,
                                      const UserName& name);

// The zero-byte uploaders' key over a period: bytes downloaded in it by a
// user who uploaded nothing in it, else 0 (never ranked).
std::int64_t zero_byte_key(const Counters& over_period);

}  // namespace zental::history
