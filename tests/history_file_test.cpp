#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "history/history_file.h"
#include "history/moves.h"
#include "history_names.h"

namespace zental::history {
namespace {

using testing::name_of;

UserCounters user(const std::string& name, std::uint16_t times_on, std::int64_t up = 0, std::int64_t down = 0) {
    return UserCounters{name_of(name), Counters{times_on, static_cast<std::uint16_t>(times_on / 2),
                                                static_cast<std::uint16_t>(times_on / 3), up, down}};
}

Snapshot snapshot(CivilDate date, std::vector<UserCounters> users) {
    return Snapshot{CivilTime{date, 0, 5, 0}, std::move(users)};
}

// Four snapshots as a board would go through them: users join, call, one is
// reset, and the board is packed (record 3 gone) before the newest.
std::vector<Snapshot> four_snapshots() {
    return {
        snapshot({2026, 1, 1}, {user("SYSOP", 900), user("ANN LEE", 10, 5000, 100), user("BOB RAY", 20, 0, 7000),
                                user("CY DOE", 5, 1, 1)}),
        snapshot({2026, 12, 1}, {user("SYSOP", 950), user("ANN LEE", 40, 9000, 900), user("BOB RAY", 20, 0, 7000),
                                 user("CY DOE", 9, 1, 1), user("DEE NEW", 1)}),
        snapshot({2026, 12, 21}, {user("SYSOP", 990), user("ANN LEE", 41, 9000, 900), user("BOB RAY", 3, 0, 10),
                                  user("CY DOE", 9, 1, 1), user("DEE NEW", 4)}),
        snapshot({2026, 12, 25}, {user("SYSOP", 999), user("ANN LEE", 45, 9500, 950), user("CY DOE", 9, 1, 1),
                                  user("DEE NEW", 6), user("EVE FOX", 2), user("FAY GUN", 1)}),
    };
}

// A view into `bytes`, which must outlive it.
HistoryView decoded(const std::vector<std::uint8_t>& bytes) {
    DecodeResult result = decode_history(bytes);
    EXPECT_TRUE(result.history) << result.reason;
    return result.history ? *result.history : HistoryView{};
}

// A file and the view into it, together.
struct Decoded {
    std::vector<std::uint8_t> bytes;
    HistoryView view;
};

Decoded decoded_file(std::vector<std::uint8_t> bytes) {
    Decoded file{std::move(bytes), {}};
    file.view = decoded(file.bytes);
    return file;
}

void put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}
void put64(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint64_t get64(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
    return value;
}

void reseal(std::vector<std::uint8_t>& bytes) { reseal_history(bytes); }

void reseal_rankings(std::vector<std::uint8_t>& bytes) {
    put64(bytes, 24, 0);
    put64(bytes, 24, checksum64(bytes));
}

TEST(Checksum, KnownValues) {
    // XXH64 with seed 0.
    EXPECT_EQ(checksum64({}), 0xEF46DB3751D8E999ull);
    const std::string abc = "abc";
    EXPECT_EQ(checksum64({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()}), 0x44BC2CF5AD770999ull);
}

// Bytes in pieces sum as the same bytes in one: the stripes of 32 that
// pieces share, pieces of none, and fewer than 32 in all.
TEST(Checksum, OfPiecesIsOfTheirBytesAsOne) {
    std::vector<std::uint8_t> bytes(200);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const std::vector<std::vector<std::size_t>> cases = {
        {}, {5}, {31}, {32}, {33}, {200}, {0, 0, 17}, {3, 0, 4, 20}, {1, 31, 32, 64}, {30, 5, 40, 100, 25}, {64, 64, 72},
        {10, 10, 10, 10, 10, 10, 10, 10},
    };
    for (const std::vector<std::size_t>& sizes : cases) {
        Pieces pieces;
        std::size_t at = 0;
        for (const std::size_t size : sizes) {
            pieces.push_back(std::span<const std::uint8_t>(bytes).subspan(at, size));
            at += size;
        }
        std::string named;
        for (const std::size_t size : sizes) named += std::to_string(size) + " ";
        EXPECT_EQ(checksum64_of_pieces(pieces), checksum64(std::span<const std::uint8_t>(bytes).first(at))) << named;
    }
}

std::optional<Counters> counters(const UserCounters& user) { return user.counters; }

TEST(HistoryFile, EveryOlderSnapshotIsMatchedToTheNewestsRecords) {
    const std::vector<Snapshot> snapshots = four_snapshots();
    const Decoded file = decoded_file(encode_history(snapshots));
    const HistoryView& history = file.view;
    ASSERT_EQ(history.snapshots.size(), snapshots.size());
    EXPECT_EQ(snapshot_dates(history),
              (std::vector<CivilDate>{{2026, 1, 1}, {2026, 12, 1}, {2026, 12, 21}, {2026, 12, 25}}));
    const std::vector<UserCounters>& newest = snapshots[3].users;
    const auto& at = [&](std::size_t k, std::size_t i) { return counters(snapshots[k].users[i]); };
    const std::optional<Counters> none;
    struct Case {
        const char* what;
        std::uint32_t record;  // the newest's
        std::optional<Counters> then[4];
    } cases[] = {
        {"the sysop, at the same record throughout", 1, {at(0, 0), at(1, 0), at(2, 0), at(3, 0)}},
        {"a caller reset in between", 2, {at(0, 1), at(1, 1), at(2, 1), at(3, 1)}},
        {"moved from record 4 by the pack", 3, {at(0, 3), at(1, 3), at(2, 3), at(3, 2)}},
        {"joined after the oldest", 4, {none, at(1, 4), at(2, 4), at(3, 3)}},
        {"past every older snapshot's end", 5, {none, none, none, at(3, 4)}},
        {"the last record", 6, {none, none, none, at(3, 5)}},
    };
    for (const Case& c : cases) {
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(counters_then(history, k, c.record), c.then[k]) << c.what << ", snapshot " << k;
            EXPECT_EQ(newest_name(history, c.record), name_hash(newest[c.record - 1].name)) << c.what;
        }
    }
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_FALSE(counters_then(history, k, 0)) << k;
        EXPECT_FALSE(counters_then(history, k, 7)) << k;
        // A walk front to back finds what looking each record up finds, and
        // needs no visit to the records it passes over.
        if (k == 3) continue;  // the newest is its own columns
        EntryWalk walk = start_walk(history, k, 1);
        for (std::uint32_t record = 1; record <= 6; record += k == 1 ? 2 : 1) {
            const Counters newest_now = newest_counters(history, record);
            const std::optional<Counters> walked =
                entry_at(walk, record) ? take_entry(walk, newest_now) : std::optional<Counters>{newest_now};
            EXPECT_EQ(walked, counters_then(history, k, record)) << k << " " << record;
        }
        EXPECT_EQ(walk.wrong, nullptr) << k;
    }
    EXPECT_EQ(newest_counters(history, 2, column_bit(Column::times_on)), (Counters{45, 0, 0, 0, 0}));
}

