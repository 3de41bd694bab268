/*
 * Reads, checks and writes a history of user counters in which the newest snapshot is stored
 * whole, column by column, and older ones as differences from it. Decoding checks the header and
 * table first and hands out views into the caller's bytes, which must outlive them; the sections'
 * checksums and the order of the entries are checked after that. Entries are read by a walk that
 * steps from record to record and can begin at a skip near the one wanted. Writing gathers entries
 * in rising record order, takes the checksum of each section, and builds the head from those sums.
 * history_sections, history_head and decode_history_layout must agree on the order of the
 * sections.
 */
#include "history/history_file.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <utility>

#include "history/file_bytes.h"

namespace zental::history {

// The columns are written from memory as they stand, and read in place.
static_assert(std::endian::native == std::endian::little, "the history's columns are little-endian in memory");

namespace {

// The multipliers of XXH64, which checksum64 computes with seed 0. Changing one would make the
// checksums in existing files fail.
constexpr std::uint64_t prime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t prime2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t prime3 = 0x165667B19E3779F9ull;
constexpr std::uint64_t prime4 = 0x85EBCA77C2B2AE63ull;
constexpr std::uint64_t prime5 = 0x27D4EB2F165667C5ull;

// `bits` must lie in 1 to 63: with 0 the right shift would be by 64, which is undefined.
constexpr std::uint64_t rotate_left(std::uint64_t value, int bits) { return value << bits | value >> (64 - bits); }

using file_bytes::load16;
using file_bytes::load32;
using file_bytes::load64;
using file_bytes::store16;
using file_bytes::store32;
using file_bytes::store64;

// Takes eight input bytes into a lane. Unsigned arithmetic wraps on overflow, and the result
// depends on that.
std::uint64_t hash_round(std::uint64_t accumulator, std::uint64_t input) {
    accumulator += input * prime2;
    return rotate_left(accumulator, 31) * prime1;
}

// Folds a finished lane into the hash, after giving the lane one more round from zero.
std::uint64_t merge_round(std::uint64_t accumulator, std::uint64_t value) {
    accumulator ^= hash_round(0, value);
    return accumulator * prime1 + prime4;
}

// A total past 2^63 - 1 cannot be written; read one as the cap.

// Where each table field lies.
constexpr std::size_t table_count = 8;
// How many skips follow the entries, counted in units of skip_size; it must be 0 for the newest
// snapshot, which has none.
constexpr std::size_t table_skips = 12;
// Counted from the start of the file. Decoding demands that it equal the end of the snapshot
// before, so no gap or overlap is possible.
constexpr std::size_t table_offset = 16;
// For an older snapshot this covers entries, skips and base columns together; the size of the
// entries is what remains after the other two.
constexpr std::size_t table_length = 24;
// An older snapshot has two sums here, of its entries and of its skips. The newest has one for
// each column, running on over the bytes that hold the base fields in an older snapshot's entry.
constexpr std::size_t table_checksums = 32;
// An older snapshot's base columns (version 4): which (a ColumnSet), and the
// checksum of each, times on first.
constexpr std::size_t table_bases = 48;
constexpr std::size_t table_base_checksums = 56;
// Names, column 0, have no base, so column 1 takes the first slot: column 3 lies at 56 + 8 * 2 =
// 72.
constexpr std::size_t base_checksum_at(std::size_t column) { return table_base_checksums + 8 * (column - 1); }

// The bytes of the base columns of `set` for `records` records.
std::uint64_t bases_size(ColumnSet set, std::uint64_t records) {
    // `records` is the newest snapshot's count, not the older one's own: a base column has a value
    // for each record of the newest.
    std::uint64_t size = 0;
    for (std::size_t c = 0; c < column_count; ++c)
        if (has_column(set, c)) size += records * column_sizes[c];
    return size;
}

bool all_zero(const std::uint8_t* p, std::size_t size) {
    return std::all_of(p, p + size, [](std::uint8_t b) { return b == 0; });
}

// Covers the header and the whole table, and so the sections' checksums stored there. It must be
// taken after all other fields are set.
std::uint64_t header_checksum(std::span<const std::uint8_t> head) {
    // The checksum's own eight bytes (56..63) read as zero.
    std::vector<std::uint8_t> copy(head.begin(), head.end());
    if (copy.size() >= history_header_size) std::fill(copy.begin() + 56, copy.begin() + 64, std::uint8_t{0});
    return checksum64(copy);
}

std::size_t head_size(std::size_t snapshots) { return history_header_size + snapshots * history_table_entry_size; }

// Messages count snapshots from 1, while the index counts from 0.
std::string which(std::size_t index, const SnapshotView& snapshot) {
    return "snapshot " + std::to_string(index + 1) + " (" + short_date_text(snapshot.taken.date) + ")";
}

const char* column_name(Column column) {
    switch (column) {
        case Column::names: return "names";
        case Column::times_on: return "times on";
        case Column::files_uploaded: return "files up";
        case Column::files_downloaded: return "files down";
        case Column::bytes_uploaded: return "bytes up";
        case Column::bytes_downloaded: return "bytes down";
    }
    return "";
}

// Unsigned LEB128, at most ten bytes; false where the bytes end first or
// the value runs past 64 bits.
bool read_varint(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& value) {
    // Seven bits a byte, lowest first: AC 02 gives 0x2C + (2 << 7) = 300. On failure `p` and
    // `value` are left part of the way, so a caller must not go on from them.
    value = 0;
    for (int shift = 0; shift < 64 && p < end; shift += 7) {
        const std::uint8_t byte = *p++;
        value |= std::uint64_t{byte & 0x7Fu} << shift;
        // The tenth byte comes at shift 63, where one bit is left; anything above 1 there would
        // not fit.
        if ((byte & 0x80) == 0) return shift < 63 || byte <= 1;
    }
    return false;
}

// The caller provides the room, up to ten bytes for a 64-bit value, and gets back the place after
// the last byte written.
std::uint8_t* put_varint(std::uint8_t* p, std::uint64_t value) {
    while (value >= 0x80) {
        *p++ = static_cast<std::uint8_t>(value | 0x80);
        // The cast above kept the low byte with its high bit set, so seven bits are done: 300
        // writes AC, and 2 is left for the last byte.
        value >>= 7;
    }
    *p++ = static_cast<std::uint8_t>(value);
    return p;
}

// Interleaves the signs so that small differences either way stay short: 0, -1, 1, -2 become 0, 1,
// 2, 3. As a plain unsigned number, -1 would take ten bytes.
std::uint64_t zigzag(std::int64_t value) {
    return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}
std::int64_t unzigzag(std::uint64_t value) {
    // The low bit is the sign: 3 gives 1 ^ -1 = -2, and 2 gives 1 ^ 0 = 1.
    return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

// Records count from 1, so the first stretch is records 1 to records_per_skip. Record 0 would wrap
// around; callers rule it out before they ask.
constexpr std::uint32_t stretch_of(std::uint32_t record) { return (record - 1) / records_per_skip; }

// The absent flag and the five bits above bit 0, which serve the five counters; any other bit
// makes an entry unreadable.
constexpr unsigned entry_flag_bits = entry_absent | ((1u << 5) - 1) << 1;

// The counters in an entry's order.
std::array<std::int64_t, 5> counter_values(const Counters& c) {
    // Position c here goes with the flag entry_differs << c and with column c + 1, so a new order
    // would change what the stored entries mean.
    return {c.times_on, c.files_uploaded, c.files_downloaded, c.bytes_uploaded, c.bytes_downloaded};
}

// The newest's value plus an entry's difference, kept in the counter's range
// (so that a file other than its writer meant still reads in range).
template <typename T>
T plus(T value, std::int64_t difference, std::int64_t most) {
    const auto base = static_cast<std::int64_t>(value);
    // The room left is compared before the sum is made, so nothing overflows: 65530 plus 10 with a
    // most of 65535 has room for 5 and gives 65535, and 3 plus -5 gives 0. `value` must already
    // lie in 0 to `most`.
    const std::int64_t sum = difference > 0 ? (difference > most - base ? most : base + difference)
                                            : (difference < -base ? 0 : base + difference);
    return static_cast<T>(sum);
}

constexpr int index_bucket_bits = 16;
// Takes the hash's top 16 bits, so the result is below 65536 and fits the buckets that
// make_name_index lays out.
constexpr std::uint64_t index_bucket(std::uint64_t hash) { return hash >> (64 - index_bucket_bits); }

// A view of the same memory, not a copy: the values must stay in place while it is in use.
template <typename T>
std::span<const std::uint8_t> bytes_of(const T* values, std::size_t count) {
    return {reinterpret_cast<const std::uint8_t*>(values), count * sizeof(T)};
}

}  // namespace

namespace {

// The checksum's four lanes, over the bytes in stripes of 32.
struct Lanes {
    // XXH64's starting values for seed 0; the subtraction for v4 wraps on purpose.
    std::uint64_t v1 = prime1 + prime2;
    std::uint64_t v2 = prime2;
    std::uint64_t v3 = 0;
    std::uint64_t v4 = 0 - prime1;
};

// The stripes at `p` while 32 bytes are left before `end`; where they end.
const std::uint8_t* add_stripes(Lanes& lanes, const std::uint8_t* p, const std::uint8_t* end) {
    // Leaves at most 31 bytes, which the caller passes on to finish_checksum or holds for the next
    // piece.
    for (; end - p >= 32; p += 32) {
        lanes.v1 = hash_round(lanes.v1, load64(p));
        lanes.v2 = hash_round(lanes.v2, load64(p + 8));
        lanes.v3 = hash_round(lanes.v3, load64(p + 16));
        lanes.v4 = hash_round(lanes.v4, load64(p + 24));
    }
    return p;
}

// The checksum of `size` bytes whose stripes went into `lanes` (none where
// there were fewer than 32), their last bytes (fewer than 32) at p .. end.
std::uint64_t finish_checksum(const Lanes* lanes, std::size_t size, const std::uint8_t* p, const std::uint8_t* end) {
    // Without lanes the hash starts from prime5 alone, as XXH64 does for inputs under 32 bytes.
    std::uint64_t hash = prime5;
    if (lanes != nullptr) {
        hash = rotate_left(lanes->v1, 1) + rotate_left(lanes->v2, 7) + rotate_left(lanes->v3, 12) +
               rotate_left(lanes->v4, 18);
        // The order of the lanes matters, since each merge multiplies what the ones before gave.
        hash = merge_round(hash, lanes->v1);
        hash = merge_round(hash, lanes->v2);
        hash = merge_round(hash, lanes->v3);
        hash = merge_round(hash, lanes->v4);
    }
    // This is the size of the whole input, not of the bytes left at `p`.
    hash += size;
    // What is left goes in by eights, then at most one four, then single bytes: 15 bytes are read
    // as 8, 4, 1, 1 and 1.
    for (; end - p >= 8; p += 8) hash = rotate_left(hash ^ hash_round(0, load64(p)), 27) * prime1 + prime4;
    if (end - p >= 4) {
        hash = rotate_left(hash ^ (std::uint64_t{load32(p)} * prime1), 23) * prime2 + prime3;
        p += 4;
    }
    for (; p < end; ++p) hash = rotate_left(hash ^ (*p * prime5), 11) * prime1;
    // Spreads the last bytes taken in over all 64 bits; without it they would touch few of them.
    hash ^= hash >> 33;
    hash *= prime2;
    hash ^= hash >> 29;
    hash *= prime3;
    hash ^= hash >> 32;
    return hash;
}

}  // namespace

std::uint64_t checksum64(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* const end = bytes.data() + bytes.size();
    // Under 32 bytes there is no whole stripe, and the hash must then leave the lanes out rather
    // than merge their starting values.
    if (bytes.size() < 32) return finish_checksum(nullptr, bytes.size(), bytes.data(), end);
    Lanes lanes;
    return finish_checksum(&lanes, bytes.size(), add_stripes(lanes, bytes.data(), end), end);
}

// Gives what checksum64 gives for the pieces laid end to end, wherever the cuts fall. With pieces
// of 20 and 50 bytes, the 20 are held, 12 more complete a stripe, the next 32 are read in place
// and 6 are held for the end.
std::uint64_t checksum64_of_pieces(const Pieces& pieces) {
    std::size_t size = 0;
    for (const auto& piece : pieces) size += piece.size();
    // A stripe that pieces share is put together here.
    std::array<std::uint8_t, 32> shared;
    std::size_t held = 0;
    Lanes lanes;
    for (const auto& piece : pieces) {
        if (piece.empty()) continue;  // it may have no memory at all
        const std::uint8_t* p = piece.data();
        const std::uint8_t* const end = p + piece.size();
        // A piece goes through `shared` when bytes wait there, to keep the stripes in line with
        // the whole input, or when it is too short for a stripe of its own.
        if (held > 0 || end - p < 32) {
            const std::size_t taken = std::min<std::size_t>(shared.size() - held, piece.size());
            std::memcpy(shared.data() + held, p, taken);
            held += taken;
            p += taken;
            // Still not full means that the piece is used up, and its bytes wait for the next one.
            if (held < shared.size()) continue;
            add_stripes(lanes, shared.data(), shared.data() + shared.size());
            held = 0;
        }
        // Here nothing is held, so the rest of the piece is read where it lies and its last bytes,
        // fewer than 32, start `shared` afresh.
        p = add_stripes(lanes, p, end);
        std::memcpy(shared.data(), p, static_cast<std::size_t>(end - p));
        held = static_cast<std::size_t>(end - p);
    }
    // The size of all pieces decides whether the lanes count: with fewer than 32 bytes in total no
    // stripe was ever added.
    return finish_checksum(size >= 32 ? &lanes : nullptr, size, shared.data(), shared.data() + held);
}

// The text is not copied: it points at the name's own bytes and lasts no longer than they do.
std::string_view trimmed_name(const UserName& name) {
    return {reinterpret_cast<const char*>(name.data()), trimmed_name_length(name.data())};
}

// Checks the header, the table and where each section lies, but neither the sections' checksums
// nor their entries; decode_history adds those. The checks go from the outside in, so that a field
// is used only after the bytes it lies in are known to be there.
DecodeResult decode_history_layout(std::span<const std::uint8_t> bytes) {
    const auto fail = [](std::string reason) { return DecodeResult{std::nullopt, std::move(reason)}; };
    if (std::string wrong = file_bytes::check_head(bytes, history_magic, "history", history_header_size, history_version,
                                                   oldest_history_version);
        !wrong.empty())
        return fail(std::move(wrong));
    // Files before version 4 have no base columns, and the bytes of those fields must then be zero
    // like other unused ones.
    const bool has_bases = load32(bytes.data() + 8) >= 4;
    const std::uint32_t count = load32(bytes.data() + file_bytes::count_offset);
    // Checked before head_size uses it, so a damaged count cannot ask for an enormous table.
    if (count < 1 || count > max_snapshots) return fail("holds " + std::to_string(count) + " snapshots");
    const std::size_t head = head_size(count);
    if (bytes.size() < head) return fail("cut short in its table");
    // Comes before the length check, so a damaged length field is reported as a fault of the
    // header and not as a file cut short.
    if (load64(bytes.data() + 56) != header_checksum(bytes.first(head))) return fail("header checksum does not match");
    if (std::string wrong = file_bytes::check_length(bytes); !wrong.empty()) return fail(std::move(wrong));
    if (!all_zero(bytes.data() + 24, 32)) return fail("unknown header fields");

    HistoryView history;
    // Where the next snapshot must begin. The sections follow the table without gaps, in the
    // table's order.
    std::uint64_t expected_offset = head;
    // The older snapshots' base columns run the newest's length.
    const std::uint32_t records =
        load32(bytes.data() + history_header_size + std::size_t{count - 1} * history_table_entry_size + table_count);
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint8_t* p = bytes.data() + history_header_size + std::size_t{k} * history_table_entry_size;
        SnapshotView snapshot;
        snapshot.taken = CivilTime{{load16(p), p[2], p[3]}, p[4], p[5], p[6]};
        const std::string name = "snapshot " + std::to_string(k + 1);
        // Second 60 is accepted, as a leap second can give it.
        if (!is_valid_date(snapshot.taken.date) || snapshot.taken.hour > 23 || snapshot.taken.minute > 59 ||
            snapshot.taken.second > 60)
            return fail(name + ": no such date");
        // Equal dates fail too: there is one snapshot a day at most, and the ascending order is
        // what baseline_for searches by.
        if (k > 0 && !(history.snapshots.back().taken.date < snapshot.taken.date))
            return fail(name + ": dates out of order");
        const bool last = k + 1 == count;
        // The last snapshot must be the full one and the others older ones, since their entries
        // are differences from it.
        if (p[7] != static_cast<std::uint8_t>(last ? SnapshotKind::full : SnapshotKind::older))
            return fail(name + ": wrong kind");
        snapshot.kind = static_cast<SnapshotKind>(p[7]);
        const std::size_t checksums = last ? column_count : 2;
        if (!last && has_bases) snapshot.bases = load32(p + table_bases);
        // A bit for names or for an unknown column is refused here, before the set decides any
        // sizes.
        if ((snapshot.bases & ~counter_columns) != 0) return fail(name + ": unknown fields");
        // Every field this version does not use is 0.
        std::array<std::uint8_t, history_table_entry_size> unused;
        // A copy of the table entry in which the fields in use are blanked; whatever is still not
        // zero belongs to no known field.
        std::memcpy(unused.data(), p, unused.size());
        std::fill_n(unused.begin(), table_checksums + 8 * checksums, std::uint8_t{0});
        if (!last && has_bases) store32(unused.data() + table_bases, 0);
        for (std::size_t c = 1; c < column_count; ++c)
            if (has_column(snapshot.bases, c))
                store64(unused.data() + base_checksum_at(c), 0);
        if ((last && !all_zero(p + table_skips, 4)) || !all_zero(unused.data() + table_checksums,
                                                                  history_table_entry_size - table_checksums))
            return fail(name + ": unknown fields");
        snapshot.count = load32(p + table_count);
        if (load64(p + table_offset) != expected_offset) return fail(name + ": misplaced");
        const std::uint64_t size = load64(p + table_length);
        const std::uint64_t skips = std::uint64_t{load32(p + table_skips)} * skip_size;
        const std::uint64_t bases = bases_size(snapshot.bases, records);
        // The newest's length follows from its count. An older one must at least hold its skips
        // and bases, or the subtraction for the size of its entries below would wrap.
        if (last ? size != std::uint64_t{snapshot.count} * newest_record_size : size < skips + bases)
            return fail(name + ": wrong length");
        // Written as a subtraction because offset plus size could overflow. The offset never
        // passes the end of the file, as the earlier rounds checked.
        if (size > bytes.size() - expected_offset) return fail(name + ": runs past the end of the file");
        for (std::size_t c = 0; c < checksums; ++c) snapshot.checksums[c] = load64(p + table_checksums + 8 * c);
        std::size_t at = static_cast<std::size_t>(expected_offset);
        if (last) {
            for (std::size_t c = 0; c < column_count; ++c) {
                snapshot.columns[c] = bytes.subspan(at, std::size_t{snapshot.count} * column_sizes[c]);
                at += snapshot.columns[c].size();
            }
        } else {
            // Within an older snapshot the entries come first, then the skips, then the base
            // columns in column order.
            snapshot.entries = bytes.subspan(at, static_cast<std::size_t>(size - skips - bases));
            snapshot.skips = bytes.subspan(at + snapshot.entries.size(), static_cast<std::size_t>(skips));
            at += snapshot.entries.size() + snapshot.skips.size();
            for (std::size_t c = 1; c < column_count; ++c) {
                if (!has_column(snapshot.bases, c)) continue;
                snapshot.columns[c] = bytes.subspan(at, std::size_t{records} * column_sizes[c]);
                snapshot.base_checksums[c] = load64(p + base_checksum_at(c));
                at += snapshot.columns[c].size();
            }
        }
        expected_offset += size;
        history.snapshots.push_back(snapshot);
    }
    // The lengths of the snapshots must use up the file exactly.
    if (expected_offset != bytes.size()) return fail("bytes between the snapshots");
    // Record numbers in entries rise and stop at the newest's count, so there cannot be more
    // entries than records.
    for (std::size_t k = 0; k + 1 < history.snapshots.size(); ++k)
        if (history.snapshots[k].count > records) return fail("snapshot " + std::to_string(k + 1) + ": too many entries");
    return DecodeResult{std::move(history), {}};
}

// A section is either one column or, with no column given, an older snapshot's entries and skips
// together. An empty string means that the sums match.
std::string check_section_sums(const HistoryView& history, const Section& section) {
    const SnapshotView& snapshot = history.snapshots[section.snapshot];
    if (section.column) {
        const auto c = static_cast<std::size_t>(*section.column);
        const bool older = snapshot.kind == SnapshotKind::older;
        // An older snapshot has a column only where its base was kept, so asking for another is a
        // fault and not an empty match.
        if (older && (snapshot.bases & column_bit(*section.column)) == 0)
            return which(section.snapshot, snapshot) + ": " + column_name(*section.column) + ": not kept";
        if (checksum64(snapshot.columns[c]) != (older ? snapshot.base_checksums[c] : snapshot.checksums[c]))
            return which(section.snapshot, snapshot) + ": " + column_name(*section.column) + ": checksum does not match";
        return {};
    }
    if (checksum64(snapshot.entries) != snapshot.checksums[0] || checksum64(snapshot.skips) != snapshot.checksums[1])
        return which(section.snapshot, snapshot) + ": checksum does not match";
    return {};
}

// A column is done once its checksum matches. Entries are also walked from first to last, since a
// matching sum says nothing about whether the records rise or the skips point at entries.
std::string check_section(const HistoryView& history, const Section& section) {
    if (std::string wrong = check_section_sums(history, section); !wrong.empty() || section.column) return wrong;
    // What a checksum cannot tell: the order, the range and the skips that
    // lookups rely on, as a walk from the start reads them.
    EntryWalk walk = start_walk(history, section.snapshot, 1);
    WalkedStretch stretch;
    begin_stretch(stretch, walk);
    while (walk.next != UINT32_MAX) pass_entry(walk);
    end_stretch(stretch, walk);
    // The one stretch runs from the start to the end, so check_walked can compare the totals as
    // well.
    return check_walked(history, section.snapshot, {stretch});
}

namespace {

// UINT32_MAX as the next record lies above any limit, so loops that run while `next` is below one
// stop by themselves. `wrong` is kept as a pointer and must outlast the walk; the callers pass
// literals.
void stop_walk(EntryWalk& walk, const char* wrong) {
    walk.wrong = wrong;
    walk.next = UINT32_MAX;
    walk.flags = walk.end;
}

// Reads the distance of the entry at walk.entry_offset, which follows the
// entry of record `before` (0: none), and checks it as check_section does.
// Inline, as the entry's reading: a walk does this for every entry.
[[gnu::always_inline]] inline void read_distance(EntryWalk& walk, std::uint32_t before) {
    const std::uint8_t* p = walk.start + walk.entry_offset;
    // Running out exactly between two entries is the regular end, so no fault is set.
    if (p == walk.end) {
        walk.next = UINT32_MAX;
        walk.flags = walk.end;
        return;
    }
    std::uint64_t distance = 0;
    // Most distances take a byte, and the flags follow.
    if (walk.end - p >= 2 && *p < 0x80) distance = *p++;
    else if (!read_varint(p, walk.end, distance) || p >= walk.end) return stop_walk(walk, "an entry cut short");
    // A distance of 0 would repeat a record, and one past the records left would leave the
    // newest's range. `before` has passed this check itself, so the subtraction cannot wrap and
    // the cast below loses nothing.
    if (distance == 0 || distance > walk.records - before) return stop_walk(walk, "records out of order");
    const auto record = static_cast<std::uint32_t>(before + distance);
    const bool starts_stretch = before == 0 || stretch_of(before) != stretch_of(record);
    const std::uint8_t* skip = walk.skips + walk.skip * skip_size;
    // The next unused skip belongs to this entry when its offset, the second half of the skip, is
    // where the entry begins.
    const bool skipped = walk.skip < walk.skip_count && load32(skip + 4) == walk.entry_offset;
    // An entry has a skip exactly when it is the first in its stretch. A missing one and a
    // needless one both fail, as start_walk's search depends on them.
    if (skipped != starts_stretch) return stop_walk(walk, "skips out of place");
    if (skipped && load32(skip) != record) return stop_walk(walk, "a skip names another record");
    walk.skip += skipped ? 1 : 0;
    walk.next = record;
    walk.flags = p;
}

// The entry at walk.flags, its differences read into `difference`; the walk
// then at the next entry.
template <bool with_differences>
[[gnu::always_inline]] inline std::uint8_t read_walked_entry(EntryWalk& walk, std::array<std::int64_t, 5>& difference) {
    const std::uint8_t* p = walk.flags;
    const std::uint8_t flags = *p++;
    // The absent flag must stand alone: a user who was not there has no differences to store.
    if ((flags & ~entry_flag_bits) != 0 || ((flags & entry_absent) != 0 && flags != entry_absent)) {
        stop_walk(walk, "unknown flags");
        return entry_absent;
    }
    for (std::size_t c = 0; c < 5; ++c) {
        if ((flags & (entry_differs << c)) == 0) continue;
        if constexpr (!with_differences) {
            // Passed over, a difference's length is all that counts: where
            // a word of it lies before the end, its first byte without the
            // high bit tells it (a varint of at most eight bytes is whole).
            if (walk.end - p >= 8) {
                // After the inversion the high bit is set in bytes that end a varint, and the
                // lowest such bit marks the first end. For AC 02 that is bit 15, and 15 / 8 + 1 =
                // 2 bytes are passed.
                const std::uint64_t last_bytes = ~load64(p) & 0x8080808080808080ull;
                if (last_bytes != 0) {
                    p += static_cast<unsigned>(std::countr_zero(last_bytes)) / 8 + 1;
                    continue;
                }
            }
        }
        // Reached where the value is wanted, where fewer than eight bytes are left, or where the
        // varint is longer than eight bytes.
        std::uint64_t value = 0;
        if (!read_varint(p, walk.end, value)) {
            stop_walk(walk, "an entry cut short");
            return entry_absent;
        }
        if constexpr (with_differences) difference[c] = unzigzag(value);
    }
    // Counted only once the entry is whole; check_walked compares the sum with the snapshot's own
    // count.
    ++walk.walked;
    walk.entry_offset = static_cast<std::size_t>(p - walk.start);
    // walk.next still names the record just read, from which the next distance counts; it goes in
    // by value because the call overwrites it.
    read_distance(walk, walk.next);
    return flags;
}

}  // namespace

// Leaves the walk at the first entry whose record is `record` or later, or at the end. The
// snapshot must be an older one, as the newest has no entries.
EntryWalk start_walk(const HistoryView& history, std::size_t snapshot, std::uint32_t record) {
    const SnapshotView& older = history.snapshots[snapshot];
    EntryWalk walk;
    walk.start = older.entries.data();
    walk.end = walk.start + older.entries.size();
    walk.records = newest_of(history).count;
    walk.skips = older.skips.data();
    walk.skip_count = older.skips.size() / skip_size;
    // From the last skip at or before the record: a walk over a stretch of
    // the records reads at most one stretch of entries before it.
    std::size_t low = 0;
    // From the first record, always from the start: its skip is checked then.
    std::size_t high = record > 1 ? walk.skip_count : 0;
    // Finds the first skip past the record, so the one before it, at low - 1, is the last at or
    // before the record.
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (load32(walk.skips + middle * skip_size) <= record) low = middle + 1;
        else high = middle;
    }
    // No skip lies at or before the record, so the walk starts with the first entry, whose
    // distance counts from record 0.
    if (low == 0) {
        walk.entry_offset = 0;
        read_distance(walk, 0);
    } else {
        // Whether the skip is right is checked by the walk before, which
        // meets this entry (check_walked).
        const std::uint8_t* skip = walk.skips + (low - 1) * skip_size;
        walk.entry_offset = load32(skip + 4);
        // The offset comes from the file and is not checked yet; the clamp keeps the pointer
        // within the entries, and one at their end then fails as cut short.
        const std::uint8_t* p = walk.start + std::min<std::size_t>(walk.entry_offset, older.entries.size());
        std::uint64_t distance = 0;
        const std::uint32_t skipped = load32(skip);
        // The distance is read just to get past it. It counts from an entry this walk has not
        // seen, so the record number is taken from the skip.
        if (!read_varint(p, walk.end, distance) || p >= walk.end) {
            stop_walk(walk, "an entry cut short");
        } else if (skipped < 1 || skipped > walk.records) {
            stop_walk(walk, "records out of order");
        } else {
            walk.next = skipped;
            walk.flags = p;
            // The skip used was low - 1, so the next one to meet is `low`.
            walk.skip = low;
        }
    }
    while (walk.next < record) pass_entry(walk);
    // Entries passed on the way here lie before the record and belong to the walk before this one;
    // counting them would make the total too high.
    walk.walked = 0;
    return walk;
}

