#include "history/history_file.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <utility>

#include "history/file_bytes.h"

namespace zental::history {

namespace {

constexpr std::uint64_t prime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t prime2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t prime3 = 0x165667B19E3779F9ull;
constexpr std::uint64_t prime4 = 0x85EBCA77C2B2AE63ull;
constexpr std::uint64_t prime5 = 0x27D4EB2F165667C5ull;

constexpr std::uint64_t rotate_left(std::uint64_t value, int bits) { return value << bits | value >> (64 - bits); }

using file_bytes::load16;
using file_bytes::load32;
using file_bytes::load64;
using file_bytes::store16;
using file_bytes::store32;
using file_bytes::store64;

std::uint64_t hash_round(std::uint64_t accumulator, std::uint64_t input) {
    accumulator += input * prime2;
    return rotate_left(accumulator, 31) * prime1;
}

std::uint64_t merge_round(std::uint64_t accumulator, std::uint64_t value) {
    accumulator ^= hash_round(0, value);
    return accumulator * prime1 + prime4;
}

// The layout of a user's 47 bytes.
void store_user(std::uint8_t* p, const UserCounters& user) {
    std::memcpy(p, user.name.data(), user.name.size());
    store16(p + 25, user.counters.times_on);
    store16(p + 27, user.counters.files_uploaded);
    store16(p + 29, user.counters.files_downloaded);
    store64(p + 31, static_cast<std::uint64_t>(user.counters.bytes_uploaded));
    store64(p + 39, static_cast<std::uint64_t>(user.counters.bytes_downloaded));
}

Counters load_counters(const std::uint8_t* p) {
    Counters counters;
    counters.times_on = load16(p + 25);
    counters.files_uploaded = load16(p + 27);
    counters.files_downloaded = load16(p + 29);
    // A total past 2^63 - 1 cannot be written; read one as the cap.
    const auto capped = [](std::uint64_t v) { return static_cast<std::int64_t>(std::min<std::uint64_t>(v, INT64_MAX)); };
    counters.bytes_uploaded = capped(load64(p + 31));
    counters.bytes_downloaded = capped(load64(p + 39));
    return counters;
}

UserCounters load_user(const std::uint8_t* p) {
    UserCounters user;
    std::memcpy(user.name.data(), p, user.name.size());
    user.counters = load_counters(p);
    return user;
}

// The index is in order of the name hash's top bits, then of record number:
// a counting sort puts it in that order in two passes, and a lookup scans a
// handful of entries after its search.
constexpr int index_bucket_bits = 16;
constexpr std::uint64_t index_bucket(std::uint64_t hash) { return hash >> (64 - index_bucket_bits); }
constexpr std::uint64_t index_order(std::uint64_t hash, std::uint32_t record) { return index_bucket(hash) << 32 | record; }

std::uint64_t hash_of_name_bytes(const std::uint8_t* name) {
    std::size_t size = std::tuple_size_v<UserName>;
    while (size > 0 && (name[size - 1] == ' ' || name[size - 1] == 0)) --size;
    return checksum64({name, size});
}

// Appends one snapshot's entries and their index: `count` users of 47 bytes
// each at `users`, of the rising record numbers `records`, or without
// numbers of records 1, 2, ... (the newest, whole).
void append_entries(std::vector<std::uint8_t>& out, bool with_numbers, const std::uint32_t* records,
                    const std::uint8_t* users, std::size_t count) {
    if (count == 0) return;
    const std::size_t entry_size = with_numbers ? change_size : user_counters_size;
    std::size_t at = out.size();
    out.resize(at + count * (entry_size + name_index_entry_size));
    std::vector<std::uint64_t> hashes(count);
    std::vector<std::uint32_t> place(std::size_t{1} << index_bucket_bits, 0);
    const auto record_of = [&](std::size_t i) { return with_numbers ? records[i] : static_cast<std::uint32_t>(i + 1); };
    if (with_numbers) {
        for (std::size_t i = 0; i < count; ++i) {
            store32(out.data() + at + i * change_size, records[i]);
            std::memcpy(out.data() + at + i * change_size + 4, users + i * user_counters_size, user_counters_size);
        }
    } else {
        std::memcpy(out.data() + at, users, count * user_counters_size);
    }
    at += count * entry_size;
    for (std::size_t i = 0; i < count; ++i) {
        hashes[i] = hash_of_name_bytes(users + i * user_counters_size);
        ++place[index_bucket(hashes[i])];
    }
    std::uint32_t first = 0;
    for (std::uint32_t& bucket : place) first += std::exchange(bucket, first);
    // In record order within a bucket, as the records come.
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* p = out.data() + at + std::size_t{place[index_bucket(hashes[i])]++} * name_index_entry_size;
        store64(p, hashes[i]);
        store32(p + 8, record_of(i));
    }
}

void store_directory_entry(std::uint8_t* p, const CivilTime& taken, std::uint32_t records, SnapshotKind kind,
                           std::uint32_t entries, std::uint64_t offset, std::uint64_t checksum) {
    store16(p, static_cast<std::uint16_t>(taken.date.year));
    p[2] = static_cast<std::uint8_t>(taken.date.month);
    p[3] = static_cast<std::uint8_t>(taken.date.day);
    p[4] = static_cast<std::uint8_t>(taken.hour);
    p[5] = static_cast<std::uint8_t>(taken.minute);
    p[6] = static_cast<std::uint8_t>(taken.second);
    p[7] = static_cast<std::uint8_t>(kind);
    store32(p + 8, records);
    store32(p + 12, entries);
    store64(p + 16, offset);
    store64(p + 24, checksum);
}

std::uint64_t header_checksum(std::span<const std::uint8_t> header_and_directory) {
    // The checksum's own eight bytes (56..63) read as zero.
    std::vector<std::uint8_t> copy(header_and_directory.begin(), header_and_directory.end());
    if (copy.size() >= history_header_size) std::fill_n(copy.begin() + 56, 8, std::uint8_t{0});
    return checksum64(copy);
}

bool all_zero(const std::uint8_t* p, std::size_t size) {
    return std::all_of(p, p + size, [](std::uint8_t b) { return b == 0; });
}

std::string date_text(const CivilTime& taken) { return short_date_text(taken.date); }

// Record n's entry in a snapshot of changes, or null.
const std::uint8_t* find_change(const SnapshotView& snapshot, std::uint32_t record_number) {
    std::size_t low = 0;
    std::size_t high = snapshot.entry_count;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        const std::uint32_t at = load32(snapshot.entries.data() + middle * change_size);
        if (at == record_number) return snapshot.entries.data() + middle * change_size;
        if (at < record_number) low = middle + 1;
        else high = middle;
    }
    return nullptr;
}