TEST(HistoryFile, OlderSnapshotsStoreOnlyWhatDiffersFromTheNewest) {
    // 1,000 users; 10 of them call between the two snapshots.
    Snapshot older = snapshot({2026, 12, 24}, {});
    for (int i = 1; i <= 1000; ++i) older.users.push_back(user("USER " + std::to_string(i), 1));
    Snapshot newer = older;
    newer.taken.date = {2026, 12, 25};
    for (int i = 0; i < 10; ++i) newer.users[static_cast<std::size_t>(i * 97)].counters.times_on = 2;
    const Decoded file = decoded_file(encode_history({older, newer}));
    // Each of the ten: its distance, its flags and one difference of a byte each.
    EXPECT_EQ(file.bytes.size(), history_header_size + 2 * history_table_entry_size + 1000 * newest_record_size +
                                     10 * 3 + skip_size);
    const HistoryView& history = file.view;
    EXPECT_EQ(history.snapshots[0].count, 10u);
    for (std::uint32_t record = 1; record <= 1000; ++record)
        ASSERT_EQ(counters_then(history, 0, record), older.users[record - 1].counters) << record;
}

// Entries carried over in runs, as a day's first run carries those of users
// who did nothing since, are those entries as they were, wherever the runs
// begin and end against the stretches the skips mark; with some left out
// (users who did something), the same as each carried on its own.
TEST(HistoryFile, EntriesCarriedInRunsAreTheEntriesAsTheyWere) {
    // 5,000 users, every third one with other counters then: entries in
    // five stretches, gaps of every size a varint takes.
    Snapshot older = snapshot({2026, 12, 24}, {});
    for (int i = 1; i <= 5000; ++i) older.users.push_back(user("USER " + std::to_string(i), 1));
    Snapshot newer = older;
    newer.taken.date = {2026, 12, 25};
    for (std::size_t i = 0; i < newer.users.size(); i += i < 3000 ? 3 : 211) newer.users[i].counters.times_on = 7;
    const Decoded file = decoded_file(encode_history({older, newer}));
    const SnapshotView& walked = file.view.snapshots[0];
    ASSERT_GT(walked.skips.size(), 4 * skip_size);

    // Carries each run of `run_length` entries but the entries of the runs
    // `left_out` says.
    const auto carried = [&](std::uint32_t run_length, const std::function<bool(std::uint32_t)>& left_out) {
        OlderEntries into;
        EntryWalk walk = start_walk(file.view, 0, 1);
        for (std::uint32_t run = 0; walk.next != UINT32_MAX; ++run) {
            const std::uint32_t first = walk.next;
            const std::uint8_t* const flags = walk.flags;
            const std::size_t skip = walk.skip;
            std::uint32_t last = first;
            std::uint32_t count = 0;
            for (; count < run_length && walk.next != UINT32_MAX; ++count) {
                last = walk.next;
                pass_entry(walk);
            }
            EXPECT_EQ(walk.wrong, nullptr);
            if (left_out(run)) continue;
            const std::uint8_t* const end = walk.start + walk.entry_offset;
            add_walked_run(into, first, last, count, {flags, static_cast<std::size_t>(end - flags)},
                           static_cast<std::size_t>(flags - walk.start),
                           walked.skips.subspan(std::min(skip * skip_size, walked.skips.size())));
        }
        return into;
    };
    const auto bytes = [](const OlderEntries& entries) {
        return std::vector<std::uint8_t>(entries.bytes.begin(), entries.bytes.end());
    };
    const std::vector<std::uint8_t> entries(walked.entries.begin(), walked.entries.end());
    const std::vector<std::uint8_t> skips(walked.skips.begin(), walked.skips.end());
    for (const std::uint32_t run_length : {1u, 2u, 7u, 333u, 1000u, 5000u}) {
        const OlderEntries all = carried(run_length, [](std::uint32_t) { return false; });
        EXPECT_EQ(bytes(all), entries) << run_length;
        EXPECT_EQ(all.skips, skips) << run_length;
        EXPECT_EQ(all.count, walked.count) << run_length;
        // Every third run left out: the entries after a gap start again.
        const auto gaps = [](std::uint32_t run) { return run % 3 == 1; };
        const OlderEntries runs = carried(run_length, gaps);
        const OlderEntries one_by_one = carried(1, [&](std::uint32_t entry) { return gaps(entry / run_length); });
        EXPECT_EQ(bytes(runs), bytes(one_by_one)) << run_length;
        EXPECT_EQ(runs.skips, one_by_one.skips) << run_length;
        EXPECT_EQ(runs.count, one_by_one.count) << run_length;
        EXPECT_EQ(runs.last_record, one_by_one.last_record) << run_length;
    }
}

