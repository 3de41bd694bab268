#pragma once
// The history file: snapshots of every user's counters, so that reports can
// rank what happened since the start of a day, week, month or year. Our own
// format of fixed records, as the board's own files are:
//
//   header      64 bytes: magic "ZENTALH" 0x1A, version, snapshot count, the
//               file's length, a checksum of the header and the table
//   table       128 bytes per snapshot, oldest first: its date and time, its
//               kind, how many records or entries it holds, where its bytes
//               lie, and a checksum of each of its sections
//   snapshots   each older one as entries for the newest's records: a
//               record whose user had other counters then (or was not there
//               yet) has one, in record order; every other record had the
//               newest's counters. An entry is the distance from the record
//               before (a varint), a byte of flags (not there yet; which
//               counters differ) and each differing counter's difference
//               from the newest's (zigzag varints); after the entries, a
//               table of where the first entry of each stretch of 1,024
//               records starts, so that one record is found without reading
//               all before it. The newest, last, in
//               six columns of one value per USERS record in file order: the
//               name's hash, times on, files up, files down, bytes up, bytes
//               down
//
// An older snapshot is matched to the newest's records when the newest is
// taken (by record and name, else by name after a pack), so that a run
// matches each user once, against the newest alone, and reads only the
// columns and snapshots its reports ask for. A name is kept as a 64-bit hash
// of it without its trailing blanks and NULs: it is only ever compared.
//
// All numbers little-endian. Encoding and decoding are pure functions over
// bytes; decoding checks everything it hands out and names what is wrong, so
// that a damaged or foreign file is never ranked from.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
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
inline constexpr std::uint32_t history_version = 2;
inline constexpr std::size_t history_header_size = 64;
inline constexpr std::size_t history_table_entry_size = 128;
inline constexpr std::size_t max_snapshots = 8;

// The newest snapshot's columns, in file order.
enum class Column : std::uint8_t { names, times_on, files_uploaded, files_downloaded, bytes_uploaded, bytes_downloaded };
inline constexpr std::size_t column_count = 6;
inline constexpr std::array<std::size_t, column_count> column_sizes = {8, 2, 2, 2, 8, 8};
inline constexpr std::size_t newest_record_size = 30;  // the sum of column_sizes

// An older snapshot's flags: the user was not there yet; and one bit for each
// counter that differs from the newest's, times on first.
inline constexpr std::uint8_t entry_absent = 1;
inline constexpr std::uint8_t entry_differs = 2;  // << 0..4
// The first entry of each stretch of this many records starts where the skip
// table says.
inline constexpr std::uint32_t records_per_skip = 1024;
inline constexpr std::size_t skip_size = 8;  // record number, offset

// The 64-bit checksum of the format (XXH64, seed 0): fast enough to check
// the parts a run reads on every run.
std::uint64_t checksum64(std::span<const std::uint8_t> bytes);

// The name as compared: trailing blanks and NUL bytes dropped.
std::string_view trimmed_name(const UserName& name);
// The hash a name is kept as; `name` points at the record's 25 bytes, of
// which the first `length` are the name without its trailing blanks and NULs.
inline std::uint64_t name_hash(const std::uint8_t* name, std::size_t length) { return checksum64({name, length}); }
std::uint64_t name_hash(const std::uint8_t* name);
inline std::uint64_t name_hash(const UserName& name) { return name_hash(name.data()); }

enum class SnapshotKind : std::uint8_t { full = 1, older = 2 };

// One snapshot as the file holds it, viewed in place.
struct SnapshotView {
    CivilTime taken;
    SnapshotKind kind = SnapshotKind::full;
    std::uint32_t count = 0;  // full: records; older: entries
    std::array<std::span<const std::uint8_t>, column_count> columns;  // full only
    std::span<const std::uint8_t> entries;                             // older only
    std::span<const std::uint8_t> skips;                               // older only
    // Of each column, or [0] of the entries and [1] of the skip table.
    std::array<std::uint64_t, column_count> checksums{};
};

// A decoded history: views into the bytes it was decoded from, which must
// outlive it.
struct HistoryView {
    std::vector<SnapshotView> snapshots;  // oldest first; the last is the newest, full
};

struct DecodeResult {
    std::optional<HistoryView> history;
    std::string reason;  // when there is none: what is wrong, in a few words
};

// A part of a history checked on its own: a column of the newest, or an
// older snapshot's entries (column none).
struct Section {
    std::size_t snapshot = 0;
    std::optional<Column> column;
    friend bool operator==(const Section&, const Section&) = default;
};

// The header, the table and where everything lies, without reading the
// snapshots: each section is checked by check_section before it is used.
DecodeResult decode_history_layout(std::span<const std::uint8_t> bytes);

// What is wrong with a section (its checksum, or entries out of order or
// range), or empty.
std::string check_section(const HistoryView& history, const Section& section);

// Every section of the history.
std::vector<Section> all_sections(const HistoryView& history);

// What is wrong with the first damaged one of `sections`, in their order, or
// empty.
std::string check_sections(const HistoryView& history, const std::vector<Section>& sections);

// The layout and every section.
DecodeResult decode_history(std::span<const std::uint8_t> bytes);

std::vector<CivilDate> snapshot_dates(const HistoryView& history);

inline const SnapshotView& newest_of(const HistoryView& history) { return history.snapshots.back(); }

// A set of the counters' columns (bit 1 << Column), for reading only those a
// run needs and has checked; the others read as 0.
using ColumnSet = unsigned;
inline constexpr ColumnSet every_column = (1u << column_count) - 1;
constexpr ColumnSet column_bit(Column column) { return 1u << static_cast<unsigned>(column); }