// The record numbers the index lists under `hash`, lowest first.
std::vector<std::uint32_t> indexed_records(const SnapshotView& snapshot, std::uint64_t hash) {
    std::size_t low = 0;
    std::size_t high = snapshot.entry_count;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (index_bucket(load64(snapshot.index.data() + middle * name_index_entry_size)) < index_bucket(hash))
            low = middle + 1;
        else
            high = middle;
    }
    std::vector<std::uint32_t> records;
    for (std::size_t i = low; i < snapshot.entry_count; ++i) {
        const std::uint8_t* entry = snapshot.index.data() + i * name_index_entry_size;
        if (index_bucket(load64(entry)) != index_bucket(hash)) break;
        if (load64(entry) == hash) records.push_back(load32(entry + 8));
    }
    return records;
}

// Checks what a checksum cannot: that the entries and the index keep the
// order and the ranges lookups rely on, and that the index lists every
// record stored once.
std::string check_structure(const SnapshotView& snapshot, std::uint32_t full_count) {
    const bool full = snapshot.kind == SnapshotKind::full;
    std::vector<bool> stored(std::size_t{snapshot.record_count} + 1, full);
    if (!full) {
        std::uint32_t previous = 0;
        std::uint32_t past_full = 0;
        for (std::uint32_t i = 0; i < snapshot.entry_count; ++i) {
            const std::uint32_t record = load32(snapshot.entries.data() + std::size_t{i} * change_size);
            if (record <= previous || record > snapshot.record_count) return "records out of order";
            if (record > full_count) ++past_full;
            stored[record] = true;
            previous = record;
        }
        // Records past the newest snapshot's end are stored, all of them.
        if (snapshot.record_count > full_count && past_full != snapshot.record_count - full_count)
            return "records missing";
    }
    std::uint64_t before = 0;
    for (std::uint32_t i = 0; i < snapshot.entry_count; ++i) {
        const std::uint8_t* p = snapshot.index.data() + std::size_t{i} * name_index_entry_size;
        const std::uint32_t record = load32(p + 8);
        const std::uint64_t order = index_order(load64(p), record);
        if (i > 0 && order <= before) return "index out of order";
        if (record < 1 || record > snapshot.record_count) return "index out of range";
        if (!stored[record]) return "index names a record not stored, or one twice";
        stored[record] = false;
        before = order;
    }
    return {};
}

