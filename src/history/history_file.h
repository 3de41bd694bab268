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
//               all before it; after that, the base columns the run that
//               wrote it kept (from version 4): for each of the newest's
//               records, the counter the snapshot held for the user there
//               (0 where they were not there yet), one column per counter as
//               the newest's, so that a later run of the day reads them in
//               place rather than walk the entries. The newest, last, in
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
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "history/calendar.h"
#include "history/file_bytes.h"
#include "history/name_bytes.h"

namespace zental::history {

using UserName = std::array<std::uint8_t, name_size>;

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
inline constexpr std::uint32_t history_version = 4;
// Version 3, without base columns, reads as a version 4 file that kept none.
inline constexpr std::uint32_t oldest_history_version = 3;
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

// Bytes that lie in pieces, one after the other.
using Pieces = std::vector<std::span<const std::uint8_t>>;

// The same of the pieces' bytes as one.
std::uint64_t checksum64_of_pieces(const Pieces& pieces);

// The name as compared: trailing blanks and NUL bytes dropped.
std::string_view trimmed_name(const UserName& name);

namespace name_hash_detail {

// The bytes of a word of the name that lie before `length`, the others 0.
constexpr std::uint64_t before(std::uint64_t word, std::size_t first, std::size_t length) {
    if (length <= first) return 0;
    return length - first >= 8 ? word : word & (~std::uint64_t{0} >> (64 - 8 * (length - first)));
}

// The folded 128-bit product: every bit of each factor reaches the result.
__extension__ using Wide = unsigned __int128;
inline std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
    const Wide product = static_cast<Wide>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

}  // namespace name_hash_detail

// The hash a name is kept as: of the name without its trailing blanks and
// NULs, and its length. `name` points at the record's 25 bytes. Three words
// and a byte, with no loop and no branch on the name: a pass hashes every
// record's name (1,000,000 names of a made-up board: XXH64 of the trimmed
// name 22 ns a name, this 9; names in the cache, the length found by
// vectors, 5.5).
inline std::uint64_t name_hash(const std::uint8_t* name) {
    using namespace name_hash_detail;
    static_assert(std::endian::native == std::endian::little, "the name's words are read little-endian");
    // Each word loaded on its own: copied as one, the copy's halves came
    // back through memory.
    const auto word = [name](std::size_t at) {
        std::uint64_t value;
        std::memcpy(&value, name + at, sizeof value);
        return value;
    };
    const std::uint8_t last = name[24];
    const std::size_t length = trimmed_name_length(name);
    const std::uint64_t a = before(word(0), 0, length);
    const std::uint64_t b = before(word(8), 8, length);
    const std::uint64_t c = before(word(16), 16, length);
    const std::uint64_t d = (length == 25 ? last : 0u) | std::uint64_t{length} << 8;
    const std::uint64_t h = mix(a ^ 0xa0761d6478bd642full, b ^ 0xe7037ed1a0b428dbull) ^
                            mix(c ^ 0x8ebc6af09c88c6e3ull, d ^ 0x589965cc75374cc3ull);
    return mix(h ^ 0x1d8e4e27c47d124full, 0xeb44accab455d165ull);
}
inline std::uint64_t name_hash(const UserName& name) { return name_hash(name.data()); }

enum class SnapshotKind : std::uint8_t { full = 1, older = 2 };

// One snapshot as the file holds it, viewed in place.
struct SnapshotView {
    CivilTime taken;
    SnapshotKind kind = SnapshotKind::full;
    std::uint32_t count = 0;  // full: records; older: entries
    // Full: its columns. Older: its base columns, one value per record of
    // the newest, where `bases` has them (names never).
    std::array<std::span<const std::uint8_t>, column_count> columns;
    unsigned bases = 0;                     // older only: a ColumnSet
    std::span<const std::uint8_t> entries;  // older only
    std::span<const std::uint8_t> skips;    // older only
    // Of each column, or [0] of the entries and [1] of the skip table.
    std::array<std::uint64_t, column_count> checksums{};
    std::array<std::uint64_t, column_count> base_checksums{};  // older only: of each base column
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
// older snapshot's entries (column none) or one of its base columns.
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
// The counters' columns, without the names.
inline constexpr ColumnSet counter_columns = every_column & ~column_bit(Column::names);
// Whether `set` holds column `c` (a Column's number).
constexpr bool has_column(ColumnSet set, std::size_t c) { return (set & (1u << c)) != 0; }

// Adds a section for each column of snapshot `snapshot` in `set`, in file
// order.
void add_column_sections(std::vector<Section>& sections, std::size_t snapshot, ColumnSet set);

// Value `i` of a column of counts, and of one of bytes (which a counter
// holds as at most INT64_MAX).
inline std::uint16_t count_at(std::span<const std::uint8_t> column, std::size_t i) {
    return file_bytes::load16(column.data() + i * 2);
}
inline std::int64_t bytes_at(std::span<const std::uint8_t> column, std::size_t i) {
    const std::uint64_t value = file_bytes::load64(column.data() + i * 8);
    return static_cast<std::int64_t>(value < INT64_MAX ? value : INT64_MAX);
}

// The counters of the `wanted` columns at index `i` of `columns`, the others
// 0. Always inline: a pass asks for them for every record, and as a call it
// returned them through memory (three reports over periods on 1,000,000
// users, the pass on one thread: 60.8 ms as a call, 55.3 inline).
[[gnu::always_inline]] inline Counters counters_in(const std::array<std::span<const std::uint8_t>, column_count>& columns, std::size_t i,
                            ColumnSet wanted) {
    const auto has = [wanted](Column column) { return (wanted & column_bit(column)) != 0; };
    Counters counters;
    if (has(Column::times_on)) counters.times_on = count_at(columns[1], i);
    if (has(Column::files_uploaded)) counters.files_uploaded = count_at(columns[2], i);
    if (has(Column::files_downloaded)) counters.files_downloaded = count_at(columns[3], i);
    if (has(Column::bytes_uploaded)) counters.bytes_uploaded = bytes_at(columns[4], i);
    if (has(Column::bytes_downloaded)) counters.bytes_downloaded = bytes_at(columns[5], i);
    return counters;
}

// The newest snapshot's record `record` (1 .. its count).
inline std::uint64_t newest_name(const HistoryView& history, std::uint32_t record) {
    return file_bytes::load64(newest_of(history).columns[0].data() + std::size_t{record - 1} * 8);
}
inline Counters newest_counters(const HistoryView& history, std::uint32_t record, ColumnSet wanted = every_column) {
    return counters_in(newest_of(history).columns, record - 1, wanted);
}

// Whether older snapshot `older` kept base columns of every counter in
// `wanted`: a later run reads what it held from them, in place.
inline bool reads_bases(const SnapshotView& older, ColumnSet wanted) {
    return older.kind == SnapshotKind::older && (wanted & counter_columns & ~older.bases) == 0;
}

// What older snapshot `older` held for the user at the newest's record
// `record`, from its base columns (0 where they were not there yet: they
// count from zero, as a user new since does).
inline Counters base_counters(const SnapshotView& older, std::uint32_t record, ColumnSet wanted) {
    return counters_in(older.columns, record - 1, wanted & older.bases);
}

// What snapshot `snapshot` held for the user at the newest's record
// `record`: none where that user was not there yet.
std::optional<Counters> counters_then(const HistoryView& history, std::size_t snapshot, std::uint32_t record,
                                      ColumnSet columns = every_column);

// An older snapshot's entries read once, front to back, by a pass over the
// newest's records in rising order: no searching, and the structure the
// checksums cannot vouch for (the order, the flags, the lengths, the skips)
// checked as it is read, so that a pass needs no second reading to check it.
struct EntryWalk {
    const std::uint8_t* start = nullptr;
    const std::uint8_t* end = nullptr;
    const std::uint8_t* flags = nullptr;  // of the entry of record `next`
    std::size_t entry_offset = 0;         // where that entry starts, its distance first
    std::uint32_t next = UINT32_MAX;      // its record; UINT32_MAX: no more entries
    std::uint32_t records = 0;            // the newest's count, which no entry passes
    const std::uint8_t* skips = nullptr;
    std::size_t skip_count = 0;
    std::size_t skip = 0;      // the skip the next stretch's first entry must have
    std::uint32_t walked = 0;  // entries read since the walk's first record
    const char* wrong = nullptr;  // what was found wrong; the walk then has no more entries
};

// A walk of older snapshot `snapshot` at the first entry of a record at or
// after `record`.
EntryWalk start_walk(const HistoryView& history, std::size_t snapshot, std::uint32_t record);

// Past the entry of record `walk.next`.
void pass_entry(EntryWalk& walk);

// Past every entry of a record before `limit`, in one call (a day's first
// run passes some 1,250,000 entries of 1,000,000 users in runs): how many,
// and in `last` the record of the last of them (left as it is for none).
std::uint32_t pass_entries_before(EntryWalk& walk, std::uint32_t limit, std::uint32_t& last);

// Whether record `record` has an entry: the walk moves on to the first at
// or after it.
inline bool entry_at(EntryWalk& walk, std::uint32_t record) {
    while (walk.next < record) pass_entry(walk);
    return walk.next == record;
}

// What the snapshot held for record `walk.next`, whose newest counters are
// `newest`; none where that user was not there yet. The walk moves past it.
std::optional<Counters> take_entry(EntryWalk& walk, const Counters& newest);
// The same into `then`, false for none: for a pass, which reads the counters
// back one by one (returned whole, they came back through memory as wider
// loads than the stores that wrote them, and waited for those).
bool take_entry_into(EntryWalk& walk, const Counters& newest, Counters& then);

struct BaseColumns;
// The same into `bases` at the record, for only the counters they keep, and
// only those the entry holds other than the newest's (`newest`, the newest
// snapshot): the others are to be the newest's there already.
void take_entry_into_bases(EntryWalk& walk, const SnapshotView& newest, BaseColumns& bases);

// What is wrong with the whole of a snapshot walked in stretches, each
// walk's first and last entry offsets given in record order: stretches that
// do not meet, or (when the last reached the end) entries or skips left over.
struct WalkedStretch {
    // Where the walk was at its first record's entry and where it stopped
    // (at the entry after its records): offset, record and skip.
    std::size_t first_offset = 0;
    std::uint32_t first_record = UINT32_MAX;
    std::size_t first_skip = 0;
    std::size_t end_offset = 0;
    std::uint32_t end_record = UINT32_MAX;
    std::size_t end_skip = 0;
    std::uint32_t walked = 0;
    bool reached_end = false;
    const char* wrong = nullptr;
};
std::string check_walked(const HistoryView& history, std::size_t snapshot, const std::vector<WalkedStretch>& stretches);

// A stretch's start, from a walk at its first record's entry; its end, from
// the walk where it stopped (a wrong found already is kept).
void begin_stretch(WalkedStretch& stretch, const EntryWalk& walk);
void end_stretch(WalkedStretch& stretch, const EntryWalk& walk);

// A section's checksums alone: a pass that reads it checks the rest.
std::string check_section_sums(const HistoryView& history, const Section& section);

// Where the newest snapshot had each name: made only when a user is not
// found at their own record (the board was packed, or a user renamed).
struct NameIndex {
    std::vector<std::uint32_t> bucket_start;  // 2^16 + 1: where each bucket of the hash's top bits starts
    std::vector<std::uint64_t> hashes;        // by bucket, then by record
    std::vector<std::uint32_t> records;
};
NameIndex make_name_index(const HistoryView& history);

// The newest's lowest record of that name at or after `from`, else its
// lowest of that name, or none. A pack moves users towards the front only,
// so where a board has one name more than once (made-up boards do), the
// user now at a record is the first of that name at or after it: the
// lowest of all would give every twin the first twin's counters.
std::optional<std::uint32_t> record_of_name(const NameIndex& index, std::uint64_t hash, std::uint32_t from = 1);

// The newest's record for the user now at `record_now` under a name of hash
// `hash`: the same record under the same name, else (after a pack) where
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
    return record_of_name(index_of(), hash, record_now);
}

// The newest snapshot, column by column, as a run gathers it, all in one
// block of memory. The columns are not cleared when made: the threads of a
// pass each fill (and first touch) their own stretch.
struct NewestColumns {
    CivilTime taken;
    std::size_t records = 0;
    std::shared_ptr<void> memory;  // holds the block the columns lie in
    std::uint64_t* names = nullptr;
    std::uint64_t* bytes_uploaded = nullptr;
    std::uint64_t* bytes_downloaded = nullptr;
    std::uint16_t* times_on = nullptr;
    std::uint16_t* files_uploaded = nullptr;
    std::uint16_t* files_downloaded = nullptr;
};

// The bytes of the block for `records` records' columns.
constexpr std::size_t columns_block_size(std::size_t records) { return records * newest_record_size; }

// The columns in a block of columns_block_size(records) bytes, aligned for
// 64-bit values, that `memory` keeps.
void place_columns(NewestColumns& columns, std::size_t records, std::byte* block, std::shared_ptr<void> memory);

// The same in a block of the heap.
void resize_columns(NewestColumns& columns, std::size_t records);
inline void set_counters(NewestColumns& columns, std::uint32_t record, const Counters& counters) {
    const std::size_t i = record - 1;
    columns.times_on[i] = counters.times_on;
    columns.files_uploaded[i] = counters.files_uploaded;
    columns.files_downloaded[i] = counters.files_downloaded;
    columns.bytes_uploaded[i] = static_cast<std::uint64_t>(counters.bytes_uploaded);
    columns.bytes_downloaded[i] = static_cast<std::uint64_t>(counters.bytes_downloaded);
}
inline void set_record(NewestColumns& columns, std::uint32_t record, std::uint64_t hash, const Counters& counters) {
    columns.names[record - 1] = hash;
    set_counters(columns, record, counters);
}

// An allocator whose elements are not cleared when a vector is sized: the
// join of a snapshot's parts sizes its bytes first and fills them on
// threads (clearing them first had faulted in every page on one).
template <typename T>
struct LeftUncleared : std::allocator<T> {
    using std::allocator<T>::allocator;
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using EntryBytes = std::vector<std::uint8_t, LeftUncleared<std::uint8_t>>;

// An older snapshot's base columns as a run gathers them: what it held of
// the counters in `set` for each of the newest's records, in one block of
// memory that the threads of a pass fill a stretch each.
struct BaseColumns {
    ColumnSet set = 0;  // counters only
    std::size_t records = 0;
    std::shared_ptr<void> memory;
    std::array<std::uint8_t*, column_count> at{};  // of each column in `set`
};

// Columns of `set`'s counters for `records` records, not cleared.
BaseColumns make_base_columns(ColumnSet set, std::size_t records);

// Record `record`'s values: what the snapshot held (`then`; none, not there
// yet: 0).
inline void set_bases(BaseColumns& bases, std::uint32_t record, const Counters* then) {
    const std::size_t i = record - 1;
    const auto put16 = [&](Column column, std::uint16_t value) {
        if ((bases.set & column_bit(column)) != 0) std::memcpy(bases.at[static_cast<std::size_t>(column)] + i * 2, &value, 2);
    };
    const auto put64 = [&](Column column, std::int64_t value) {
        const auto stored = static_cast<std::uint64_t>(value);
        if ((bases.set & column_bit(column)) != 0) std::memcpy(bases.at[static_cast<std::size_t>(column)] + i * 8, &stored, 8);
    };
    const Counters none;
    const Counters& held = then != nullptr ? *then : none;
    put16(Column::times_on, held.times_on);
    put16(Column::files_uploaded, held.files_uploaded);
    put16(Column::files_downloaded, held.files_downloaded);
    put64(Column::bytes_uploaded, held.bytes_uploaded);
    put64(Column::bytes_downloaded, held.bytes_downloaded);
}

// An older snapshot, its entries for the newest's records in record order,
// and the base columns kept of it.
struct OlderEntries {
    CivilTime taken;
    EntryBytes bytes;
    std::uint32_t count = 0;
    std::uint32_t last_record = 0;  // of the last entry added
    std::vector<std::uint8_t> skips;  // skip_size each
    BaseColumns bases;
    // Joined from parts (join_entries): the entries are these pieces, not
    // `bytes`, in memory `pieces_memory` holds (the parts' bytes and their
    // first distances again), which copies share.
    Pieces pieces;
    std::shared_ptr<const void> pieces_memory;
};

// The entries' bytes, in pieces, and how many there are.
Pieces entry_pieces(const OlderEntries& older);
std::size_t entries_size(const OlderEntries& older);

// Adds record `record`'s entry when what the snapshot held (`then`, none:
// not there yet) is not the newest's `now`.
void add_entry(OlderEntries& older, std::uint32_t record, const Counters* then, const Counters& now);
inline void add_entry(OlderEntries& older, std::uint32_t record, const std::optional<Counters>& then,
                      const Counters& now) {
    add_entry(older, record, then ? &*then : nullptr, now);
}

// Adds entries as another snapshot's walk read them, for users whose
// counters are the same in the newest they were read against as in the one
// they are added for: those of records `first` .. `last`, `count` of them,
// whose bytes from the first's flags on are `from_flags`, which lay at
// `flags_offset` among the entries walked. `skips`: the walked snapshot's
// skips from one past the first's own on (its records rising: those after
// `last` are not taken). A run's bytes are copied at once, and only the
// first's distance is made again (an entry at a time was 15 % of a day's
// first run on two processors).
void add_walked_run(OlderEntries& older, std::uint32_t first, std::uint32_t last, std::uint32_t count,
                    std::span<const std::uint8_t> from_flags, std::size_t flags_offset,
                    std::span<const std::uint8_t> skips);

// The entries of parts of one snapshot, each of records after those of the
// part before, joined as if each had been added to one: each part's first
// distance, from record 0, becomes one from the entry before it (which may
// take another number of bytes) and its skips move with its bytes.
// The parts' bytes are kept, not copied (the first run of a day on
// 1,000,000 users: copying three snapshots' parts took 3 to 6 ms on eight
// threads, most of it faulting in the memory they went to); their bases are
// not joined.
OlderEntries join_entries(std::vector<OlderEntries> parts);

// The file's sections in order, as pieces of memory to write one after the
// other after the head; the head is made once their checksums are known.
std::vector<Pieces> history_sections(const std::vector<OlderEntries>& older, const NewestColumns& newest);
std::vector<std::uint8_t> history_head(const std::vector<OlderEntries>& older, const NewestColumns& newest,
                                       const std::vector<std::uint64_t>& section_checksums);

// The whole file for `snapshots`, oldest first, dates strictly rising, the
// last the newest; at most max_snapshots. The older ones are matched to the
// newest's records as a run matches them; `bases` (per older one, or none)
// the counters each keeps base columns of.
std::vector<std::uint8_t> encode_history(const std::vector<Snapshot>& snapshots,
                                         const std::vector<ColumnSet>& bases = {});

// The whole file for a run's gathered snapshots, in memory (a run writes
// the same pieces without joining them).
std::vector<std::uint8_t> encode_history(const std::vector<OlderEntries>& older, const NewestColumns& newest);

// Puts right the checksums of a history file changed on purpose (by tests
// and fuzzing), so that what is wrong with it is the change alone. Leaves
// alone what is too short to hold them.
void reseal_history(std::vector<std::uint8_t>& bytes);

}  // namespace zental::history