// The hashes files already hold, whichever way the length is found; and
// both ways agree with a plain trim on names of every shape: blanks and
// NULs inside, bytes that are blanks but for bit 5 or 7, the 25th byte.
TEST(NameHash, KeepsTheValuesFilesHoldAndTrimsAsAPlainLoop) {
    const struct {
        const char* name;
        std::uint64_t hash;
    } kept[] = {
        {"SYSOP", 0x46096d2713bc5c89ull},
        {"ANN LEE", 0xc6c43f2d26d014c8ull},
        {"", 0xbb9f8f3f1974fcd9ull},
        {"A", 0xa68aacf3c265e8ebull},
        {"ABCDEFGHIJKLMNOPQRSTUVWXY", 0x5b0811433c7d44deull},
        {"ABCDEFGHIJKLMNOPQRSTUVWX", 0x671253b3cd292e05ull},
        {"EIGHT CH", 0x4eeaa2cfaf1dca3full},
        {"JOHN  Q  PUBLIC", 0xff112400dc8256efull},
    };
    for (const auto& c : kept) EXPECT_EQ(name_hash(name_of(c.name)), c.hash) << c.name;

    const auto plain_length = [](const UserName& name) {
        std::size_t length = name.size();
        while (length > 0 && (name[length - 1] == ' ' || name[length - 1] == 0)) --length;
        return length;
    };
    const std::uint8_t bytes[] = {' ', 0, 'A', 'z', 0x80, 0xA0, 0x7F, 0xDF, 0x01, 0x21};
    std::uint32_t seed = 12345;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    for (int i = 0; i < 200000; ++i) {
        UserName name;
        const std::size_t kept_length = next() % (name.size() + 1);
        for (std::size_t b = 0; b < name.size(); ++b)
            name[b] = b < kept_length ? bytes[next() % std::size(bytes)] : (next() % 2 != 0 ? ' ' : 0);
        const std::size_t expected = plain_length(name);
        ASSERT_EQ(name_bytes_detail::trimmed_length_by_words(name.data()), expected) << i;
#if defined(__SSE2__)
        ASSERT_EQ(name_bytes_detail::trimmed_length_by_vectors(name.data()), expected) << i;
#endif
        // Blanks and NULs after the name make no other name.
        UserName padded = name;
        for (std::size_t b = expected; b < padded.size(); ++b) padded[b] = (b % 3 == 0) ? 0 : ' ';
        ASSERT_EQ(name_hash(padded), name_hash(name)) << i;
    }
}