void pass_entry(EntryWalk& walk) {
    std::array<std::int64_t, 5> unused;
    read_walked_entry<false>(walk, unused);
}

// Passes the entries of records below `limit` and returns how many. `last` becomes the record of
// the last one passed and keeps its old value where there is none.
std::uint32_t pass_entries_before(EntryWalk& walk, std::uint32_t limit, std::uint32_t& last) {
    std::array<std::int64_t, 5> unused;
    std::uint32_t passed = 0;
    // A walk that ends or finds something wrong has no more entries.
    while (walk.next < limit) {
        last = walk.next;
        read_walked_entry<false>(walk, unused);
        ++passed;
    }
    return passed;
}

// `newest` must be the counters of the record at walk.next. False means that the user was not
// there then, or that the entry could not be read, which walk.wrong tells apart; `then` is left
// alone in both cases.
bool take_entry_into(EntryWalk& walk, const Counters& newest, Counters& then) {
    std::array<std::int64_t, 5> difference{};
    const std::uint8_t flags = read_walked_entry<true>(walk, difference);
    if ((flags & entry_absent) != 0) return false;
    // The most a 16-bit counter holds; plus() stops there and at 0.
    constexpr std::int64_t count_most = UINT16_MAX;
    then.times_on = plus(newest.times_on, difference[0], count_most);
    then.files_uploaded = plus(newest.files_uploaded, difference[1], count_most);
    then.files_downloaded = plus(newest.files_downloaded, difference[2], count_most);
    then.bytes_uploaded = plus(newest.bytes_uploaded, difference[3], INT64_MAX);
    then.bytes_downloaded = plus(newest.bytes_downloaded, difference[4], INT64_MAX);
    return true;
}