// The newest snapshot's record `record` (1 .. its count).
std::uint64_t newest_name(const HistoryView& history, std::uint32_t record);
Counters newest_counters(const HistoryView& history, std::uint32_t record, ColumnSet columns = every_column);

// What snapshot `snapshot` held for the user at the newest's record
// `record`: none where that user was not there yet.
std::optional<Counters> counters_then(const HistoryView& history, std::size_t snapshot, std::uint32_t record,
                                      ColumnSet columns = every_column);

// The same for records that rise from call to call, as a pass front to back
// asks: no searching.
struct SnapshotCursor {
    std::size_t snapshot = 0;
    std::size_t offset = 0;    // where the entry `record` goes on, past its distance
    std::uint32_t record = 0;  // 0: at the start, not read yet
    std::size_t end = 0;       // where that entry ends, once read (else 0)
};
std::optional<Counters> counters_then(const HistoryView& history, SnapshotCursor& cursor, std::uint32_t record,
                                      ColumnSet columns = every_column);

// The same with the newest's counters at `record` given, for a caller that
// asks several snapshots about one record.
std::optional<Counters> counters_then(const HistoryView& history, SnapshotCursor& cursor, std::uint32_t record,
                                      const Counters& newest);

// Where the newest snapshot had each name: made only when a user is not
// found at their own record (the board was packed, or a user renamed).
struct NameIndex {
    std::vector<std::uint32_t> bucket_start;  // 2^16 + 1: where each bucket of the hash's top bits starts
    std::vector<std::uint64_t> hashes;        // by bucket, then by record
    std::vector<std::uint32_t> records;
};
NameIndex make_name_index(const HistoryView& history);

// The newest's lowest record of that name, or none.
std::optional<std::uint32_t> record_of_name(const NameIndex& index, std::uint64_t hash);

// The newest's record for the user now at `record_now` under a name of hash
// `hash`: the same record under the same name, else (after a pack) wherever
// the newest had the name, through the index `index_of` gives. None for a
// user new since (past the newest's last record, or a name it did not have).
template <typename IndexOf>
std::optional<std::uint32_t> newest_record_of(const HistoryView& history, std::uint32_t record_now, std::uint64_t hash,
                                              IndexOf&& index_of) {
    const std::uint32_t count = newest_of(history).count;
    // Packing moves records towards the front only: past the newest's last
    // record stand users new since.
    if (record_now < 1 || record_now > count) return std::nullopt;
    if (newest_name(history, record_now) == hash) return record_now;
    return record_of_name(index_of(), hash);
}

// The newest snapshot, column by column, as a run gathers it. The columns
// are not cleared when made: the threads of a pass each fill (and first
// touch) their own stretch.
struct NewestColumns {
    CivilTime taken;
    std::size_t records = 0;
    std::unique_ptr<std::uint64_t[]> names;
    std::unique_ptr<std::uint16_t[]> times_on;
    std::unique_ptr<std::uint16_t[]> files_uploaded;
    std::unique_ptr<std::uint16_t[]> files_downloaded;
    std::unique_ptr<std::uint64_t[]> bytes_uploaded;
    std::unique_ptr<std::uint64_t[]> bytes_downloaded;
};

void resize_columns(NewestColumns& columns, std::size_t records);
inline void set_record(NewestColumns& columns, std::uint32_t record, std::uint64_t hash, const Counters& counters) {
    const std::size_t i = record - 1;
    columns.names[i] = hash;
    columns.times_on[i] = counters.times_on;
    columns.files_uploaded[i] = counters.files_uploaded;
    columns.files_downloaded[i] = counters.files_downloaded;
    columns.bytes_uploaded[i] = static_cast<std::uint64_t>(counters.bytes_uploaded);
    columns.bytes_downloaded[i] = static_cast<std::uint64_t>(counters.bytes_downloaded);
}

// An older snapshot, its entries for the newest's records in record order.
struct OlderEntries {
    CivilTime taken;
    std::vector<std::uint8_t> bytes;
    std::uint32_t count = 0;
    std::uint32_t last_record = 0;  // of the last entry added
    std::vector<std::uint8_t> skips;  // skip_size each
};

// Adds record `record`'s entry when what the snapshot held (`then`, none:
// not there yet) is not the newest's `now`.
void add_entry(OlderEntries& older, std::uint32_t record, const std::optional<Counters>& then, const Counters& now);

// Adds the entries of `later`, all of records after those of `older`, as if
// each had been added to `older`.
void append_entries(OlderEntries& older, const OlderEntries& later);

// The file's sections in order, as pieces of memory to write one after the
// other after the head; the head is made once their checksums are known.
std::vector<std::span<const std::uint8_t>> history_sections(const std::vector<OlderEntries>& older,
                                                            const NewestColumns& newest);
std::vector<std::uint8_t> history_head(const std::vector<OlderEntries>& older, const NewestColumns& newest,
                                       const std::vector<std::uint64_t>& section_checksums);

// The whole file for `snapshots`, oldest first, dates strictly rising, the
// last the newest; at most max_snapshots. The older ones are matched to the
// newest's records as a run matches them.
std::vector<std::uint8_t> encode_history(const std::vector<Snapshot>& snapshots);

// Puts right the checksums of a history file changed on purpose (by tests
// and fuzzing), so that what is wrong with it is the change alone. Leaves
// alone what is too short to hold them.
void reseal_history(std::vector<std::uint8_t>& bytes);

}  // namespace zental::history
