/*
 * Checks which user records reach the ranking tables and in what order, taking plain insertion one
 * record at a time as the measure for the buffered way. Tests of the tables offer key and record
 * pairs both ways and compare the resulting slots. Tests of the scan write bytes to a temporary
 * USERS file, clear the tables, run scan_users over it and compare the tables with lists written
 * by hand or built by plain insertion. A call watch counts the system's reads and lets a test
 * append to the file in the middle of a pass. Further tests check the clearing of tables, the
 * parsing of names to leave out, the progress told and the failure of opening a file.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "rooms.h"
#include "run/settings.h"
#include "users/rankings.h"
#include "users/users_file.h"
#include "system_calls.h"
#include "test_support.h"

namespace zental {
namespace {

using testing::insert_ranked;
using testing::offer_to_rank_buffer;
using testing::TempDir;
using testing::TestUser;

using Slots = std::vector<std::pair<std::int64_t, std::int32_t>>;  // (key, record) per slot

// Takes in slot `last` too. With `last` at -1, as when list_size is 0, the result is empty and two
// tables compare as equal.
Slots slots(const RankingTable& table, int first, int last) {
    Slots out;
    for (int i = first; i <= last; ++i) {
        out.emplace_back(table.keys[static_cast<std::size_t>(i)], table.record_numbers[static_cast<std::size_t>(i)]);
    }
    return out;
}

// One record offered to a table. The order of offers in a vector counts: among equal keys the one
// offered earlier ranks higher.
struct Offer {
    std::int64_t key;
    std::int32_t record;
};

void offer_plainly(RankingTable& table, const std::vector<Offer>& offers, int list_size) {
    for (const auto& offer : offers) insert_ranked(table, offer.key, offer.record, list_size);
}

// The order of the three steps matters: the start takes up entries the table already holds, and
// the finish puts the result back into the table, which is what the tests then read.
void offer_through_buffer(RankingTable& table, const std::vector<Offer>& offers, int list_size) {
    auto buffered = std::make_unique<RankBuffer>();
    start_rank_buffer(*buffered, table, list_size);
    for (const auto& offer : offers) offer_to_rank_buffer(*buffered, offer.key, offer.record);
    finish_rank_buffer(*buffered, table, list_size);
}

// Records numbered from 1 in order, with the given keys.
std::vector<Offer> in_file_order(const std::vector<std::int64_t>& keys) {
    std::vector<Offer> offers;
    for (std::size_t i = 0; i < keys.size(); ++i) offers.push_back({keys[i], static_cast<std::int32_t>(i + 1)});
    return offers;
}

TEST(Ranking, PlainInsertionAndBufferGiveTheExpectedSlots) {
    struct Case {
        const char* what;
        int list_size;
        std::vector<Offer> offers;
        Slots expected;  // slots 0 .. list_size + 1
    };
    // Each expected list has list_size + 2 slots, two more than reports read. With list size 0,
    // key 5 takes slot 0, record 3 with key 7 pushes it down to slot 1, and the later 7 and 6
    // change nothing, as neither beats the 7 in slot 0. In the 32-bit case 4294967301 is 2^32 + 5:
    // cut to 32 bits it would be 5 and fall below 2147483648.
    const Case cases[] = {
        {"ties stay in file order", 3, in_file_order({50, 10, 20, 20, 5, 20}),
         {{20, 3}, {20, 4}, {20, 6}, {10, 2}, {5, 5}}},
        {"a later equal key stays out of a full bottom", 2, {{9, 2}, {7, 3}, {7, 4}, {7, 5}},
         {{9, 2}, {7, 3}, {7, 4}, {0, 0}}},
        {"fewer entries than slots", 10, {{100, 4}, {300, 7}},
         {{300, 7}, {100, 4}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
        {"record 1 never ranks", 2, {{1000000, 1}, {5, 2}}, {{5, 2}, {0, 0}, {0, 0}, {0, 0}}},
        {"keys below 1 never enter", 2, {{0, 2}, {-5, 3}, {1, 4}, {-1, 5}}, {{1, 4}, {0, 0}, {0, 0}, {0, 0}}},
        {"list size 0 still keeps slots 0 and 1", 0, {{5, 2}, {7, 3}, {7, 4}, {6, 5}}, {{7, 3}, {5, 2}}},
        {"keys past 32 bits", 2, {{4294967301, 2}, {2147483648, 3}, {4294967301, 4}},
         {{4294967301, 2}, {4294967301, 4}, {2147483648, 3}, {0, 0}}},
        {"a new best pushes the bottom out", 1, {{3, 2}, {2, 3}, {1, 4}, {9, 5}}, {{9, 5}, {3, 2}, {2, 3}}},
    };
    for (const auto& c : cases) {
        // Both tables start out zeroed by make_unique, so a slot never filled compares as {0, 0}.
        auto plain = std::make_unique<RankingTable>();
        offer_plainly(*plain, c.offers, c.list_size);
        EXPECT_EQ(slots(*plain, 0, c.list_size + 1), c.expected) << "plain: " << c.what;
        auto buffered = std::make_unique<RankingTable>();
        offer_through_buffer(*buffered, c.offers, c.list_size);
        // The scan keeps the slots that reports read; the two below stay empty.
        EXPECT_EQ(slots(*buffered, 0, c.list_size - 1), slots(*plain, 0, c.list_size - 1)) << "buffer: " << c.what;
        EXPECT_EQ(slots(*buffered, c.list_size, c.list_size + 1), Slots(2, {0, 0})) << "buffer: " << c.what;
    }
}

// splitmix64: the same sequences on every machine.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        // Unsigned arithmetic wraps around by definition, so the overflow in these steps gives the
        // same numbers everywhere.
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Both ends can come up, and low must not be above high: between(1, 3) adds a remainder of 0
    // to 2 to 1. The width high - low + 1 has to fit in 63 bits, which the widest call here, from
    // -2 to 2^62, does.
    std::int64_t between(std::int64_t low, std::int64_t high) {
        return low + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(high - low + 1));
    }
};

TEST(Ranking, BufferAgreesWithPlainInsertionOnGeneratedSequences) {
    // The fixed seed makes a failing round come up again on the next run. Every draw moves the
    // state on, so a draw added or taken out changes all that follow it.
    Random random{20260501};
    const int list_sizes[] = {0, 1, 2, 3, 4, 7, 16, 100, 999};
    for (int round = 0; round < 3000; ++round) {
        // The nine sizes take turns. Rounds 99, 199, 299 and so on, which may offer more than the
        // buffer holds, land on sizes 0, 1, 2 in turn, so each size meets the long sequences as
        // well.
        const int list_size = list_sizes[round % std::size(list_sizes)];
        // Narrow key ranges give many ties and many equal keys at the bottom.
        const std::int64_t spreads[] = {1, 2, 3, 10, 1000, std::int64_t{1} << 40, std::int64_t{1} << 62};
        const std::int64_t spread = spreads[random.next() % std::size(spreads)];
        // Now and then more offers than the buffer holds, so that it sifts
        // in the middle of the sequence, several times.
        const std::int64_t count = round % 100 == 99 ? random.between(rank_buffer_capacity, 3 * rank_buffer_capacity)
                                                     : random.between(0, list_size >= 100 ? 1200 : 60);
        // Keys at random; or rising, so that every record beats those before
        // it (the buffer then keeps its last entries), with a tie or a fall
        // now and then that ends the rise.
        const int shape = static_cast<int>(random.next() % 3);
        std::vector<Offer> offers;
        // Starting at 1 or 2 means that some sequences hold record 1, which must not rank, and
        // others do not.
        std::int32_t record = static_cast<std::int32_t>(random.between(1, 2));
        std::int64_t rising = random.between(-2, 3);
        for (std::int64_t i = 0; i < count; ++i) {
            if (shape == 0) {
                // The range starts at -2, so that keys of 0 and below, which must stay out, are
                // mixed in with the others.
                offers.push_back({random.between(-2, spread), record});
            } else {
                // Shape 1 rises without a break; shape 2 breaks about once in 500 offers, where a
                // step of 0 makes a tie and -1 or -2 a fall.
                const bool breaks = shape == 2 && random.next() % 500 == 0;
                rising += breaks ? -random.between(0, 2) : random.between(1, 3);
                offers.push_back({rising, record});
            }
            // Record numbers rise but leave gaps, so a record can't be told from its place in the
            // sequence.
            record += static_cast<std::int32_t>(random.between(1, 3));
        }
        // Sometimes the table already holds entries when the buffer takes over.
        const std::size_t handed_over = random.next() % 4 == 0 ? offers.size() / 3 : 0;
        const std::vector<Offer> before(offers.begin(), offers.begin() + static_cast<std::ptrdiff_t>(handed_over));
        const std::vector<Offer> after(offers.begin() + static_cast<std::ptrdiff_t>(handed_over), offers.end());

        auto plain = std::make_unique<RankingTable>();
        offer_plainly(*plain, offers, list_size);
        auto buffered = std::make_unique<RankingTable>();
        offer_plainly(*buffered, before, list_size);
        offer_through_buffer(*buffered, after, list_size);
        // Only the slots that reports read are compared, because the buffered way leaves the two
        // below them empty. For list size 0 that is no slot at all.
        ASSERT_EQ(slots(*buffered, 0, list_size - 1), slots(*plain, 0, list_size - 1))
            << "round " << round << ", list size " << list_size << ", " << offers.size() << " offers";
    }
}

TEST(Ranking, RisingKeysFillTheTableWithTheLatestRecords) {
    const int list_size = 999;
    std::vector<std::int64_t> keys;
    // The buffer's capacity sets the count, so the test still overfills it if that constant
    // changes; the 5 keeps the count from being a multiple of it.
    const int count = 3 * rank_buffer_capacity + 5;  // sifted several times on the way
    for (int i = 1; i <= count; ++i) keys.push_back(i);
    auto table = std::make_unique<RankingTable>();
    offer_through_buffer(*table, in_file_order(keys), list_size);
    for (int slot = 0; slot < list_size; ++slot) {
        // Keys run from 1 and records are numbered from 1, so key and record are the same number
        // here. The last one offered is the best: slot 0 holds count, slot 998 holds count - 998.
        ASSERT_EQ(table->record_numbers[static_cast<std::size_t>(slot)], count - slot) << slot;
        ASSERT_EQ(table->keys[static_cast<std::size_t>(slot)], count - slot) << slot;
    }
}

TEST(RankedEntries, AreTheSlotsBeforeListSizeUpToTheFirstEmptyOne) {
    RankingTable table;
    // Slot 3 has key 0 but record 13, so it is the key that marks a slot as empty. The 7 in slot 4
    // lies behind it and must not be listed.
    const std::int64_t keys[] = {500, 20, 20, 0, 7};
    for (std::size_t i = 0; i < 5; ++i) {
        table.keys[i] = keys[i];
        table.record_numbers[i] = static_cast<std::int32_t>(10 + i);
    }
    const auto pairs = [](const std::vector<RankEntry>& entries) {
        Slots out;
        for (const RankEntry& e : entries) out.emplace_back(e.key, e.record_number);
        return out;
    };
    EXPECT_EQ(pairs(ranked_entries(table, 10)), (Slots{{500, 10}, {20, 11}, {20, 12}})) << "an empty slot ends it";
    EXPECT_EQ(pairs(ranked_entries(table, 2)), (Slots{{500, 10}, {20, 11}})) << "list_size ends it";
    EXPECT_TRUE(ranked_entries(table, 0).empty());
}

TEST(ClearRankings, EmptiesTheSlotsInUseInAllFour) {
    // The smallest and the largest list size, and one between.
    for (const int list_size : {0, 3, 999}) {
        auto rankings = std::make_unique<Rankings>();
        RankingTable* tables[] = {&rankings->uploaders, &rankings->downloaders, &rankings->zero_uploaders,
                                  &rankings->callers};
        for (auto* table : tables) {
            // Values other than 0 show both a slot that was missed and one that was cleared
            // without need.
            table->keys.fill(77);
            table->record_numbers.fill(88);
        }
        clear_rankings(*rankings, list_size);
        for (auto* table : tables) {
            // The slots 0 to list_size + 2 must be empty: for list size 3 these are six, and slot
            // 6 still holds 77.
            EXPECT_EQ(slots(*table, 0, list_size + 2), Slots(static_cast<std::size_t>(list_size + 3), {0, 0}))
                << list_size;
            // Guards the read below when no slot is left past the cleared ones.
            if (list_size + 3 < ranking_capacity) {
                EXPECT_EQ(table->keys[static_cast<std::size_t>(list_size + 3)], 77) << "cleared past its slots";
            }
        }
    }
}

// What scan_bytes leaves behind once its file and folder are gone: the filled tables, owned here,
// and the counts of system calls.
struct Scanned {
    std::unique_ptr<Rankings> rankings = std::make_unique<Rankings>();
    long reads = 0;    // calls to the system that read the file
    long lengths = 0;  // times its length was measured
};

// Runs one whole scan over the given bytes. A small buffer_size makes the scan refill more often,
// `board` plays another program that changes the file during the pass, and leave_out goes on to
// scan_users as it is.
Scanned scan_bytes(const std::string& bytes, int list_size, std::size_t buffer_size = users_buffer_size,
                   const std::function<void(const UsersFile&, const std::string&)>& board = {},
                   const LeaveOut& leave_out = {}) {
    TempDir dir;
    const std::string path = dir / "USERS";
    testing::write_file(path, bytes);
    const int fd = *platform::open_read_only(path);
    UsersFile users = users_from_descriptor(fd, buffer_size);
    testing::CallWatch watch;
    watch.fd = fd;
    // The hook runs before the file's length is measured and hands on `users` itself, so `board`
    // can tell from its position how far the pass has come.
    if (board) watch.before_length = [&] { board(users, path); };
    Scanned result;
    clear_rankings(*result.rankings, list_size);
    {
        // The watch is in force only within this block, so the counts cover the scan and not the
        // closing of the file.
        testing::WatchingCalls watching(watch);
        ScanHandOver hand_over = scan_users(users, *result.rankings, list_size, leave_out);
        release(hand_over);
    }
    result.reads = watch.reads;
    result.lengths = watch.lengths;
    // The file is closed before `dir` removes its folder on return; Windows may refuse to delete a
    // file that is still open.
    platform::close_file(fd);
    return result;
}

// What a report prints: slots before the first key below 1.
Slots listed(const RankingTable& table, int list_size) {
    Slots out;
    // The bound is tested before the key, so a full table is not read past list_size.
    for (int i = 0; i < list_size && table.keys[static_cast<std::size_t>(i)] >= 1; ++i) {
        out.emplace_back(table.keys[static_cast<std::size_t>(i)], table.record_numbers[static_cast<std::size_t>(i)]);
    }
    return out;
}

TEST(ScanUsers, OffersEachRecordToTheFourRankings) {
    // SYSOP is record 1 and has the highest downloads and uploads, yet must appear in no list.
    // Calls of 40000 and 65535 would turn negative in a signed 16-bit number, and 3221225472
    // bytes, which is 3 * 2^30, in a signed 32-bit one.
    const std::vector<TestUser> users = {
        {.name = "SYSOP", .city = "HQ", .times_on = 60000, .bytes_downloaded = 999999999, .bytes_uploaded = 999999999},
        {.name = "NOTHING AT ALL", .city = "A", .times_on = 3},                                     // 2
        {.name = "LEECH ONLY", .city = "B", .times_on = 40000, .bytes_downloaded = 5000},           // 3
        {.name = "ONE BYTE UP", .city = "C", .times_on = 300, .bytes_downloaded = 9000, .bytes_uploaded = 1},  // 4
        {.name = "BIG UPLOADER", .city = "D", .times_on = 65535, .bytes_downloaded = 7000,
         .bytes_uploaded = 3221225472},                                                             // 5
        {.name = "ANOTHER LEECH", .city = "E", .times_on = 300, .bytes_downloaded = 6000},          // 6
        {.name = "ONE CALL", .city = "F", .times_on = 1},  // 7: the least key that ranks, and no other
    };
    const Scanned scanned = scan_bytes(testing::users_file(users), 10);
    const Rankings& r = *scanned.rankings;
    // Records 4 and 6 both have 300 calls and stay in file order.
    EXPECT_EQ(listed(r.callers, 10), (Slots{{65535, 5}, {40000, 3}, {300, 4}, {300, 6}, {3, 2}, {1, 7}}));
    EXPECT_EQ(listed(r.downloaders, 10), (Slots{{9000, 4}, {7000, 5}, {6000, 6}, {5000, 3}}));
    EXPECT_EQ(listed(r.uploaders, 10), (Slots{{3221225472, 5}, {1, 4}}));
    // A 3 GiB uploader is no zero-byte uploader; one uploaded byte is enough
    // to stay out; nothing downloaded ranks nothing.
    EXPECT_EQ(listed(r.zero_uploaders, 10), (Slots{{6000, 6}, {5000, 3}}));
}

std::vector<std::int32_t> numbers_listed(const RankingTable& table, int list_size) {
    std::vector<std::int32_t> out;
    for (const auto& [key, record] : listed(table, list_size)) out.push_back(record);
    return out;
}

TEST(ScanUsers, LeavesOutDeletedUsersAndNamedAccounts) {
    using Numbers = std::vector<std::int32_t>;
    // A user of the table below: name, calls, bytes down and up, delete flag.
    const auto user = [](std::string name, std::uint16_t times_on, std::uint64_t down, std::uint64_t up,
                         char flag = 'N') {
        return TestUser{.name = std::move(name), .city = "TOWN", .times_on = times_on, .bytes_downloaded = down,
                        .bytes_uploaded = up, .delete_flag = flag};
    };
    const std::vector<TestUser> users = {
        user("SYSOP", 900, 900, 900, 'Y'),
        // Deleted, and would head every report but the zero-byte uploaders'.
        user("GONE TOPS ALL", 65000, 9000000, 8000000, 'Y'),
        user("GONE LEECH", 100, 8500000, 0, 'Y'),          // 3
        user("JANE SMITH", 10, 1000, 500),                 // 4
        user("john doe", 20, 2000, 0),                     // 5
        user("CO-SYSOP", 30, 3000, 300),                   // 6
        user("ABCDEFGHIJKLMNOPQRSTUVWXY", 40, 4000, 0),    // 7: 25 bytes
        user("TEST ACCOUNT NUMBER TWO", 50, 500, 50, 'y'),  // 8: only "Y" marks a deleted user
        user(std::string("GUEST\0\0\0", 8), 5, 100, 0),    // 9: NULs, then blanks
    };
    // Record 10 is cut before its delete flag: read as 0, so not deleted.
    const std::string bytes =
        testing::users_file(users) + testing::user_record(user("LAST CALLER", 70, 9000, 0, 'Y')).substr(0, 216);
    // The lists hold record numbers, best first. Those of the first case are the measure for the
    // others: each further case takes out the records it leaves out and keeps the order of the
    // rest.
    struct Case {
        const char* what;
        LeaveOut leave_out;
        Numbers callers, downloaders, uploaders, zero_uploaders;
    };
    // Leaving out deleted users removes 2 and 3 from {2, 3, 10, 8, ...}, but not 10, whose flag
    // was cut off, nor 8, whose flag is a small y. Names match in full and without regard to case:
    // the 26 letters do not match record 7, which has the first 25 of them. Naming SYSOP changes
    // nothing, since record 1 does not rank anyway.
    const Case cases[] = {
        {"nobody left out", {},
         {2, 3, 10, 8, 7, 6, 5, 4, 9}, {2, 3, 10, 7, 6, 5, 4, 8, 9}, {2, 4, 6, 8}, {3, 10, 7, 5, 9}},
        {"deleted users", {.deleted = true, .names = {}},
         {10, 8, 7, 6, 5, 4, 9}, {10, 7, 6, 5, 4, 8, 9}, {4, 6, 8}, {10, 7, 5, 9}},
        {"names in other case", {.names = {"co-sysop", "John Doe"}},
         {2, 3, 10, 8, 7, 4, 9}, {2, 3, 10, 7, 4, 8, 9}, {2, 4, 8}, {3, 10, 7, 9}},
        {"a name of 25 bytes, and one whose NULs and blanks are dropped",
         {.names = {"abcdefghijklmnopqrstuvwxy", "guest"}},
         {2, 3, 10, 8, 6, 5, 4}, {2, 3, 10, 6, 5, 4, 8}, {2, 4, 6, 8}, {3, 10, 5}},
        {"a name of 23 bytes", {.deleted = false, .names = {"test account number two"}},
         {2, 3, 10, 7, 6, 5, 4, 9}, {2, 3, 10, 7, 6, 5, 4, 9}, {2, 4, 6}, {3, 10, 7, 5, 9}},
        {"names that match nobody", {.names = {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "NOBODY", "SYSOP"}},
         {2, 3, 10, 8, 7, 6, 5, 4, 9}, {2, 3, 10, 7, 6, 5, 4, 8, 9}, {2, 4, 6, 8}, {3, 10, 7, 5, 9}},
        {"both", {.deleted = true, .names = {"JOHN DOE"}},
         {10, 8, 7, 6, 4, 9}, {10, 7, 6, 4, 8, 9}, {4, 6, 8}, {10, 7, 9}},
    };
    for (const auto& c : cases) {
        // Records whole in the buffer, and records fetched field by field.
        for (const std::size_t buffer_size : {std::size_t{400}, std::size_t{1000}, users_buffer_size}) {
            // Names the case and the buffer size in each failure below, as the four checks are the
            // same for all of them.
            SCOPED_TRACE(std::string(c.what) + ", buffer " + std::to_string(buffer_size));
            const Scanned scanned = scan_bytes(bytes, 10, buffer_size, {}, c.leave_out);
            EXPECT_EQ(numbers_listed(scanned.rankings->callers, 10), c.callers);
            EXPECT_EQ(numbers_listed(scanned.rankings->downloaders, 10), c.downloaders);
            EXPECT_EQ(numbers_listed(scanned.rankings->uploaders, 10), c.uploaders);
            EXPECT_EQ(numbers_listed(scanned.rankings->zero_uploaders, 10), c.zero_uploaders);
        }
    }
}

TEST(ParseLeftOutNames, SplitsAtCommasAndTrimsBlanks) {
    using Names = std::vector<std::string>;
    EXPECT_EQ(parse_left_out_names(""), Names{});
    // A piece with nothing but blanks or tabs gives no name, so commas alone leave the list empty.
    EXPECT_EQ(parse_left_out_names(" ,\t, ,"), Names{});
    // Only the ends are trimmed: the two blanks inside "test  account" stay, and so does the case
    // of the letters.
    EXPECT_EQ(parse_left_out_names("  Co-Sysop ,GUEST,, test  account\t"),
              (Names{"Co-Sysop", "GUEST", "test  account"}));
}

TEST(ScanUsers, AgreesWithPlainInsertionOnAGeneratedFile) {
    Random random{7};
    std::vector<TestUser> users;
    for (int i = 0; i < 3000; ++i) {
        TestUser user{.name = "USER " + std::to_string(i), .city = "TOWN"};
        // Only 41 different call counts for 3000 users, so ties abound and file order decides much
        // of the list.
        user.times_on = static_cast<std::uint16_t>(random.between(0, 40));
        user.bytes_downloaded = static_cast<std::uint64_t>(random.between(0, 50)) * 100000;
        // A third of the users and a few more get 0 and count as zero-byte uploaders. The others
        // get multiples of 2^28, up to 30 * 2^28 = 8053063680, which needs more than 32 bits.
        user.bytes_uploaded = random.next() % 3 == 0 ? 0 : static_cast<std::uint64_t>(random.between(0, 30)) << 28;
        users.push_back(user);
    }
    for (const int list_size : {0, 2, 25}) {
        const Scanned scanned = scan_bytes(testing::users_file(users), list_size);
        auto expected = std::make_unique<Rankings>();
        for (std::size_t i = 0; i < users.size(); ++i) {
            // Records count from 1. The first user is offered like the rest, as insert_ranked
            // itself keeps record 1 out.
            const auto record = static_cast<std::int32_t>(i + 1);
            const auto& user = users[i];
            const auto downloaded = static_cast<std::int64_t>(user.bytes_downloaded);
            insert_ranked(expected->callers, user.times_on, record, list_size);
            insert_ranked(expected->downloaders, downloaded, record, list_size);
            insert_ranked(expected->uploaders, static_cast<std::int64_t>(user.bytes_uploaded), record, list_size);
            // Zero-byte uploaders are ranked by what they downloaded; one who downloaded nothing
            // offers key 0 and stays out.
            if (user.bytes_uploaded == 0) insert_ranked(expected->zero_uploaders, downloaded, record, list_size);
        }
        // For list size 0 this is -1 and the comparisons below are of empty lists; that case then
        // shows only that the scan gets through.
        const int last = list_size - 1;  // the slots the reports read
        EXPECT_EQ(slots(scanned.rankings->callers, 0, last), slots(expected->callers, 0, last)) << list_size;
        EXPECT_EQ(slots(scanned.rankings->downloaders, 0, last), slots(expected->downloaders, 0, last)) << list_size;
        EXPECT_EQ(slots(scanned.rankings->uploaders, 0, last), slots(expected->uploaders, 0, last)) << list_size;
        EXPECT_EQ(slots(scanned.rankings->zero_uploaders, 0, last), slots(expected->zero_uploaders, 0, last))
            << list_size;
    }
}

TEST(ScanUsers, AnEmptyFileRanksNobody) {
    const Scanned scanned = scan_bytes("", 10);
    for (const auto* table : {&scanned.rankings->uploaders, &scanned.rankings->downloaders,
                              &scanned.rankings->zero_uploaders, &scanned.rankings->callers}) {
        // Thirteen slots are the ones that clear_rankings empties for list size 10, so the scan
        // must have left them all alone.
        EXPECT_EQ(slots(*table, 0, 12), Slots(13, {0, 0}));
    }
}

TEST(ScanUsers, TakesATrailingPartAsOneMoreRecordWithZerosPastTheEnd) {
    const TestUser earlier{.name = "EARLIER", .city = "X", .times_on = 10, .bytes_downloaded = 1000,
                           .bytes_uploaded = 1000};
    const TestUser last{.name = "CUT SHORT", .city = "Y", .times_on = 70, .bytes_downloaded = 9000,
                        .bytes_uploaded = 4000};
    const std::string whole = testing::users_file({{.name = "SYSOP", .city = "Z"}, earlier});
    const std::string record = testing::user_record(last);
    struct Case {
        std::size_t kept;  // bytes of the last record in the file
        Slots callers, downloaders, uploaders, zero_uploaders;
    };
    // With 212 bytes kept the downloaded total reads as 0, so record 3 ranks by its 70 calls
    // alone; it is missing among the zero-byte uploaders too, since their key is that total. With
    // 1 byte kept the calls read as 0 as well, and the record ranks nowhere.
    const Case cases[] = {
        // Up to the end of the downloaded total: nothing uploaded, so a zero-byte uploader.
        {216, {{70, 3}, {10, 2}}, {{9000, 3}, {1000, 2}}, {{1000, 2}}, {{9000, 3}}},
        // Half the downloaded total: its exponent byte reads 0, not the one before.
        {212, {{70, 3}, {10, 2}}, {{1000, 2}}, {{1000, 2}}, {}},
        // The name alone.
        {1, {{10, 2}}, {{1000, 2}}, {{1000, 2}}, {}},
    };
    for (const auto& c : cases) {
        // A buffer of 400 bytes holds just one record, the large one the whole file, so the cut is
        // met both on a fresh fill and within a larger one.
        for (const std::size_t buffer_size : {std::size_t{400}, users_buffer_size}) {
            const Scanned scanned = scan_bytes(whole + record.substr(0, c.kept), 5, buffer_size);
            const Rankings& r = *scanned.rankings;
            EXPECT_EQ(listed(r.callers, 5), c.callers) << c.kept;
            EXPECT_EQ(listed(r.downloaders, 5), c.downloaders) << c.kept;
            EXPECT_EQ(listed(r.uploaders, 5), c.uploaders) << c.kept;
            EXPECT_EQ(listed(r.zero_uploaders, 5), c.zero_uploaders) << c.kept;
        }
    }
}

TEST(ScanUsers, ScansRecordsTheBoardAppendsDuringThePass) {
    const std::vector<TestUser> users = {
        {.name = "SYSOP", .city = "Z"},
        {.name = "TWO", .city = "A", .times_on = 2},
        {.name = "THREE", .city = "B", .times_on = 3},
    };
    const std::string late = testing::user_record({.name = "LATE CALLER", .city = "C", .times_on = 900});
    bool appended = false;
    // After the third record, just as the pass asks for the length again.
    const auto board = [&](const UsersFile& at, const std::string& path) {
        // Three records of 400 bytes end at 1200. The flag keeps a second question at the same
        // position from adding the record again.
        if (appended || at.position != 1200) return;
        // The stream is a temporary and closes at the end of this statement, so the bytes are in
        // the file before its length is measured.
        std::ofstream(path, std::ios::binary | std::ios::app) << late;
        appended = true;
    };
    // Room for one record, for two and a half, and for the whole file: the end is noticed after a
    // different number of fills each time.
    for (const std::size_t buffer_size : {std::size_t{400}, std::size_t{1000}, users_buffer_size}) {
        appended = false;
        const Scanned scanned = scan_bytes(testing::users_file(users), 5, buffer_size, board);
        EXPECT_TRUE(appended) << buffer_size;
        // The late record becomes number 4 and heads the list with its 900 calls.
        EXPECT_EQ(listed(scanned.rankings->callers, 5), (Slots{{900, 4}, {3, 3}, {2, 2}})) << buffer_size;
    }
}

TEST(ScanUsers, AsksTheSystemForManyRecordsAtATimeNotPerRecord) {
    std::vector<TestUser> users(1000, TestUser{.name = "SOMEONE", .city = "SOMEWHERE", .times_on = 5});
    const Scanned scanned = scan_bytes(testing::users_file(users), 10);
    // Without a lower bound, a watch that counted nothing would pass the two limits below.
    EXPECT_GE(scanned.reads, 1);
    EXPECT_LE(scanned.reads, 10) << "at most one read per hundred records";
    EXPECT_LE(scanned.lengths, 10) << "nor a length per record";
    // All users tie at 5 calls, and the list is still filled to its ten places.
    EXPECT_EQ(listed(scanned.rankings->callers, 10).size(), 10u);
}

}  // namespace
}  // namespace zental

namespace zental {
namespace {

TEST(ScanUsers, TellsItsPhasesAndEveryRecordRead) {
    TempDir dir;
    const std::string path = dir / "USERS";
    testing::write_file(path, testing::users_file({{.name = "SYSOP", .city = "Z"},
                                                   {.name = "SECOND USER", .city = "A"},
                                                   {.name = "THE LAST ONE", .city = "B"}}));
    testing::ToldProgress told;
    auto rankings = std::make_unique<Rankings>();
    clear_rankings(*rankings, 10, told.progress());
    Outcome<UsersFile> users = open_users(path, {}, told.progress());
    // An ASSERT, because the value is used below and must be there.
    ASSERT_TRUE(users.value.has_value());
    ScanHandOver hand_over = scan_users(*users.value, *rankings, 10, {}, told.progress());
    release(hand_over);
    // One status for each step in the order of the calls: clearing, opening, scanning.
    EXPECT_EQ(told.statuses, (std::vector<std::string>{"Initializing program workspace.",
                                                       "Opening USERS file READ-ONLY.",
                                                       "Reading and Sorting USERS file."}));
    // Each name is filled out to 25 columns. Record 1 is told like the others although it does not
    // rank.
    EXPECT_EQ(told.records, (std::vector<std::string>{"SYSOP                    |1",
                                                      "SECOND USER              |2",
                                                      "THE LAST ONE             |3"}));
    close_users(*users.value);
}

TEST(OpenUsers, SaysWhichFileAndWhy) {
    TempDir dir;
    // The second argument is the path as the user wrote it. It is only reported back in
    // path_written, while the first is the one opened.
    const Outcome<UsersFile> users = open_users(dir / "NO-SUCH-FILE", "C:\\PCB\\USERS");
    ASSERT_FALSE(users.value.has_value());
    EXPECT_EQ(users.failure.message, "Could not open USERS file.");
    EXPECT_EQ(users.failure.what, "USERS file");
    EXPECT_EQ(users.failure.path, dir / "NO-SUCH-FILE");
    EXPECT_EQ(users.failure.path_written, "C:\\PCB\\USERS");
    // The wording comes from the system and differs between platforms, so the test asks only that
    // there is one.
    EXPECT_FALSE(users.failure.reason.empty());
}

}  // namespace
}  // namespace zental