void take_entry_into_bases(EntryWalk& walk, const SnapshotView& newest, BaseColumns& bases) {
    // Taken first, because reading the entry moves the walk on to the next record.
    const std::size_t i = walk.next - 1;
    std::array<std::int64_t, 5> difference{};
    const std::uint8_t flags = read_walked_entry<true>(walk, difference);
    if ((flags & entry_absent) != 0) {
        set_bases(bases, static_cast<std::uint32_t>(i + 1), nullptr);
        return;
    }
    for (std::size_t c = 1; c < column_count; ++c) {
        // A counter that does not differ keeps the value already in the base column, so the
        // newest's values must be in place before this call.
        if (!has_column(bases.set, c) || (flags & (entry_differs << (c - 1))) == 0) continue;
        std::uint8_t* const at = bases.at[c] + i * column_sizes[c];
        if (column_sizes[c] == 2) {
            store16(at, plus(count_at(newest.columns[c], i), difference[c - 1], UINT16_MAX));
        } else {
            const std::int64_t held = plus(bytes_at(newest.columns[c], i), difference[c - 1], INT64_MAX);
            store64(at, static_cast<std::uint64_t>(held));
        }
    }
}

// An empty result stands for an absent user and for an unreadable entry alike, as with
// take_entry_into.
std::optional<Counters> take_entry(EntryWalk& walk, const Counters& newest) {
    Counters then;
    if (!take_entry_into(walk, newest, then)) return std::nullopt;
    return then;
}