// Record n's 47 bytes in the snapshot, or null where it did not exist.
const std::uint8_t* user_bytes(const HistoryView& history, SnapshotCursor& cursor, std::int32_t record_number) {
    const SnapshotView& snapshot = history.snapshots[cursor.snapshot];
    if (record_number < 1 || static_cast<std::uint32_t>(record_number) > snapshot.record_count) return nullptr;
    const auto record = static_cast<std::uint32_t>(record_number);
    if (snapshot.kind == SnapshotKind::changes) {
        while (cursor.next_change < snapshot.entry_count &&
               load32(snapshot.entries.data() + cursor.next_change * change_size) < record)
            ++cursor.next_change;
        const std::uint8_t* change = snapshot.entries.data() + cursor.next_change * change_size;
        if (cursor.next_change < snapshot.entry_count && load32(change) == record) return change + 4;
        return history.snapshots.back().entries.data() + std::size_t{record - 1} * user_counters_size;
    }
    return snapshot.entries.data() + std::size_t{record - 1} * user_counters_size;
}


}  // namespace

std::uint64_t checksum64(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* const end = p + bytes.size();
    std::uint64_t hash;
    if (bytes.size() >= 32) {
        std::uint64_t v1 = prime1 + prime2;
        std::uint64_t v2 = prime2;
        std::uint64_t v3 = 0;
        std::uint64_t v4 = 0 - prime1;
        do {
            v1 = hash_round(v1, load64(p));
            v2 = hash_round(v2, load64(p + 8));
            v3 = hash_round(v3, load64(p + 16));
            v4 = hash_round(v4, load64(p + 24));
            p += 32;
        } while (end - p >= 32);
        hash = rotate_left(v1, 1) + rotate_left(v2, 7) + rotate_left(v3, 12) + rotate_left(v4, 18);
        hash = merge_round(hash, v1);
        hash = merge_round(hash, v2);
        hash = merge_round(hash, v3);
        hash = merge_round(hash, v4);
    } else {
        hash = prime5;
    }
    hash += bytes.size();
    for (; end - p >= 8; p += 8) hash = rotate_left(hash ^ hash_round(0, load64(p)), 27) * prime1 + prime4;
    if (end - p >= 4) {
        hash = rotate_left(hash ^ (std::uint64_t{load32(p)} * prime1), 23) * prime2 + prime3;
        p += 4;
    }
    for (; p < end; ++p) hash = rotate_left(hash ^ (*p * prime5), 11) * prime1;
    hash ^= hash >> 33;
    hash *= prime2;
    hash ^= hash >> 29;
    hash *= prime3;
    hash ^= hash >> 32;
    return hash;
}

std::string_view trimmed_name(const UserName& name) {
    std::size_t size = name.size();
    while (size > 0 && (name[size - 1] == ' ' || name[size - 1] == 0)) --size;
    return {reinterpret_cast<const char*>(name.data()), size};
}

std::uint64_t name_hash(const UserName& name) { return hash_of_name_bytes(name.data()); }