TEST(HistoryFile, FindsTheNewestsRecordOfAName) {
    const Decoded file = decoded_file(encode_history(
        {snapshot({2026, 12, 24}, {user("SYSOP", 1)}),
         snapshot({2026, 12, 25}, {user("SYSOP", 1), user("ANN LEE", 1), user("TWIN", 1), user("X", 1), user("TWIN", 2)})}));
    const HistoryView& history = file.view;
    const NameIndex index = make_name_index(history);
    UserName with_nuls = name_of("ANN LEE");
    std::fill(with_nuls.begin() + 7, with_nuls.end(), 0);
    struct Case {
        UserName name;
        std::uint32_t from;
        std::optional<std::uint32_t> record;
    } cases[] = {
        {name_of("ANN LEE"), 1, 2},
        {with_nuls, 1, 2},                      // trailing NUL bytes or blanks make no other name
        {name_of("TWIN"), 1, 3},                // the lowest of two
        {name_of("TWIN"), 3, 3},
        {name_of("TWIN"), 4, 5},                // the first at or after the record
        {name_of("TWIN"), 6, 3},                // none after: the lowest
        {name_of("ANN LEE"), 3, 2},
        {name_of("ann lee"), 1, std::nullopt},  // names are compared as stored
        {name_of("NOBODY"), 1, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(record_of_name(index, name_hash(c.name), c.from), c.record) << trimmed_name(c.name) << " " << c.from;
    EXPECT_FALSE(record_of_name(NameIndex{}, name_hash(name_of("X"))));

    // The user now at a record: there under the same name, else by name
    // (after a pack); past the newest's end, new since.
    int indexed = 0;
    const auto index_of = [&]() -> const NameIndex& {
        ++indexed;
        return index;
    };
    EXPECT_EQ(newest_record_of(history, 2, name_hash(name_of("ANN LEE")), index_of), 2u);
    EXPECT_EQ(indexed, 0) << "a user at their own record needs no index";
    EXPECT_EQ(newest_record_of(history, 1, name_hash(name_of("TWIN")), index_of), 3u);
    // The second twin, moved up by a pack, keeps its own counters.
    EXPECT_EQ(newest_record_of(history, 4, name_hash(name_of("TWIN")), index_of), 5u);
    EXPECT_EQ(newest_record_of(history, 4, name_hash(name_of("RENAMED")), index_of), std::nullopt);
    EXPECT_EQ(newest_record_of(history, 6, name_hash(name_of("ANN LEE")), index_of), std::nullopt);
    EXPECT_EQ(indexed, 3);
}

TEST(HistoryFile, AnEmptyBoardAndAOneSnapshotHistory) {
    const Decoded empty_file = decoded_file(encode_history({snapshot({2026, 12, 25}, {})}));
    EXPECT_FALSE(counters_then(empty_file.view, 0, 1));
    const Decoded one_file = decoded_file(encode_history({snapshot({2026, 12, 25}, {user("SYSOP", 3)})}));
    EXPECT_EQ(counters_then(one_file.view, 0, 1), user("SYSOP", 3).counters);
}

TEST(HistoryFile, EveryKindOfDamageIsRefusedWithItsReason) {
    const std::vector<std::uint8_t> good = encode_history(four_snapshots());
    const std::size_t head = history_header_size + 4 * history_table_entry_size;
    const std::size_t newest_entry = history_header_size + 3 * history_table_entry_size;
    using Change = std::function<void(std::vector<std::uint8_t>&)>;
    struct Case {
        const char* what;
        Change change;
        const char* reason;  // a part of the reason given
    } cases[] = {
        {"empty", [](auto& b) { b.clear(); }, "cut short"},
        {"another program's file", [](auto& b) { b[0] = 'P'; }, "not a zental history file"},
        {"a rankings file", [](auto& b) { std::copy(rankings_magic.begin(), rankings_magic.end(), b.begin()); },
         "not a zental history file"},
        {"only the magic", [](auto& b) { b.resize(8); }, "cut short"},
        {"cut in the header", [](auto& b) { b.resize(40); }, "cut short"},
        {"cut in the table", [&](auto& b) { b.resize(head - 1); }, "cut short"},
        {"cut in the newest snapshot", [](auto& b) { b.resize(b.size() - 1); }, "cut short"},
        {"cut after the table", [&](auto& b) { b.resize(head); }, "cut short"},
        {"an older version", [](auto& b) { put32(b, 8, 1); }, "version 1"},
        {"no snapshots", [](auto& b) { put32(b, 12, 0); }, "0 snapshots"},
        {"too many snapshots", [](auto& b) { put32(b, 12, 9); }, "9 snapshots"},
        {"a flipped bit in the table", [&](auto& b) { b[newest_entry + 8] ^= 1; }, "header checksum"},
        {"a flipped bit in the oldest snapshot", [&](auto& b) { b[head + 3] ^= 0x10; }, "snapshot 1 (01-01-26): checksum"},
        {"a flipped bit in the newest", [](auto& b) { b[b.size() - 20] ^= 0x80; },
         "snapshot 4 (12-25-26): bytes down: checksum"},
        {"bytes appended", [](auto& b) { b.push_back(0); }, "1 bytes past its end"},
        {"the length field says less", [](auto& b) { put64(b, 16, b.size() - 1); reseal(b); }, "past its end"},
        {"a date that does not exist", [](auto& b) { b[history_header_size + 3] = 32; reseal(b); }, "no such date"},
        {"dates out of order", [](auto& b) { b[history_header_size + history_table_entry_size + 2] = 1; reseal(b); },
         "out of order"},
        {"the newest stored as an older one", [&](auto& b) { b[newest_entry + 7] = 2; reseal(b); }, "wrong kind"},
        {"unknown header fields", [](auto& b) { b[30] = 1; reseal(b); }, "unknown header fields"},
        {"unknown table fields", [&](auto& b) { b[newest_entry + 100] = 1; reseal(b); }, "unknown fields"},
        {"a snapshot moved", [&](auto& b) { put64(b, newest_entry + 16, get64(b, newest_entry + 16) + 1); reseal(b); },
         "misplaced"},
        {"a length that is not its count's", [&](auto& b) { put64(b, newest_entry + 24, 6 * newest_record_size + 1); reseal(b); },
         "wrong length"},
        {"more records than the file holds",
         [&](auto& b) { put32(b, newest_entry + 8, 1000); put64(b, newest_entry + 24, 1000 * newest_record_size); reseal(b); },
         "runs past the end"},
        {"entries past the newest's last record",
         [&](auto& b) {
             // The oldest's first entry, record 1, now 9 records on.
             b[head] = 9;
             reseal(b);
         },
         "records out of order"},
        {"unknown flags in an entry", [&](auto& b) { b[head + 1] |= 0x80; reseal(b); }, "unknown flags"},

        {"a skip that names another record",
         [&](auto& b) {
             const std::size_t oldest_entries = get64(b, history_header_size + 24) - skip_size;
             put32(b, head + oldest_entries, 2);
             reseal(b);
         },
         "a skip names another record"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes = good;
        c.change(bytes);
        const DecodeResult result = decode_history(bytes);
        EXPECT_FALSE(result.history) << c.what;
        EXPECT_NE(result.reason.find(c.reason), std::string::npos) << c.what << ": " << result.reason;
    }
    EXPECT_TRUE(decode_history(good).history);
}

// A walk stops where an entry's bytes end before its flags: here the
// oldest's last two entries, users not there yet, are a distance and a flag
// each, and the first now has a difference (its neighbour's distance), so
// the last flag is read as a distance with nothing after it.
TEST(HistoryFile, AWalkStopsAtADistanceWithNoFlagsAfterIt) {
    std::vector<std::uint8_t> bytes = encode_history(four_snapshots());
    const std::size_t head = history_header_size + 4 * history_table_entry_size;
    const std::size_t oldest_entries = get64(bytes, history_header_size + 24) - skip_size;
    ASSERT_EQ(bytes[head + oldest_entries - 3], entry_absent);
    bytes[head + oldest_entries - 3] = entry_differs;
    reseal_history(bytes);
    const DecodeResult layout = decode_history_layout(bytes);
    ASSERT_TRUE(layout.history) << layout.reason;
    EntryWalk walk = start_walk(*layout.history, 0, 1);
    std::uint32_t last = 0;
    const std::uint32_t passed = pass_entries_before(walk, UINT32_MAX, last);
    EXPECT_EQ(passed, layout.history->snapshots[0].count - 1);
    EXPECT_STREQ(walk.wrong, "an entry cut short");
    EXPECT_EQ(walk.next, UINT32_MAX);
    EXPECT_NE(check_section(*layout.history, {0, std::nullopt}).find("an entry cut short"), std::string::npos);
}

// Base columns kept of the oldest (two counters) and of the third (all),
// none of the second.
const std::vector<ColumnSet> some_bases = {
    column_bit(Column::times_on) | column_bit(Column::bytes_downloaded), 0, counter_columns};

// Every cut of `good` and every copy with `bit` flipped in one of its bytes
// is refused: `reads` says whether bytes decode.
template <typename Reads>
void expect_cuts_and_flips_refused(const std::vector<std::uint8_t>& good, std::uint8_t bit, Reads reads) {
    for (std::size_t size = 0; size < good.size(); ++size) ASSERT_FALSE(reads(std::span(good).first(size))) << size;
    for (std::size_t at = 0; at < good.size(); ++at) {
        std::vector<std::uint8_t> bytes = good;
        bytes[at] ^= bit;
        ASSERT_FALSE(reads(std::span<const std::uint8_t>(bytes))) << at;
    }
}

TEST(HistoryFile, AnyCutOrFlippedByteIsRefused) {
    for (const std::vector<ColumnSet>& bases : {std::vector<ColumnSet>{}, some_bases})
        expect_cuts_and_flips_refused(encode_history(four_snapshots(), bases), 0x04,
                                      [](std::span<const std::uint8_t> bytes) { return decode_history(bytes).history.has_value(); });
}

// What an older snapshot's base columns hold is what its entries say it
// held for each of the newest's users (0 for one not there yet), and they
// are checked as sections of their own.
TEST(HistoryFile, BaseColumnsHoldWhatTheEntriesHoldAndAreChecked) {
    const Decoded file = decoded_file(encode_history(four_snapshots(), some_bases));
    const HistoryView& history = file.view;
    ASSERT_EQ(history.snapshots.size(), 4u);
    const std::uint32_t records = newest_of(history).count;
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(history.snapshots[k].bases, some_bases[k]) << k;
        EXPECT_EQ(reads_bases(history.snapshots[k], column_bit(Column::times_on)), k != 1) << k;
        EXPECT_EQ(reads_bases(history.snapshots[k], column_bit(Column::files_uploaded)), k == 2) << k;
        if (some_bases[k] == 0) continue;
        for (std::uint32_t record = 1; record <= records; ++record) {
            const std::optional<Counters> then = counters_then(history, k, record, some_bases[k]);
            EXPECT_EQ(base_counters(history.snapshots[k], record, some_bases[k]), then.value_or(Counters{}))
                << "snapshot " << k << ", record " << record;
        }
    }
    // EVE FOX (record 5) was not there in the oldest; ANN LEE was, with 10
    // calls and 100 bytes down.
    EXPECT_EQ(base_counters(history.snapshots[0], 5, counter_columns), Counters{});
    EXPECT_EQ(base_counters(history.snapshots[0], 2, counter_columns), (Counters{10, 0, 0, 0, 100}));

    const std::vector<Section> sections = all_sections(history);
    EXPECT_EQ(sections.size(), 3 + 2 + 5 + column_count);
    // A flipped bit in the oldest's times-on base column: that section alone.
    std::vector<std::uint8_t> bytes = file.bytes;
    const auto at = static_cast<std::size_t>(history.snapshots[0].columns[1].data() - file.bytes.data());
    bytes[at + 3] ^= 0x01;
    const DecodeResult layout = decode_history_layout(bytes);
    ASSERT_TRUE(layout.history) << layout.reason;
    for (const Section& section : sections) {
        const std::string wrong = check_section(*layout.history, section);
        const bool damaged = section == Section{0, Column::times_on};
        EXPECT_EQ(wrong.empty(), !damaged) << section.snapshot << " " << wrong;
        if (damaged) {
            EXPECT_EQ(wrong, "snapshot 1 (01-01-26): times on: checksum does not match");
        }
    }
    EXPECT_FALSE(decode_history(bytes).history);
}

// Version 3 had no base columns: such a file still reads, and one that
// says it is version 3 but names base columns is refused.
TEST(HistoryFile, VersionThreeReadsAsAFileWithoutBaseColumns) {
    struct Case {
        const char* what;
        std::vector<ColumnSet> bases;
        std::uint32_t version;
        ColumnSet oldest_bases;  // written into the oldest's table entry
        const char* reason;      // empty: it reads
    } cases[] = {
        {"version 3", {}, 3, 0, ""},
        {"version 3 naming base columns", some_bases, 3, some_bases[0], "snapshot 1: unknown fields"},
        {"version 3 with the set of base columns alone", {}, 3, some_bases[0], "snapshot 1: unknown fields"},
        {"the names as a base column", {}, 4, column_bit(Column::names), "snapshot 1: unknown fields"},
        {"a column past the last", {}, 4, 1u << column_count, "snapshot 1: unknown fields"},
        {"base columns the length leaves no room for", {}, 4, counter_columns, "wrong length"},
        {"version 5", {}, 5, 0, "version 5, this zental reads version 3 to 4"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes = encode_history(four_snapshots(), c.bases);
        put32(bytes, 8, c.version);
        put32(bytes, history_header_size + 48, c.oldest_bases);
        reseal(bytes);
        const DecodeResult result = decode_history(bytes);
        if (*c.reason == 0) {
            ASSERT_TRUE(result.history) << c.what << ": " << result.reason;
            EXPECT_EQ(result.history->snapshots[0].bases, 0u) << c.what;
            continue;
        }
        EXPECT_FALSE(result.history) << c.what;
        EXPECT_NE(result.reason.find(c.reason), std::string::npos) << c.what << ": " << result.reason;
    }
}

TEST(HistoryFile, EachSectionIsCheckedOnItsOwn) {
    std::vector<std::uint8_t> bytes = encode_history(four_snapshots());
    bytes[bytes.size() - 20] ^= 0x80;  // in the newest's bytes down
    const DecodeResult layout = decode_history_layout(bytes);
    ASSERT_TRUE(layout.history) << layout.reason;
    for (const Section& section : all_sections(*layout.history)) {
        const bool damaged = section.column == Column::bytes_downloaded;
        EXPECT_EQ(check_section(*layout.history, section).empty(), !damaged)
            << section.snapshot << " " << (section.column ? static_cast<int>(*section.column) : -1);
    }
    EXPECT_EQ(all_sections(*layout.history).size(), 3 + column_count);
}

TEST(RankingsFile, ReadsBackAndRefusesDamage) {
    const std::vector<ReportRanking> rankings = {
        {"Top callers this week", {name_of("ANN LEE"), name_of("BOB RAY")}},
        {"empty", {}},
        {"Top uploaders this month", {name_of("CY DOE")}},
    };
    const std::vector<std::uint8_t> good = encode_rankings(rankings);
    const RankingsDecode back = decode_rankings(good);
    ASSERT_TRUE(back.rankings) << back.reason;
    EXPECT_EQ(*back.rankings, rankings);
    ASSERT_NE(find_ranking(*back.rankings, "Top uploaders this month"), nullptr);
    EXPECT_EQ(find_ranking(*back.rankings, "Top uploaders this month")->names.size(), 1u);
    EXPECT_EQ(find_ranking(*back.rankings, "nothing"), nullptr);
    EXPECT_TRUE(decode_rankings(encode_rankings({})).rankings);

    expect_cuts_and_flips_refused(good, 0x01, [](std::span<const std::uint8_t> bytes) {
        return decode_rankings(bytes).rankings.has_value();
    });
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> change;
        const char* reason;
    } cases[] = {
        {"a history file", [](auto& b) { std::copy(history_magic.begin(), history_magic.end(), b.begin()); },
         "not a zental rankings file"},
        {"a newer version", [](auto& b) { put32(b, 8, 7); }, "version 7"},
        {"more reports than it holds", [](auto& b) { put32(b, 12, 4); reseal_rankings(b); }, "report 4: bad name"},
        {"fewer reports than it holds", [](auto& b) { put32(b, 12, 2); reseal_rankings(b); }, "bytes after the last report"},
        {"a count of names past the end", [](auto& b) { b[32 + 2 + 21] = 0xFF; reseal_rankings(b); }, "report 1: bad rows"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes = good;
        c.change(bytes);
        const RankingsDecode result = decode_rankings(bytes);
        EXPECT_FALSE(result.rankings) << c.what;
        EXPECT_NE(result.reason.find(c.reason), std::string::npos) << c.what << ": " << result.reason;
    }
}

TEST(Moves, EachRowAgainstTheRunBefore) {
    const auto names = [](std::vector<std::string> list) {
        std::vector<UserName> out;
        for (const auto& n : list) out.push_back(name_of(n));
        return out;
    };
    const std::vector<Move> moves = moves_between(names({"A", "B", "C", "D", "E"}), names({"C", "A", "F", "E", "D"}));
    const std::vector<Move> expected = {{false, 2}, {false, -1}, {true, 0}, {false, 1}, {false, -1}};
    EXPECT_EQ(moves, expected);
    EXPECT_EQ(moves_between({}, names({"A"})), (std::vector<Move>{{true, 0}}));
    EXPECT_EQ(moves_between(names({"A", "B"}), names({"A", "B"})), (std::vector<Move>{{false, 0}, {false, 0}}));
    // Users of one name: the first of them now is the first of them then,
    // and so on; one more of them than before is new.
    EXPECT_EQ(moves_between(names({"T", "B", "T"}), names({"T", "B", "T"})),
              (std::vector<Move>{{false, 0}, {false, 0}, {false, 0}}));
    EXPECT_EQ(moves_between(names({"T", "B"}), names({"B", "T", "T"})),
              (std::vector<Move>{{false, 1}, {false, -1}, {true, 0}}));
}

}  // namespace
}  // namespace zental::history