// To be called before the walk passes its first entry: these three values are matched against the
// end of the stretch before.
void begin_stretch(WalkedStretch& stretch, const EntryWalk& walk) {
    stretch.first_offset = walk.entry_offset;
    stretch.first_record = walk.next;
    stretch.first_skip = walk.skip;
}

void end_stretch(WalkedStretch& stretch, const EntryWalk& walk) {
    stretch.end_offset = walk.entry_offset;
    stretch.end_record = walk.next;
    stretch.end_skip = walk.skip;
    stretch.walked = walk.walked;
    // A fault noted in the stretch earlier is kept, so the first one is reported.
    if (stretch.wrong == nullptr) stretch.wrong = walk.wrong;
    // Both are needed, since stop_walk sets the same UINT32_MAX for a walk that failed.
    stretch.reached_end = walk.wrong == nullptr && walk.next == UINT32_MAX;
}

// The stretches must be given in the order of their records. Faults found in a walk are reported
// first, then seams that do not meet, then the totals.
std::string check_walked(const HistoryView& history, std::size_t snapshot, const std::vector<WalkedStretch>& stretches) {
    const SnapshotView& older = history.snapshots[snapshot];
    const std::string wrong = which(snapshot, older) + ": ";
    std::uint64_t walked = 0;
    for (std::size_t k = 0; k < stretches.size(); ++k) {
        const WalkedStretch& stretch = stretches[k];
        if (stretch.wrong != nullptr) return wrong + stretch.wrong;
        // Each walk begins where the one before stopped, at the same record:
        // together they read the entries as one walk from the start would.
        // (The first walks from the start.)
        const bool meets = k == 0 || (stretch.first_offset == stretches[k - 1].end_offset &&
                                      stretch.first_record == stretches[k - 1].end_record &&
                                      stretch.first_skip == stretches[k - 1].end_skip);
        if (!meets) return wrong + "skips out of place";
        walked += stretch.walked;
    }
    // Entries that were not walked to the end have no totals to compare, and that is not a fault.
    if (stretches.empty() || !stretches.back().reached_end) return {};
    if (walked < older.count) return wrong + "an entry cut short";
    if (walked > older.count) return wrong + "bytes after its entries";
    // The entries ran out while skips were left over, so those point at nothing.
    if (stretches.back().end_skip != older.skips.size() / skip_size) return wrong + "a skip that starts no entry";
    return {};
}