namespace {

// An older snapshot to be written as its differences from the newest:
// `user` gives record n's 47 bytes, valid until the next call.
struct OlderSnapshot {
    CivilTime taken;
    std::uint32_t record_count;
    std::function<const std::uint8_t*(std::uint32_t record_number)> user;
};

std::vector<std::uint8_t> encode_snapshots(const std::vector<OlderSnapshot>& older, const Snapshot& newest) {
    const std::size_t count = older.size() + 1;
    std::vector<std::uint8_t> out(history_header_size + count * history_directory_entry_size);
    const auto newest_count = static_cast<std::uint32_t>(newest.users.size());
    const auto finish_entry = [&](std::size_t k, const CivilTime& taken, std::uint32_t records, SnapshotKind kind,
                                  std::size_t entries, std::size_t offset) {
        const std::uint64_t checksum = checksum64({out.data() + offset, out.size() - offset});
        store_directory_entry(out.data() + history_header_size + k * history_directory_entry_size, taken, records, kind,
                              static_cast<std::uint32_t>(entries), offset, checksum);
    };
    // The newest as stored, so that an older record is compared as bytes.
    std::vector<std::uint8_t> newest_bytes(newest.users.size() * user_counters_size);
    for (std::size_t i = 0; i < newest.users.size(); ++i) store_user(newest_bytes.data() + i * user_counters_size, newest.users[i]);
    // What differs from the newest first, so that the file is made at its size at once.
    std::vector<std::vector<std::uint32_t>> records(older.size());
    std::vector<std::vector<std::uint8_t>> differing(older.size());
    std::size_t size = out.size() + newest.users.size() * (user_counters_size + name_index_entry_size);
    for (std::size_t k = 0; k < older.size(); ++k) {
        for (std::uint32_t record = 1; record <= older[k].record_count; ++record) {
            const std::uint8_t* then = older[k].user(record);
            if (record <= newest_count &&
                std::memcmp(then, newest_bytes.data() + std::size_t{record - 1} * user_counters_size, user_counters_size) == 0)
                continue;
            records[k].push_back(record);
            differing[k].insert(differing[k].end(), then, then + user_counters_size);
        }
        size += records[k].size() * (change_size + name_index_entry_size);
    }
    out.reserve(size);
    for (std::size_t k = 0; k < older.size(); ++k) {
        const std::size_t offset = out.size();
        append_entries(out, true, records[k].data(), differing[k].data(), records[k].size());
        finish_entry(k, older[k].taken, older[k].record_count, SnapshotKind::changes, records[k].size(), offset);
        std::vector<std::uint8_t>().swap(differing[k]);
    }
    const std::size_t offset = out.size();
    append_entries(out, false, nullptr, newest_bytes.data(), newest.users.size());
    finish_entry(older.size(), newest.taken, newest_count, SnapshotKind::full, newest.users.size(), offset);

    file_bytes::store_head(out, history_magic, history_version, static_cast<std::uint32_t>(count));
    const std::size_t head = history_header_size + count * history_directory_entry_size;
    store64(out.data() + 56, header_checksum({out.data(), head}));
    return out;
}

}  // namespace

std::vector<std::uint8_t> encode_history(const std::vector<Snapshot>& snapshots) {
    if (snapshots.empty()) return {};
    std::vector<OlderSnapshot> older;
    for (std::size_t k = 0; k + 1 < snapshots.size(); ++k) {
        const Snapshot& snapshot = snapshots[k];
        older.push_back({snapshot.taken, static_cast<std::uint32_t>(snapshot.users.size()),
                         [&snapshot, stored = std::array<std::uint8_t, user_counters_size>{}](std::uint32_t record) mutable {
                             store_user(stored.data(), snapshot.users[record - 1]);
                             return static_cast<const std::uint8_t*>(stored.data());
                         }});
    }
    return encode_snapshots(older, snapshots.back());
}

