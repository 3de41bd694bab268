#pragma once
// The history file: snapshots of every user's counters, so that reports can
// rank what happened since the start of a day, week, month or year. Our own
// format of fixed records, as the board's own files are:
//
//   header      64 bytes: magic "ZENTALH" 0x1A, version, snapshot count, the
//               file's length, a checksum of the header and directory
//   directory   64 bytes per snapshot, oldest first: its date and time, its
//               kind, where its bytes lie, and their checksum
//   snapshots   the newest in full, one record per USERS record in file
//               order; every older one only as the records that differ
//               from the newest (a record past the newest's end always
//               differs) and the number of records USERS held then; each
//               followed by an index of its names (hash and record number,
//               in order of the hash's top 16 bits, then of record number),
//               so that a user whose record moved is found at once
//
// All numbers little-endian. Encoding and decoding are pure functions over
// bytes; decoding checks everything and names what is wrong, so that a
// damaged or foreign file is never ranked from.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "history/calendar.h"

namespace zental::history {

using UserName = std::array<std::uint8_t, 25>;

// The counters that reports rank by, as zental reads them from a record.
struct Counters {
    std::uint16_t times_on = 0;
    std::uint16_t files_uploaded = 0;
    std::uint16_t files_downloaded = 0;
    std::int64_t bytes_uploaded = 0;    // never negative
    std::int64_t bytes_downloaded = 0;  // never negative
    friend bool operator==(const Counters&, const Counters&) = default;
};

struct UserCounters {
    UserName name{};
    Counters counters;
    friend bool operator==(const UserCounters&, const UserCounters&) = default;
};

// Everyone as one run saw them: users[n - 1] is record n.
struct Snapshot {
    CivilTime taken;
    std::vector<UserCounters> users;
};

inline constexpr std::array<std::uint8_t, 8> history_magic = {'Z', 'E', 'N', 'T', 'A', 'L', 'H', 0x1A};
inline constexpr std::uint32_t history_version = 1;
inline constexpr std::size_t history_header_size = 64;
inline constexpr std::size_t history_directory_entry_size = 64;
inline constexpr std::size_t max_snapshots = 8;
// name 25, three 16-bit counts, two 64-bit byte totals
inline constexpr std::size_t user_counters_size = 47;
// record number 32 bits, then the user as the record held it
inline constexpr std::size_t change_size = 4 + user_counters_size;
// hash of the name 64 bits, record number 32 bits
inline constexpr std::size_t name_index_entry_size = 12;

// The 64-bit checksum of the format (XXH64, seed 0): fast enough to check a
// million users' snapshot on every run.
std::uint64_t checksum64(std::span<const std::uint8_t> bytes);

// The name as compared: trailing blanks and NUL bytes dropped.
std::string_view trimmed_name(const UserName& name);
std::uint64_t name_hash(const UserName& name);

// The file for `snapshots`, oldest first, dates strictly rising, the last one
// the newest (stored whole); at most max_snapshots.
std::vector<std::uint8_t> encode_history(const std::vector<Snapshot>& snapshots);

enum class SnapshotKind : std::uint8_t { full = 1, changes = 2 };

// One snapshot as the file holds it, viewed in place.
struct SnapshotView {
    CivilTime taken;
    SnapshotKind kind = SnapshotKind::full;
    std::uint32_t record_count = 0;   // USERS records at the time
    std::uint32_t entry_count = 0;    // records stored: all (full) or those that differ
    std::span<const std::uint8_t> entries;  // entry_count × user_counters_size (full) or change_size
    std::span<const std::uint8_t> index;    // entry_count × name_index_entry_size
};

// A decoded history: views into the bytes it was decoded from, which must
// outlive it.
struct HistoryView {
    std::vector<SnapshotView> snapshots;  // oldest first; the last is full
};

struct DecodeResult {
    std::optional<HistoryView> history;
    std::string reason;  // when there is none: what is wrong, in a few words
};

DecodeResult decode_history(std::span<const std::uint8_t> bytes);

std::vector<CivilDate> snapshot_dates(const HistoryView& history);

// Snapshot `index` as it stood: record n's user, or none where record n did
// not exist then.
std::optional<UserCounters> user_at(const HistoryView& history, std::size_t index, std::int32_t record_number);

// The same for record numbers that rise from call to call, as a pass over
// USERS front to back asks: no searching.
struct SnapshotCursor {
    std::size_t snapshot = 0;
    std::size_t next_change = 0;
};
std::optional<UserCounters> user_at(const HistoryView& history, SnapshotCursor& cursor, std::int32_t record_number);

// Record n's counters when the snapshot had a user of `name` there (compared
// as trimmed_name), without copying the rest; record numbers rising as above.
std::optional<Counters> counters_if_named(const HistoryView& history, SnapshotCursor& cursor, std::int32_t record_number,
                                          const UserName& name);

// Where snapshot `index` had a user of this name (compared as trimmed_name),
// the lowest record number when several; none when it had none.
std::optional<std::int32_t> record_of_name(const HistoryView& history, std::size_t index, const UserName& name);

// Puts right the checksums of a history file changed on purpose (by tests
// and fuzzing), so that what is wrong with it is the change alone. Leaves
// alone what is too short to hold them.
void reseal_history(std::vector<std::uint8_t>& bytes);

// Snapshot `index` whole again.
Snapshot snapshot_at(const HistoryView& history, std::size_t index);

// The file for a new newest snapshot after the snapshots `keep` (indices,
// rising) of an old history, taken from it as they stand without making them
// whole in memory.
std::vector<std::uint8_t> encode_history(const HistoryView& history, const std::vector<std::size_t>& keep,
                                         const Snapshot& newest);

}  // namespace zental::history