// Expects at least one snapshot, as decode_history_layout ensures: the newest's index is the size
// less one.
std::vector<Section> all_sections(const HistoryView& history) {
    std::vector<Section> sections;
    for (std::size_t k = 0; k + 1 < history.snapshots.size(); ++k) {
        sections.push_back({k, std::nullopt});
        // Older snapshots add just the base columns they kept, since check_section reports one
        // that was not kept as a fault.
        add_column_sections(sections, k, history.snapshots[k].bases);
    }
    add_column_sections(sections, history.snapshots.size() - 1, every_column);
    return sections;
}

void add_column_sections(std::vector<Section>& sections, std::size_t snapshot, ColumnSet set) {
    for (std::size_t c = 0; c < column_count; ++c)
        if (has_column(set, c)) sections.push_back({snapshot, static_cast<Column>(c)});
}

// Stops at the first fault and returns its words; an empty string means that all the sections
// given are good.
std::string check_sections(const HistoryView& history, const std::vector<Section>& sections) {
    for (const Section& section : sections)
        if (std::string wrong = check_section(history, section); !wrong.empty()) return wrong;
    return {};
}

// Reads every section of the file. A caller that needs a few of them can take
// decode_history_layout and check those alone.
DecodeResult decode_history(std::span<const std::uint8_t> bytes) {
    DecodeResult decoded = decode_history_layout(bytes);
    if (!decoded.history) return decoded;
    if (std::string wrong = check_sections(*decoded.history, all_sections(*decoded.history)); !wrong.empty())
        return DecodeResult{std::nullopt, std::move(wrong)};
    return decoded;
}

// For a decoded history these are in ascending order, as plan_snapshots and baseline_for need
// them.
std::vector<CivilDate> snapshot_dates(const HistoryView& history) {
    std::vector<CivilDate> dates;
    for (const SnapshotView& snapshot : history.snapshots) dates.push_back(snapshot.taken.date);
    return dates;
}

std::optional<Counters> counters_then(const HistoryView& history, std::size_t snapshot, std::uint32_t record,
                                      ColumnSet columns) {
    // Records count from 1 in the newest's order, also when an older snapshot is asked for.
    if (record < 1 || record > newest_of(history).count) return std::nullopt;
    const Counters newest = newest_counters(history, record, columns);
    // The newest snapshot has no entries to walk; its counters are the answer.
    if (snapshot + 1 >= history.snapshots.size()) return newest;
    // From the last skip at or before the record.
    EntryWalk walk = start_walk(history, snapshot, record);
    if (entry_at(walk, record)) return take_entry(walk, newest);
    // No entry means that nothing changed for this record, as add_entry leaves such records out.
    return newest;
}