std::vector<std::uint8_t> encode_history(const HistoryView& history, const std::vector<std::size_t>& keep,
                                         const Snapshot& newest) {
    std::vector<OlderSnapshot> older;
    for (const std::size_t k : keep) {
        older.push_back({history.snapshots[k].taken, history.snapshots[k].record_count,
                         [&history, cursor = SnapshotCursor{k, 0}](std::uint32_t record) mutable {
                             return user_bytes(history, cursor, static_cast<std::int32_t>(record));
                         }});
    }
    return encode_snapshots(older, newest);
}

DecodeResult decode_history(std::span<const std::uint8_t> bytes) {
    const auto fail = [](std::string reason) { return DecodeResult{std::nullopt, std::move(reason)}; };
    if (std::string wrong = file_bytes::check_head(bytes, history_magic, "history", history_header_size, history_version);
        !wrong.empty())
        return fail(std::move(wrong));
    const std::uint32_t count = load32(bytes.data() + 12);
    if (count < 1 || count > max_snapshots) return fail("holds " + std::to_string(count) + " snapshots");
    const std::size_t head = history_header_size + std::size_t{count} * history_directory_entry_size;
    if (bytes.size() < head) return fail("cut short in its directory");
    if (load64(bytes.data() + 56) != header_checksum(bytes.first(head))) return fail("header checksum does not match");
    if (std::string wrong = file_bytes::check_length(bytes); !wrong.empty()) return fail(std::move(wrong));
    const std::uint64_t length = bytes.size();
    if (!all_zero(bytes.data() + 24, 32)) return fail("unknown header fields");

    HistoryView history;
    std::uint64_t expected_offset = head;
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint8_t* p = bytes.data() + history_header_size + std::size_t{k} * history_directory_entry_size;
        SnapshotView snapshot;
        snapshot.taken = CivilTime{{load16(p), p[2], p[3]}, p[4], p[5], p[6]};
        const std::string which = "snapshot " + std::to_string(k + 1);
        if (!is_valid_date(snapshot.taken.date) || snapshot.taken.hour > 23 || snapshot.taken.minute > 59 ||
            snapshot.taken.second > 60)
            return fail(which + ": no such date");
        if (k > 0 && !(history.snapshots.back().taken.date < snapshot.taken.date))
            return fail(which + ": dates out of order");
        const bool last = k + 1 == count;
        if (p[7] != static_cast<std::uint8_t>(last ? SnapshotKind::full : SnapshotKind::changes))
            return fail(which + ": wrong kind");
        snapshot.kind = static_cast<SnapshotKind>(p[7]);
        if (!all_zero(p + 32, 32)) return fail(which + ": unknown fields");
        snapshot.record_count = load32(p + 8);
        snapshot.entry_count = load32(p + 12);
        if (last ? snapshot.entry_count != snapshot.record_count : snapshot.entry_count > snapshot.record_count)
            return fail(which + ": wrong number of records");
        if (load64(p + 16) != expected_offset) return fail(which + ": misplaced");
        const std::size_t entry_size = last ? user_counters_size : change_size;
        const std::uint64_t size = std::uint64_t{snapshot.entry_count} * (entry_size + name_index_entry_size);
        if (size > length - expected_offset) return fail(which + ": runs past the end of the file");
        const auto data = bytes.subspan(static_cast<std::size_t>(expected_offset), static_cast<std::size_t>(size));
        if (checksum64(data) != load64(p + 24)) return fail(which + " (" + date_text(snapshot.taken) + "): checksum does not match");
        snapshot.entries = data.first(std::size_t{snapshot.entry_count} * entry_size);
        snapshot.index = data.subspan(snapshot.entries.size());
        expected_offset += size;
        history.snapshots.push_back(snapshot);
    }
    if (expected_offset != length) return fail("bytes between the snapshots");
    const std::uint32_t full_count = history.snapshots.back().record_count;
    for (std::size_t k = 0; k < history.snapshots.size(); ++k) {
        if (std::string wrong = check_structure(history.snapshots[k], full_count); !wrong.empty())
            return fail("snapshot " + std::to_string(k + 1) + ": " + wrong);
    }
    return DecodeResult{std::move(history), {}};
}