// A counting sort of the records by the top bits of their name hashes: count each bucket, add up
// the counts to get the starts, then put each record in its place.
NameIndex make_name_index(const HistoryView& history) {
    const std::uint32_t count = newest_of(history).count;
    NameIndex index;
    // One slot more than there are buckets, so that bucket b ends at bucket_start[b + 1] for the
    // last one too.
    index.bucket_start.assign((std::size_t{1} << index_bucket_bits) + 1, 0);
    for (std::uint32_t record = 1; record <= count; ++record) ++index.bucket_start[index_bucket(newest_name(history, record)) + 1];
    // The counts were put one slot up, so the running sums are starts: counts of 2, 0 and 3 give
    // 0, 2, 2, 5.
    for (std::size_t b = 1; b < index.bucket_start.size(); ++b) index.bucket_start[b] += index.bucket_start[b - 1];
    // The next free place in each bucket. A copy, because bucket_start must still hold the starts
    // afterwards.
    std::vector<std::uint32_t> place(index.bucket_start.begin(), index.bucket_start.end() - 1);
    index.hashes.resize(count);
    index.records.resize(count);
    // In record order within a bucket, as the records come.
    for (std::uint32_t record = 1; record <= count; ++record) {
        const std::uint64_t hash = newest_name(history, record);
        const std::uint32_t at = place[index_bucket(hash)]++;
        index.hashes[at] = hash;
        index.records[at] = record;
    }
    return index;
}

// Gives the first record with this hash at or after `from`, and failing that the lowest one of
// all. With records 3, 9 and 20, `from` 5 gives 9 and `from` 21 gives 3.
std::optional<std::uint32_t> record_of_name(const NameIndex& index, std::uint64_t hash, std::uint32_t from) {
    // An index that was never built has no starts to look at.
    if (index.bucket_start.empty()) return std::nullopt;
    const std::uint64_t bucket = index_bucket(hash);
    std::optional<std::uint32_t> lowest;
    // A bucket holds its records in rising order.
    for (std::uint32_t i = index.bucket_start[bucket]; i < index.bucket_start[bucket + 1]; ++i) {
        // A bucket shares the top 16 bits only, so the whole hash must still be compared.
        if (index.hashes[i] != hash) continue;
        if (index.records[i] >= from) return index.records[i];
        if (!lowest) lowest = index.records[i];
    }
    return lowest;
}

// Lays the columns out in a block the caller provides, which must be aligned for 64-bit values.
// `memory` is held to keep the block alive as long as the columns.
void place_columns(NewestColumns& columns, std::size_t records, std::byte* block, std::shared_ptr<void> memory) {
    columns.records = records;
    columns.memory = std::move(memory);
    // The 64-bit columns first, each keeping the next aligned.
    columns.names = reinterpret_cast<std::uint64_t*>(block);
    // With 3 records the names take bytes 0 to 23, the byte counts start at 24 and 48, and the
    // 16-bit columns at 72, 78 and 84.
    columns.bytes_uploaded = columns.names + records;
    columns.bytes_downloaded = columns.bytes_uploaded + records;
    columns.times_on = reinterpret_cast<std::uint16_t*>(columns.bytes_downloaded + records);
    columns.files_uploaded = columns.times_on + records;
    columns.files_downloaded = columns.files_uploaded + records;
}

// Old values are not carried over and the new memory is not cleared, so each record must be set
// before it is read.
void resize_columns(NewestColumns& columns, std::size_t records) {
    // Taken in 64-bit words, rounded up, which gives the alignment the first column needs.
    std::shared_ptr<std::uint64_t[]> block(new std::uint64_t[(columns_block_size(records) + 7) / 8]);
    std::byte* const at = reinterpret_cast<std::byte*>(block.get());
    place_columns(columns, records, at, std::move(block));
}

BaseColumns make_base_columns(ColumnSet set, std::size_t records) {
    BaseColumns bases;
    // Names are dropped from the set, as a base column holds counters.
    bases.set = set & counter_columns;
    bases.records = records;
    // Not cleared either: every record of a kept column needs its value before the column is
    // written to a file.
    std::shared_ptr<std::uint64_t[]> block(new std::uint64_t[(bases_size(bases.set, records) + 7) / 8]);
    auto* at = reinterpret_cast<std::uint8_t*>(block.get());
    // The 64-bit columns first, each keeping the next aligned.
    for (const Column column : {Column::bytes_uploaded, Column::bytes_downloaded, Column::times_on,
                                Column::files_uploaded, Column::files_downloaded}) {
        if ((bases.set & column_bit(column)) == 0) continue;
        const auto c = static_cast<std::size_t>(column);
        bases.at[c] = at;
        at += records * column_sizes[c];
    }
    // The pointers above lead into this block, so it is shared with each copy of the columns.
    bases.memory = std::move(block);
    return bases;
}

namespace {

// A skip for record `record`'s entry, about to be added, where it starts a
// stretch.
void skip_to_entry(OlderEntries& older, std::uint32_t record) {
    // Must run before the entry's bytes are added, since the present size is the offset stored in
    // the skip. The count is tested first because there is no last record yet when it is 0.
    if (older.count == 0 || stretch_of(record) != stretch_of(older.last_record)) {
        const std::size_t at = older.skips.size();
        older.skips.resize(at + skip_size);
        store32(older.skips.data() + at, record);
        store32(older.skips.data() + at + 4, static_cast<std::uint32_t>(older.bytes.size()));
    }
}

// Record `record`'s entry, its bytes in two parts, after the others: sized
// and copied (a vector's insert was 4 to 5 % of a day's first run). Inline:
// a call of its own cost a day's first run 5 % on two processors.
[[gnu::always_inline]] inline void append_entry(OlderEntries& older, std::uint32_t record,
                                                std::span<const std::uint8_t> head, std::span<const std::uint8_t> rest) {
    const std::size_t at = older.bytes.size();
    older.bytes.resize(at + head.size() + rest.size());
    std::memcpy(older.bytes.data() + at, head.data(), head.size());
    // An empty span may have no memory, and memcpy must not be given a null pointer even for no
    // bytes.
    if (!rest.empty()) std::memcpy(older.bytes.data() + at + head.size(), rest.data(), rest.size());
    ++older.count;
    older.last_record = record;
}

}  // namespace

// Records must come in rising order, because the distance to the last one is stored unsigned and
// must be at least 1. A null `then` says that the user was not there.
void add_entry(OlderEntries& older, std::uint32_t record, const Counters* then, const Counters& now) {
    // Leaving out what did not change keeps the snapshot small; a reader takes a missing entry to
    // mean the same counters as now.
    if (then && *then == now) return;
    skip_to_entry(older, record);
    // Made whole here, then added at once: a distance, the flags, five
    // differences, each at most ten bytes.
    std::uint8_t entry[64];
    std::uint8_t* p = put_varint(entry, record - older.last_record);
    // The flags come before the differences but are known only after them, so their byte is set
    // aside here.
    std::uint8_t* const flags = p++;
    *flags = entry_absent;
    if (then) {
        const std::array<std::int64_t, 5> was = counter_values(*then);
        const std::array<std::int64_t, 5> is = counter_values(now);
        *flags = 0;
        for (std::size_t c = 0; c < 5; ++c) {
            if (was[c] == is[c]) continue;
            *flags = static_cast<std::uint8_t>(*flags | entry_differs << c);
            // Then minus now, which a reader adds to the newest: 10 times on then and 12 now store
            // -2, zigzagged to 3, in one byte.
            p = put_varint(p, zigzag(was[c] - is[c]));
        }
    }
    append_entry(older, record, {entry, p}, {});
}