void reseal_history(std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < history_header_size) return;
    const std::uint32_t count = std::min<std::uint32_t>(load32(bytes.data() + 12), max_snapshots);
    const std::size_t head = history_header_size + std::size_t{count} * history_directory_entry_size;
    if (bytes.size() < head) return;
    for (std::uint32_t k = 0; k < count; ++k) {
        std::uint8_t* entry = bytes.data() + history_header_size + std::size_t{k} * history_directory_entry_size;
        const std::size_t entry_size = k + 1 == count ? user_counters_size : change_size;
        const std::uint64_t size = std::uint64_t{load32(entry + 12)} * (entry_size + name_index_entry_size);
        const std::uint64_t offset = load64(entry + 16);
        if (offset <= bytes.size() && size <= bytes.size() - offset)
            store64(entry + 24, checksum64({bytes.data() + offset, static_cast<std::size_t>(size)}));
    }
    store64(bytes.data() + 56, header_checksum({bytes.data(), head}));
}

std::vector<CivilDate> snapshot_dates(const HistoryView& history) {
    std::vector<CivilDate> dates;
    for (const SnapshotView& snapshot : history.snapshots) dates.push_back(snapshot.taken.date);
    return dates;
}

std::optional<UserCounters> user_at(const HistoryView& history, std::size_t index, std::int32_t record_number) {
    const SnapshotView& snapshot = history.snapshots[index];
    if (record_number < 1 || static_cast<std::uint32_t>(record_number) > snapshot.record_count) return std::nullopt;
    const auto record = static_cast<std::uint32_t>(record_number);
    if (snapshot.kind == SnapshotKind::changes) {
        if (const std::uint8_t* change = find_change(snapshot, record)) return load_user(change + 4);
        return user_at(history, history.snapshots.size() - 1, record_number);
    }
    return load_user(snapshot.entries.data() + std::size_t{record - 1} * user_counters_size);
}


std::optional<UserCounters> user_at(const HistoryView& history, SnapshotCursor& cursor, std::int32_t record_number) {
    const std::uint8_t* bytes = user_bytes(history, cursor, record_number);
    if (bytes == nullptr) return std::nullopt;
    return load_user(bytes);
}

std::optional<Counters> counters_if_named(const HistoryView& history, SnapshotCursor& cursor, std::int32_t record_number,
                                          const UserName& name) {
    const std::uint8_t* bytes = user_bytes(history, cursor, record_number);
    if (bytes == nullptr) return std::nullopt;
    if (std::memcmp(bytes, name.data(), name.size()) != 0) {
        UserName there;
        std::memcpy(there.data(), bytes, there.size());
        if (trimmed_name(there) != trimmed_name(name)) return std::nullopt;
    }
    return load_counters(bytes);
}

std::optional<std::int32_t> record_of_name(const HistoryView& history, std::size_t index, const UserName& name) {
    const std::uint64_t hash = name_hash(name);
    const std::string_view wanted = trimmed_name(name);
    std::optional<std::int32_t> found;
    const auto consider = [&](std::uint32_t record) {
        const std::optional<UserCounters> user = user_at(history, index, static_cast<std::int32_t>(record));
        if (user && trimmed_name(user->name) == wanted && (!found || static_cast<std::int32_t>(record) < *found))
            found = static_cast<std::int32_t>(record);
    };
    // Its own changed records, then the newest snapshot's records that it
    // shares (user_at tells the two apart).
    for (const std::uint32_t record : indexed_records(history.snapshots[index], hash)) consider(record);
    if (index + 1 < history.snapshots.size())
        for (const std::uint32_t record : indexed_records(history.snapshots.back(), hash))
            if (find_change(history.snapshots[index], record) == nullptr) consider(record);
    return found;
}

Snapshot snapshot_at(const HistoryView& history, std::size_t index) {
    Snapshot snapshot;
    snapshot.taken = history.snapshots[index].taken;
    const std::uint32_t count = history.snapshots[index].record_count;
    snapshot.users.reserve(count);
    for (std::uint32_t record = 1; record <= count; ++record)
        snapshot.users.push_back(*user_at(history, index, static_cast<std::int32_t>(record)));
    return snapshot;
}

}  // namespace zental::history