// Takes over `count` entries, from record `first` to `last`, as they are encoded in another
// snapshot. `from_flags` begins after the first entry's distance, which alone must be written
// anew, as it depends on the entry before. `skips` must start past the first entry's own skip,
// since skip_to_entry makes that one.
void add_walked_run(OlderEntries& older, std::uint32_t first, std::uint32_t last, std::uint32_t count,
                    std::span<const std::uint8_t> from_flags, std::size_t flags_offset,
                    std::span<const std::uint8_t> skips) {
    // Comes first, while the size is still the offset at which the first entry will begin.
    skip_to_entry(older, first);
    std::uint8_t distance[10];
    const std::size_t distance_size = static_cast<std::size_t>(put_varint(distance, first - older.last_record) - distance);
    // The entries after the first keep their distances, and so the stretch
    // each starts: its skip moves with the bytes.
    const std::size_t moved_to = older.bytes.size() + distance_size;
    for (std::size_t at = 0; at + skip_size <= skips.size(); at += skip_size) {
        const std::uint32_t record = load32(skips.data() + at);
        // The skips passed may go on past the run; those belong to entries that are not copied.
        if (record > last) break;
        const std::size_t skip = older.skips.size();
        older.skips.resize(skip + skip_size);
        store32(older.skips.data() + skip, record);
        // Shifts the offset by as much as the bytes move: with flags_offset 400 and moved_to 1000,
        // an entry at 500 goes to 1100.
        store32(older.skips.data() + skip + 4,
                static_cast<std::uint32_t>(load32(skips.data() + at + 4) - flags_offset + moved_to));
    }
    append_entry(older, last, {distance, distance_size}, from_flags);
    // append_entry has counted the run as one entry.
    older.count += count - 1;
}

namespace {

// A part's first entry's distance (from record 0), and the bytes it takes.
std::uint32_t first_distance(const OlderEntries& part, std::size_t& length) {
    // A part starts its distances from record 0, so its first distance is the number of its first
    // record. The part must have an entry.
    const std::uint8_t* p = part.bytes.data();
    std::uint64_t first = 0;
    read_varint(p, part.bytes.data() + part.bytes.size(), first);
    length = static_cast<std::size_t>(p - part.bytes.data());
    return static_cast<std::uint32_t>(first);
}

}  // namespace

// Puts together parts that were built separately over rising ranges of records. Their entries are
// not copied: the result points at the parts' bytes, with a new first distance for each. Parts
// must not be joined ones themselves, as `bytes` is all that is read; `taken` and the bases are
// left for the caller to set.
OlderEntries join_entries(std::vector<OlderEntries> parts) {
    struct Memory {
        std::vector<EntryBytes> parts;
        std::vector<std::uint8_t> distances;
    };
    auto memory = std::make_shared<Memory>();
    // Ten bytes a part, sized once: growing it later would move the distances that pieces already
    // point at.
    memory->distances.resize(parts.size() * 10);
    OlderEntries older;
    std::size_t size = 0;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const OlderEntries& part = parts[k];
        if (part.count == 0) continue;
        std::size_t rest = 0;
        const std::uint32_t first = first_distance(part, rest);
        std::uint8_t* const distance = memory->distances.data() + k * 10;
        const std::size_t length = static_cast<std::size_t>(put_varint(distance, first - older.last_record) - distance);
        const std::size_t moved = size + length;
        // Its first entry starts a stretch here too unless an entry before it
        // lies in the same stretch.
        const bool same_stretch = older.count > 0 && stretch_of(first) == stretch_of(older.last_record);
        // Two parts may meet within a stretch, which can have one skip only, so the later part's
        // first skip is then left out.
        for (std::size_t at = same_stretch ? skip_size : 0; at < part.skips.size(); at += skip_size) {
            const std::uint32_t offset = load32(part.skips.data() + at + 4);
            const std::size_t skip = older.skips.size();
            older.skips.resize(skip + skip_size);
            store32(older.skips.data() + skip, load32(part.skips.data() + at));
            // Offset 0 is the part's first entry, which now begins at its new distance. The others
            // shift by the change in that distance's length: with size 100, length 1 and rest 2,
            // an entry at 10 moves to 101 + 8 = 109.
            store32(older.skips.data() + skip + 4,
                    static_cast<std::uint32_t>(offset == 0 ? size : moved + (offset - rest)));
        }
        older.pieces.push_back({distance, length});
        older.pieces.push_back(std::span<const std::uint8_t>(part.bytes).subspan(rest));
        size = moved + (part.bytes.size() - rest);
        older.count += part.count;
        older.last_record = part.last_record;
    }
    // Moving a vector hands over its buffer, so the pieces made above still point at the same
    // bytes.
    for (OlderEntries& part : parts) memory->parts.push_back(std::move(part.bytes));
    older.pieces_memory = std::move(memory);
    return older;
}

Pieces entry_pieces(const OlderEntries& older) {
    // Joined entries have their pieces already. Others give one piece that points into `older`,
    // which must outlive it.
    if (!older.pieces.empty() || older.count == 0) return older.pieces;
    return {older.bytes};
}

std::size_t entries_size(const OlderEntries& older) {
    std::size_t size = 0;
    for (const auto& piece : entry_pieces(older)) size += piece.size();
    return size;
}

// Lists views of the sections in the order they take in the file. The checksums handed to
// history_head must be in this order, and nothing here is copied, so `older` and `newest` must
// stay as they are until the bytes are written.
std::vector<Pieces> history_sections(const std::vector<OlderEntries>& older, const NewestColumns& newest) {
    std::vector<Pieces> sections;
    for (const OlderEntries& snapshot : older) {
        sections.push_back(entry_pieces(snapshot));
        sections.push_back({snapshot.skips});
        for (std::size_t c = 1; c < column_count; ++c)
            if (has_column(snapshot.bases.set, c))
                sections.push_back({{snapshot.bases.at[c], snapshot.bases.records * column_sizes[c]}});
    }
    // The newest's columns follow in the order of Column, which is how decoding cuts them apart
    // again.
    sections.push_back({bytes_of(newest.names, newest.records)});
    sections.push_back({bytes_of(newest.times_on, newest.records)});
    sections.push_back({bytes_of(newest.files_uploaded, newest.records)});
    sections.push_back({bytes_of(newest.files_downloaded, newest.records)});
    sections.push_back({bytes_of(newest.bytes_uploaded, newest.records)});
    sections.push_back({bytes_of(newest.bytes_downloaded, newest.records)});
    return sections;
}

namespace {

void store_table_entry(std::uint8_t* p, const CivilTime& taken, SnapshotKind kind, std::size_t count,
                       std::uint64_t offset, std::uint64_t length, std::span<const std::uint64_t> checksums) {
    store16(p, static_cast<std::uint16_t>(taken.date.year));
    p[2] = static_cast<std::uint8_t>(taken.date.month);
    p[3] = static_cast<std::uint8_t>(taken.date.day);
    p[4] = static_cast<std::uint8_t>(taken.hour);
    p[5] = static_cast<std::uint8_t>(taken.minute);
    p[6] = static_cast<std::uint8_t>(taken.second);
    p[7] = static_cast<std::uint8_t>(kind);
    store32(p + table_count, static_cast<std::uint32_t>(count));
    store64(p + table_offset, offset);
    store64(p + table_length, length);
    // Two sums for an older snapshot, one for each column of the newest; the span's size decides.
    for (std::size_t c = 0; c < checksums.size(); ++c) store64(p + table_checksums + 8 * c, checksums[c]);
}

}  // namespace

std::vector<std::uint8_t> history_head(const std::vector<OlderEntries>& older, const NewestColumns& newest,
                                       const std::vector<std::uint64_t>& section_checksums) {
    const std::size_t count = older.size() + 1;
    // Starts out as zeros, which matters for the fields not set below: decoding refuses a file
    // where they are anything else.
    std::vector<std::uint8_t> head(head_size(count));
    std::uint64_t offset = head.size();
    std::size_t section = 0;  // the first of the snapshot's in section_checksums
    for (std::size_t k = 0; k < older.size(); ++k) {
        std::uint8_t* entry = head.data() + history_header_size + k * history_table_entry_size;
        const BaseColumns& bases = older[k].bases;
        // The same three parts that history_sections lists, so the offsets match the bytes that
        // follow the head.
        const std::size_t length = entries_size(older[k]) + older[k].skips.size() + bases_size(bases.set, bases.records);
        store_table_entry(entry, older[k].taken, SnapshotKind::older, older[k].count, offset, length,
                          std::span(section_checksums).subspan(section, 2));
        section += 2;
        store32(entry + table_skips, static_cast<std::uint32_t>(older[k].skips.size() / skip_size));
        // Also written when no base is kept; 0 is then the empty set.
        store32(entry + table_bases, bases.set);
        for (std::size_t c = 1; c < column_count; ++c)
            if (has_column(bases.set, c))
                store64(entry + base_checksum_at(c), section_checksums[section++]);
        offset += length;
    }
    const std::uint64_t length = std::uint64_t{newest.records} * newest_record_size;
    store_table_entry(head.data() + history_header_size + older.size() * history_table_entry_size, newest.taken,
                      SnapshotKind::full, newest.records, offset, length,
                      std::span(section_checksums).subspan(section, column_count));
    std::copy(history_magic.begin(), history_magic.end(), head.begin());
    store32(head.data() + 8, history_version);
    store32(head.data() + file_bytes::count_offset, static_cast<std::uint32_t>(count));
    // After the loop `offset` is where the newest begins, so this is the size of the whole file.
    store64(head.data() + file_bytes::length_offset, offset + length);
    // Last, as the sum covers everything set above.
    store64(head.data() + 56, header_checksum(head));
    return head;
}

// Compares each older snapshot with the last one, record by record, and encodes the result. Older
// records past the end of the last snapshot are left out, as entries refer to its records.
std::vector<std::uint8_t> encode_history(const std::vector<Snapshot>& snapshots, const std::vector<ColumnSet>& bases) {
    if (snapshots.empty()) return {};
    const Snapshot& last = snapshots.back();
    NewestColumns newest;
    newest.taken = last.taken;
    resize_columns(newest, last.users.size());
    for (std::size_t i = 0; i < last.users.size(); ++i)
        set_record(newest, static_cast<std::uint32_t>(i + 1), name_hash(last.users[i].name), last.users[i].counters);
    std::vector<OlderEntries> older;
    for (std::size_t k = 0; k + 1 < snapshots.size(); ++k) {
        const std::vector<UserCounters>& then = snapshots[k].users;
        std::map<std::string_view, std::size_t> lowest;  // each name's first record then
        // Goes backward, so that the lowest record overwrites later ones of the same name.
        for (std::size_t i = then.size(); i-- > 0;) lowest[trimmed_name(then[i].name)] = i;
        older.emplace_back().taken = snapshots[k].taken;
        // A list of bases shorter than the snapshots leaves the rest without any.
        older.back().bases = make_base_columns(k < bases.size() ? bases[k] : 0, last.users.size());
        for (std::size_t i = 0; i < last.users.size(); ++i) {
            const UserCounters& user = last.users[i];
            std::optional<Counters> counters;
            // A record past the end of the older snapshot did not exist then and is stored as
            // absent, even if its name stood elsewhere.
            if (i < then.size()) {
                // The same name in the same record is the usual match; otherwise the user may have
                // moved, and the lowest record with the name then is taken.
                if (trimmed_name(then[i].name) == trimmed_name(user.name)) counters = then[i].counters;
                else if (const auto found = lowest.find(trimmed_name(user.name)); found != lowest.end())
                    counters = then[found->second].counters;
            }
            add_entry(older.back(), static_cast<std::uint32_t>(i + 1), counters, user.counters);
            set_bases(older.back().bases, static_cast<std::uint32_t>(i + 1), counters ? &*counters : nullptr);
        }
    }
    return encode_history(older, newest);
}

std::vector<std::uint8_t> encode_history(const std::vector<OlderEntries>& older, const NewestColumns& newest) {
    const std::vector<Pieces> sections = history_sections(older, newest);
    std::vector<std::uint64_t> checksums;
    for (const Pieces& section : sections) checksums.push_back(checksum64_of_pieces(section));
    // The head stands first in the file but needs the sums of all the sections, so they are taken
    // before it is built.
    std::vector<std::uint8_t> bytes = history_head(older, newest, checksums);
    for (const Pieces& section : sections)
        for (const auto& piece : section) bytes.insert(bytes.end(), piece.begin(), piece.end());
    return bytes;
}

// Computes the checksums again from the bytes as they stand and leaves all other fields alone, so
// that decoding can then judge those fields. Bytes too short for a header or its table are left
// unchanged.
void reseal_history(std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < history_header_size) return;
    // Capped so that the size of the table stays bounded whatever the count field says.
    const std::uint32_t count = std::min<std::uint32_t>(load32(bytes.data() + file_bytes::count_offset), max_snapshots);
    const std::size_t head = head_size(count);
    if (count == 0 || bytes.size() < head) return;
    const bool has_bases = load32(bytes.data() + 8) >= 4;
    const std::uint64_t newest_records =
        load32(bytes.data() + history_header_size + std::size_t{count - 1} * history_table_entry_size + table_count);
    for (std::uint32_t k = 0; k < count; ++k) {
        std::uint8_t* entry = bytes.data() + history_header_size + std::size_t{k} * history_table_entry_size;
        const std::uint64_t records = load32(entry + table_count);
        std::uint64_t at = load64(entry + table_offset);
        const bool last = k + 1 == count;
        const std::uint64_t skips = std::uint64_t{load32(entry + table_skips)} * skip_size;
        const std::uint64_t length = load64(entry + table_length);
        const ColumnSet bases = !last && has_bases ? load32(entry + table_bases) & counter_columns : 0;
        const std::uint64_t kept = bases_size(bases, newest_records);
        const auto seal = [&](std::size_t field, std::uint64_t size) {
            // A section that would run past the end keeps the sum it has. `at` still moves on, so
            // the later ones are looked for where the table puts them.
            if (at <= bytes.size() && size <= bytes.size() - at)
                store64(entry + field, checksum64({bytes.data() + at, static_cast<std::size_t>(size)}));
            at += size;
        };
        if (last) {
            for (std::size_t c = 0; c < column_count; ++c) seal(table_checksums + 8 * c, records * column_sizes[c]);
            continue;
        }
        // The guard keeps a length that is too small from wrapping around; the entries then count
        // as empty.
        seal(table_checksums, length >= skips + kept ? length - skips - kept : 0);
        seal(table_checksums + 8, skips);
        for (std::size_t c = 1; c < column_count; ++c)
            if (has_column(bases, c))
                seal(base_checksum_at(c), newest_records * column_sizes[c]);
    }
    // Comes after the loop because the sums just stored lie within the head.
    store64(bytes.data() + 56, header_checksum({bytes.data(), head}));
}

}  // namespace zental::history
