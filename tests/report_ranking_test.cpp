// Reports of one's own: each kind's value, who is left out, top and bottom.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "custom/own_pass.h"
#include "custom/report_ranking.h"
#include "platform/files.h"
#include "platform/mapped_file.h"
#include "test_support.h"

namespace zental {
namespace {

using testing::TestUser;

// The raw bytes are a local string and are gone once this returns, so the UserRecord handed back
// must not point into them. Tests that need the bytes themselves, as the gate's do, keep their own
// string alive instead.
UserRecord record_of(const TestUser& user) {
    const std::string bytes = testing::user_record(user);
    return user_record_from(reinterpret_cast<const std::uint8_t*>(bytes.data()));
}

TEST(ReportRanking, EachKindsValue) {
    // The initialiser goes by position: calls, files uploaded, files downloaded, then bytes
    // downloaded before bytes uploaded. The numbers all differ, so a kind that read its
    // neighbour's field would fail here.
    TestUser user{"ANN", "CITY", "950321", 42, 7, 310, 1'000'000, 250'000};
    const UserRecord record = record_of(user);
    EXPECT_EQ(rank_value(RankBy::bytes_uploaded, record), 250'000);
    EXPECT_EQ(rank_value(RankBy::bytes_downloaded, record), 1'000'000);
    // The value of this kind is the bytes downloaded, even for a user who has uploaded something,
    // as this one has. Whether a user belongs in the ranking at all is a separate question, which
    // rank_applies answers.
    EXPECT_EQ(rank_value(RankBy::zero_byte_uploaders, record), 1'000'000);
    EXPECT_EQ(rank_value(RankBy::times_on, record), 42);
    EXPECT_EQ(rank_value(RankBy::files_uploaded, record), 7);     // offset 111
    EXPECT_EQ(rank_value(RankBy::files_downloaded, record), 310); // offset 113
    EXPECT_EQ(rank_value(RankBy::upload_ratio, record), 25);      // 0.25
    EXPECT_EQ(rank_value(RankBy::last_on, record), 19950321);
}

// Half up in whole numbers is (200 * up + down) / (2 * down), rounded down. For 2 / 3 that is 403
// / 6 = 67, for 1 / 200 it is 400 / 400 = 1, and for 1 / 201 it is 401 / 402 = 0. The large rows
// fail if the ratio is worked out in a double or in 64-bit products.
TEST(ReportRanking, UploadRatioInExactHundredths) {
    struct Case {
        std::uint64_t up, down;
        std::int64_t hundredths;
    };
    const Case cases[] = {
        {0, 0, 0},
        {5, 0, 500},                 // nothing downloaded counts as 1 byte
        {1, 1, 100},
        {2, 3, 67},                  // 0.666... rounds up
        {1, 3, 33},
        {1, 200, 1},                 // 0.005 rounds half up
        {1, 201, 0},
        {3'000'000'000'000ull, 7, 42'857'142'857'143},
        {(1ull << 60), 1000, 115'292'150'460'684'698},  // products beyond 64 bits
        {(1ull << 62), 3, 9'223'372'036'854'775'806},   // past the greatest key: held below it
    };
    for (const Case& c : cases) {
        // Only name and city are given. The two totals are then set by name, which avoids mixing
        // up their order in the initialiser.
        TestUser user{"U", "C"};
        user.bytes_uploaded = c.up;
        user.bytes_downloaded = c.down;
        EXPECT_EQ(rank_value(RankBy::upload_ratio, record_of(user)), c.hundredths) << c.up << " / " << c.down;
    }
}

// Years 80 to 99 belong to the 1900s and 00 to 79 to the 2000s, so 800101 is the earliest valid
// date here and 791231 the latest. One byte that is not a digit makes the whole date 0, which
// sorts below every real date.
TEST(ReportRanking, LastOnTakesTheCenturyFromTheYear) {
    const std::pair<std::string, std::int64_t> cases[] = {
        {"800101", 19800101}, {"991231", 19991231}, {"000101", 20000101},
        {"791231", 20791231}, {"261224", 20261224}, {"9A0101", 0},
        {"  0101", 0},
    };
    for (const auto& [date, value] : cases) {
        TestUser user{"U", "C", date};
        EXPECT_EQ(rank_value(RankBy::last_on, record_of(user)), value) << date;
    }
}

// last_on_value gives a date as a number such as 19950321, while last_on_order gives a key that
// need only compare the same way. The gate may use the key in place of the value only if less-than
// and equality agree for every pair, which is what the loops below check.
TEST(OfferGate, TheDatesOrderIsTheOrderOfTheirValues) {
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    // Around the turn of the century, the ends of both, and bytes that are
    // not digits (value 0), each at a different place.
    const std::string dates[] = {"800101", "800000", "891231", "991231", "999999", "000000", "000101",
                                 "091231", "261224", "791231", "799999", "9A0101", "  0101", "80010/",
                                 "8001:1", "\x80" "00101", std::string("\0\0\0\0\0\0", 6)};
    // The pointer goes into the caller's string, so it holds only while that string lives. The
    // dates array outlasts both loops.
    const auto bytes = [](const std::string& date) { return reinterpret_cast<const std::uint8_t*>(date.data()); };
    // The order is read from a whole record, whatever the bytes before the
    // date hold.
    const auto order = [](const std::string& date) {
        // Holds the key found with "xx" in front, against which the keys of the other rounds are
        // compared. That works only while "xx" stays first in the list.
        std::int64_t first = 0;
        // The bytes are read by index and not as a C string, so the pair of zero bytes is as good
        // as the others.
        for (const char* before : {"xx", "\xFF\xFF", "\0\0", "99"}) {
            std::string record = testing::user_record(TestUser{"U", "C", date});
            const auto at = static_cast<std::size_t>(user_fields::last_on_date.offset);
            // These are the two bytes directly before the date. They belong to another field, so a
            // key that changed with them would order users by something other than their date.
            record[at - 2] = before[0];
            record[at - 1] = before[1];
            const std::int64_t got = last_on_order(reinterpret_cast<const std::uint8_t*>(record.data()));
            if (before[0] == 'x') first = got;
            EXPECT_EQ(got, first) << date << " after bytes " << int(static_cast<unsigned char>(before[0]));
        }
        return first;
    };
    // Every pair is taken both ways round, and each date against itself. Equality matters as much
    // as order: 9A0101 and a date starting with blanks both have value 0, so their keys must be
    // equal too, or they would no longer tie.
    for (const std::string& a : dates) {
        for (const std::string& b : dates) {
            const std::int64_t va = last_on_value(bytes(a)), vb = last_on_value(bytes(b));
            const std::int64_t oa = order(a), ob = order(b);
            EXPECT_EQ(va < vb, oa < ob) << a << " " << b;
            EXPECT_EQ(va == vb, oa == ob) << a << " " << b;
        }
    }
    // A bound in values turned into one in the order: the same dates above it.
    const std::int64_t bounds[] = {-1, 0, 1, 19799999, 19800000, 19800101, 19891231, 19991231, 19999999,
                                   20000000, 20000100, 20261224, 20791231, 20799999, 20800000, most};
    // The bounds need not be dates: -1 lies below every value, 0 included, and the greatest
    // integer above them all. With 19991231 as the bound, 991231 must stay out and 000101 must
    // pass, although its text is the smaller of the two.
    for (const std::int64_t bound : bounds) {
        for (const std::string& date : dates) {
            EXPECT_EQ(last_on_value(bytes(date)) > bound, order(date) > last_on_order_at_most(bound))
                << date << " against " << bound;
        }
    }
}

// Each row opens one kind of the gate and keeps the rest shut, so whatever passes can have come
// through that kind alone.
TEST(OfferGate, LetsInExactlyTheValuesPastItsBounds) {
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* what;
        int kind;
        // A value passes the top if it is greater than top_below, and the bottom if it is less
        // than most - bottom_below. So most - 7 lets in 0 to 6. With both at `most` nothing is
        // greater and no value is below 0, which shuts the kind. With both at 0 everything passes:
        // 0 through the bottom, the rest through the top.
        std::int64_t top_below, bottom_below;  // as the rankings set them; most: no ranking
        std::vector<std::pair<std::int64_t, bool>> values;  // the kind's value, and whether it passes
    };
    // The rows run through how the two openings can lie. With 1000 and most - 10, the values 10 to
    // 1000 stay out. With 10 and most - 10 only 10 itself does. With 5 and most - 100 the openings
    // overlap, and 5 enters through the bottom because it is below 100.
    const Case cases[] = {
        {"top only", times_on_value, 40, most, {{0, false}, {40, false}, {41, true}, {65535, true}}},
        {"bottom only", times_on_value, most, most - 7, {{0, true}, {6, true}, {7, false}, {65535, false}}},
        {"both, apart", downloaded_value, 1000, most - 10, {{9, true}, {10, false}, {1000, false}, {1001, true}}},
        {"both, meeting: one value stays out", downloaded_value, 10, most - 10, {{10, false}, {9, true}, {11, true}}},
        {"both, overlapping: everything", uploaded_value, 5, most - 100, {{0, true}, {5, true}, {99, true}, {most, true}}},
        {"not full yet: everything", times_on_value, 0, 0, {{0, true}, {1, true}}},
        {"no ranking: nothing", uploaded_value, most, most, {{0, false}, {most, false}}},
        {"the greatest value", uploaded_value, most - 1, most, {{most - 1, false}, {most, true}}},
        {"files uploaded", files_uploaded_value, 3, most - 2, {{1, true}, {2, false}, {3, false}, {4, true}}},
        {"files downloaded", files_downloaded_value, 3, most, {{3, false}, {4, true}}},
    };
    for (const Case& c : cases) {
        OfferGate gate;
        // Shuts every kind before one is opened. Without this the other kinds, whose values are
        // mostly 0 in these records, could let a record in and hide a wrong answer.
        gate.top_below.fill(most);
        gate.bottom_below.fill(most);
        // Set for every row, whether or not its kind is one of the file counts, so the other rows
        // also show that the flag alone lets nothing in.
        gate.by_files = true;
        gate.top_below[static_cast<std::size_t>(c.kind)] = c.top_below;
        gate.bottom_below[static_cast<std::size_t>(c.kind)] = c.bottom_below;
        // Comes after the last change to the arrays and the flag and before the first gate_wants,
        // as in the other gate tests. A bound changed later would need this call again.
        set_gate_bounds(gate);
        for (const auto& [value, passes] : c.values) {
            TestUser user{"U", "C"};
            // The calls and the two byte totals reach gate_wants as arguments, while the file
            // counts have no argument and must come from the record's bytes. The record is not
            // given the calls or totals too, so a gate that read them from there would fail these
            // rows.
            std::int32_t times_on = 0;
            std::int64_t downloaded = 0, uploaded = 0;
            if (c.kind == times_on_value) times_on = static_cast<std::int32_t>(value);
            if (c.kind == downloaded_value) downloaded = value;
            if (c.kind == uploaded_value) uploaded = value;
            if (c.kind == files_uploaded_value) user.uploads = static_cast<std::uint16_t>(value);
            if (c.kind == files_downloaded_value) user.downloads = static_cast<std::uint16_t>(value);
            const std::string bytes = testing::user_record(user);
            const auto* record = reinterpret_cast<const std::uint8_t*>(bytes.data());
            EXPECT_EQ(gate_wants(gate, record, times_on, downloaded, uploaded), passes) << c.what << ": " << value;
        }
    }
}

// The kind compares the bytes downloaded, but only for users with nothing uploaded. With 100 as
// the top bound, 101 downloaded passes after 0 uploaded and stays out after 1.
TEST(OfferGate, TheZeroByteKindTakesOnlyThoseWhoUploadedNothing) {
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    const std::string bytes = testing::user_record(TestUser{"U", "C"});
    const auto* record = reinterpret_cast<const std::uint8_t*>(bytes.data());
    struct Case {
        std::int64_t top_below, bottom_below;
        std::int64_t downloaded, uploaded;
        bool passes;
    };
    // In the third line of rows, 70 lies between the bounds, neither above 100 nor below 50, so it
    // stays out whatever was uploaded. The last row passes with 9 bytes uploaded: the gate may let
    // in too much, and the ranking itself then leaves such a user out.
    const Case cases[] = {
        {100, most, 101, 0, true},     {100, most, 101, 1, false},  // the top: an upload keeps it out
        {most, most - 50, 49, 0, true}, {most, most - 50, 49, 1, false},  // the bottom too
        {100, most - 50, 70, 0, false}, {100, most - 50, 70, 5, false},
        {0, 0, 0, 0, true},            {0, 0, 0, 9, true},  // not full: every record is offered anyway
    };
    for (const Case& c : cases) {
        OfferGate gate;
        gate.top_below.fill(most);
        gate.bottom_below.fill(most);
        // This kind alone is opened. The same record also carries downloaded and uploaded values
        // that the kinds for plain totals would look at, so those have to stay shut.
        gate.top_below[zero_uploader_value] = c.top_below;
        gate.bottom_below[zero_uploader_value] = c.bottom_below;
        set_gate_bounds(gate);
        EXPECT_EQ(gate_wants(gate, record, 0, c.downloaded, c.uploaded), c.passes)
            << c.top_below << " " << c.bottom_below << ": " << c.downloaded << " after " << c.uploaded;
    }
}

// The gate need not work out the rounded ratio for every record, so it is allowed a small error,
// but to one side only. A record that belongs in a ranking must pass. One that does not may pass
// only if its ratio lies on a bound or very close to it.
TEST(OfferGate, TheRatioPassesAsItsHundredthsWould) {
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    const std::string bytes = testing::user_record(TestUser{"U", "C"});
    const auto* record = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // Ratios on both sides of each bound, by a byte: 0.25 is 25.
    const std::pair<std::int64_t, std::int64_t> pairs[] = {
        {0, 0},    {0, 7},     {25, 100}, {26, 100}, {2549, 10000}, {2550, 10000}, {1, 200}, {1, 201},
        {5, 0},    {5, 1},     {7, 2},    {24, 100}, {1'000'000, 3}, {std::int64_t{1} << 62, 1}, {most, 1},
        // Beyond what a double holds exactly, about the bounds below.
        {987'654'321'987'654'321, 300}, {987'654'321'987'654'319, 300}, {987'654'321'987'654'320, 300},
        {987'654'321'987'654'322, 300},
        {987'654'321'987'654'321, 299}, {987'654'321'987'654'321, 301},
    };
    // The last two bounds are the hundredths of 987,654,321,987,654,321 / 300, which is
    // 329,218,107,329,218,107 exactly. Two bytes fewer give ...106 and fall below it, while one
    // byte fewer or more still rounds to ...107. Steps that small are lost in a double.
    const std::pair<std::int64_t, std::int64_t> bounds[] = {
        {25, most}, {most, most - 25}, {25, most - 25}, {0, most}, {most, most - 1}, {500, most - 2}, {most, most},
        {0, 0},
        {ratio_hundredths(987'654'321'987'654'321, 300), most},
        {most, most - ratio_hundredths(987'654'321'987'654'321, 300)},
    };
    for (const auto& [top, bottom] : bounds) {
        OfferGate gate;
        gate.top_below.fill(most);
        gate.bottom_below.fill(most);
        // The ratio has a switch of its own, as the file counts have, and it is set before
        // set_gate_bounds.
        gate.by_ratio = true;
        gate.top_below[ratio_value] = top;
        gate.bottom_below[ratio_value] = bottom;
        set_gate_bounds(gate);
        for (const auto& [up, down] : pairs) {
            const std::int64_t hundredths = ratio_hundredths(up, down);
            // The exact answer, from the rounded hundredths and the same two comparisons that the
            // other kinds use. The gate is measured against this.
            const bool enters = hundredths > top || hundredths < most - bottom;
            // On a bound or within 2^-39 of it (the products' difference
            // against the bound's) it may pass too.
            __extension__ using Wide = unsigned __int128;
            // Twice the hundredfold, so that the half in the rounding becomes a whole number. A
            // ratio rounds to more than 25 once 200 * up reaches 51 * down: 2550 / 10000 gives
            // 510,000 on both sides and is 26, while 2549 / 10000 is still 25. Close to 2^63
            // bytes, the product needs more than 64 bits.
            const Wide up200 = Wide(static_cast<std::uint64_t>(up)) * 200;
            // Nothing downloaded counts as 1 byte, as it does in the ratio's own value.
            const Wide at_least_1 = static_cast<std::uint64_t>(std::max<std::int64_t>(down, 1));
            // `plus` is 1 for the top, where the limit is half a hundredth above the bound, and -1
            // for the bottom, where it is half a hundredth below. The -1 is added to an unsigned
            // number, which is sound because a bottom bound in use is at least 1, so the sum never
            // drops below 1.
            const auto near = [&](std::int64_t bound_hundredths, int plus) {
                const Wide product = (2 * Wide(static_cast<std::uint64_t>(bound_hundredths)) + plus) * at_least_1;
                // The larger is taken first, because an unsigned difference would otherwise wrap
                // round to a huge number. The shift makes the tolerance relative: it grows with
                // the product and is 0 for products below 2^39, where only an exact hit counts as
                // near.
                return (up200 > product ? up200 - product : product - up200) <= (product >> 39);
            };
            const bool on_a_bound = (top < most && near(top, 1)) || (bottom < most && near(most - bottom, -1));
            // The gate takes downloaded before uploaded, the other way round from the pairs above.
            const bool passes = gate_wants(gate, record, 0, down, up);
            // The strict half of the test. A record wrongly kept out is lost to its ranking for
            // good, so no tolerance applies here.
            EXPECT_TRUE(passes || !enters) << up << " / " << down << " kept out against " << top << ", " << bottom;
            EXPECT_TRUE(enters || on_a_bound || !passes)
                << up << " / " << down << " let in against " << top << ", " << bottom;
        }
    }
}

// How made-up users spread: one in `bad_date` has a date that is not
// digits, one in `no_upload` (`no_download`) nothing uploaded (downloaded).
struct Spread {
    // This and the other counts are divisors for a random draw, so none of them may be 0. A 1 in
    // bad_date, no_upload or no_download would make every user such a case.
    int bad_date;
    int times_on;  // values below these
    int files;
    int no_upload;
    int no_download;
    // The upper end of the byte totals, itself never reached.
    std::uint64_t bytes;
};

std::vector<TestUser> made_up_users(std::uint64_t seed, int count, const Spread& spread) {
    // The seed fixes the sequence of draws, so a failing row comes up again on the next run. All
    // fields share that sequence, and adding or dropping a draw changes every user after it.
    std::mt19937_64 random(seed);
    std::vector<TestUser> users;
    for (int i = 0; i < count; ++i) {
        TestUser user{"U" + std::to_string(i), "C"};
        // Six digits and the closing zero. The remainders keep each part to two digits, and a day
        // of at most 28 exists in every month.
        char date[7];
        std::snprintf(date, sizeof date, "%02d%02d%02d", static_cast<int>(random() % 100),
                      static_cast<int>(random() % 12 + 1), static_cast<int>(random() % 28 + 1));
        // The question marks are no digits, so these users get the value 0 for their last date:
        // never in a top list, first in a bottom one.
        user.last_on = random() % static_cast<std::uint64_t>(spread.bad_date) == 0 ? "??????" : date;
        user.times_on = static_cast<std::uint16_t>(random() % static_cast<std::uint64_t>(spread.times_on));
        user.uploads = static_cast<std::uint16_t>(random() % static_cast<std::uint64_t>(spread.files));
        user.downloads = static_cast<std::uint16_t>(random() % static_cast<std::uint64_t>(spread.files));
        // The first draw decides whether the total is 0, and only otherwise does a second one set
        // it. These zeros supply the users for the zero-byte kind, which evenly drawn totals would
        // almost never yield.
        user.bytes_uploaded = random() % static_cast<std::uint64_t>(spread.no_upload) == 0 ? 0 : random() % spread.bytes;
        user.bytes_downloaded =
            random() % static_cast<std::uint64_t>(spread.no_download) == 0 ? 0 : random() % spread.bytes;
        users.push_back(user);
    }
    return users;
}

// A report of every kind in both orders, of the size given for the kind.
template <typename Size>
std::vector<ReportRequest> every_kind_in_both_orders(Size size) {
    // The reports come kind by kind, top before bottom, so a kind's place in the list times two is
    // the index of its top report. Times on is the fourth kind and so has index 6, which the
    // thread test below relies on.
    std::vector<ReportRequest> reports;
    for (RankBy rank_by : {RankBy::bytes_uploaded, RankBy::bytes_downloaded, RankBy::zero_byte_uploaders,
                           RankBy::times_on, RankBy::files_uploaded, RankBy::files_downloaded, RankBy::upload_ratio,
                           RankBy::last_on}) {
        for (RankOrder order : {RankOrder::top, RankOrder::bottom}) {
            ReportRequest report;
            report.rank_by = rank_by;
            report.order = order;
            report.size = size(rank_by);
            reports.push_back(report);
        }
    }
    return reports;
}

// Offers a record as the scan does: its bytes and the three values the scan
// reads of every record, through the hook and only past its gate, so that a
// gate that keeps out a record some ranking should take shows in the rows.
void offer(ReportRankings& rankings, std::int32_t record_number, const std::string& bytes) {
    const auto* record = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::int32_t times_on = word_to_long(record + user_fields::times_on.offset);
    const std::int64_t downloaded = mbf_to_long(record + user_fields::bytes_downloaded.offset);
    const std::int64_t uploaded = mbf_to_long(record + user_fields::bytes_uploaded.offset);
    // Fetched anew for each record, so no gate or context is carried over from an earlier one.
    const RecordOffer hook = record_offer(rankings);
    // A failed ASSERT leaves only this function. The test is marked as failed, but the caller's
    // loop goes on to the next record.
    ASSERT_NE(hook.gate, nullptr);
    if (gate_wants(*hook.gate, record, times_on, downloaded, uploaded))
        hook.offer(hook.context, record_number, record, times_on, downloaded, uploaded);
}

struct Member {
    TestUser user;
    // Kept beside the user because rank() writes it straight into the record's bytes. The default
    // is below every security limit that the tests using Member set.
    std::uint8_t security_level = 10;
};

// Runs a single report over the members as if they were the whole users file. Records count from 1
// in the order given, so the first member stands in the sysop's place and is never ranked.
std::vector<Ranked> rank(const ReportRequest& report, const std::vector<Member>& members, bool configured_deleted = false,
                         const std::vector<std::string>& configured_names = {}) {
    ReportRankings rankings = start_report_rankings({report}, configured_deleted, configured_names);
    for (std::size_t i = 0; i < members.size(); ++i) {
        std::string bytes = testing::user_record(members[i].user);
        // Has to be done after the record is built and before it is offered, since the leave-out
        // rule for security reads this byte.
        bytes[static_cast<std::size_t>(user_fields::security_level.offset)] = static_cast<char>(members[i].security_level);
        offer(rankings, static_cast<std::int32_t>(i + 1), bytes);
    }
    // One list comes back for each report, in the order of the requests. Only one was made here,
    // so the first list is the whole result.
    return finish_report_rankings(rankings).front();
}

std::vector<std::int32_t> numbers(const std::vector<Ranked>& ranked) {
    std::vector<std::int32_t> out;
    for (const Ranked& r : ranked) out.push_back(r.record_number);
    return out;
}

Member caller(std::uint16_t times_on) {
    TestUser user{"U", "C"};
    user.times_on = times_on;
    return {user};
}

TEST(ReportRanking, TopAndBottomOrders) {
    // Record 1 (the sysop) never ranks, however it compares.
    const std::vector<Member> members = {caller(500), caller(10), caller(0), caller(20), caller(10), caller(0), caller(30)};
    ReportRequest report;
    report.rank_by = RankBy::times_on;
    report.size = 10;
    // Top: highest first, a value of 0 never enters, ties in file order.
    EXPECT_EQ(numbers(rank(report, members)), (std::vector<std::int32_t>{7, 4, 2, 5}));
    // Bottom: lowest first, 0 included, ties in file order.
    report.order = RankOrder::bottom;
    const std::vector<Ranked> bottom = rank(report, members);
    EXPECT_EQ(numbers(bottom), (std::vector<std::int32_t>{3, 6, 2, 5, 4, 7}));
    EXPECT_EQ(bottom[0].value, 0);
    EXPECT_EQ(bottom[5].value, 30);
    // The size cuts either list.
    report.size = 2;
    // Both places go to the records with 0 calls. The next one up, record 2 with 10, no longer
    // fits.
    EXPECT_EQ(numbers(rank(report, members)), (std::vector<std::int32_t>{3, 6}));
    report.order = RankOrder::top;
    EXPECT_EQ(numbers(rank(report, members)), (std::vector<std::int32_t>{7, 4}));
}

TEST(ReportRanking, ManyRecordsRankAsASortWould) {
    // Enough records for the buffer to sift many times, in both orders.
    std::vector<Member> members;
    // 7919 and 1000 share no factor, so each thousand members hold every value from 0 to 999 once,
    // and each value comes up 70 times. The greatest product is about 554 million, which an int
    // still holds.
    for (int i = 0; i < 70'000; ++i) members.push_back(caller(static_cast<std::uint16_t>((i * 7919) % 1000)));
    for (RankOrder order : {RankOrder::top, RankOrder::bottom}) {
        ReportRequest report;
        report.rank_by = RankBy::times_on;
        report.order = order;
        // Chosen so that the cut falls among equal values. From the top, 14 values of 70 records
        // fill 980 rows, leaving 19 rows for the 70 records with 985 calls. Those must be the
        // first 19 in file order.
        report.size = 999;
        const std::vector<Ranked> ranked = rank(report, members);
        std::vector<Ranked> expected;
        // Starts at 1 to skip the sysop's record. The number is the index plus one, as in rank().
        for (std::size_t i = 1; i < members.size(); ++i) {
            const std::int64_t v = members[i].user.times_on;
            if (order == RankOrder::top && v == 0) continue;
            expected.push_back({static_cast<std::int32_t>(i + 1), v});
        }
        // The sort must be stable: the entries go in by record number, and only a stable sort
        // keeps that order among equal values.
        std::stable_sort(expected.begin(), expected.end(), [&](const Ranked& a, const Ranked& b) {
            return order == RankOrder::top ? a.value > b.value : a.value < b.value;
        });
        expected.resize(999);
        ASSERT_EQ(ranked.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(ranked[i].record_number, expected[i].record_number) << i;
            ASSERT_EQ(ranked[i].value, expected[i].value) << i;
        }
    }
}

// Record 1 is left out as the sysop and record 3 for its single uploaded byte. Record 4 downloaded
// nothing, so its value of 0 keeps it from the top list but puts it first in the bottom one.
TEST(ReportRanking, ZeroByteUploadersRankOnlyThoseWhoUploadedNothing) {
    TestUser a{"A", "C"}, b{"B", "C"}, c{"C", "C"}, d{"D", "C"};
    a.bytes_downloaded = 9;  // record 1
    b.bytes_downloaded = 5000;
    c.bytes_downloaded = 9000;
    c.bytes_uploaded = 1;
    d.bytes_downloaded = 0;
    ReportRequest report;
    report.rank_by = RankBy::zero_byte_uploaders;
    EXPECT_EQ(numbers(rank(report, {{a}, {b}, {c}, {d}})), (std::vector<std::int32_t>{2}));
    report.order = RankOrder::bottom;
    EXPECT_EQ(numbers(rank(report, {{a}, {b}, {c}, {d}})), (std::vector<std::int32_t>{4, 2}));
}

TEST(ReportRanking, LeaveOutRules) {
    // Each record after the first carries one trait that some rule tests. Those with 50 calls tie
    // and stay in file order, so a rule shows as one number missing from the list, and record 5
    // with its 4 calls comes last whenever it ranks.
    std::vector<Member> members(6, caller(50));
    members[1].user.name = "Sysop";
    members[1].user.times_on = 99;
    members[2].user.delete_flag = 'Y';
    members[3].security_level = 110;
    members[4].user.times_on = 4;
    members[5].security_level = 109;
    // Written in capitals while the record says "Sysop", so the name must match whatever its case.
    const std::vector<std::string> line_69 = {"SYSOP"};
    struct Case {
        const char* what;
        ReportRequest report;
        bool configured_deleted;
        std::vector<std::int32_t> ranked;
    };
    ReportRequest plain;
    plain.rank_by = RankBy::times_on;
    ReportRequest own_deleted = plain;
    // Setting this to false is not the same as leaving it unset: unset follows the configuration,
    // as `plain` does, and false overrides it.
    own_deleted.leave_out_deleted = false;
    ReportRequest own_names = plain;
    // An empty list that has been set replaces the configured names, so record 2 comes back in
    // with its 99 calls. Left unset, the configured list would apply.
    own_names.leave_out_names = std::vector<std::string>{};
    ReportRequest security = plain;
    // The limit itself is included: record 4 at 110 goes, record 6 at 109 stays.
    security.leave_out_security_at_least = 110;
    ReportRequest calls = plain;
    calls.min_times_on = 5;
    ReportRequest calls_exact = plain;
    calls_exact.min_times_on = 4;
    const Case cases[] = {
        {"the configuration's rules", plain, true, {4, 6, 5}},
        {"line 69's names, not line 64's deleted", plain, false, {3, 4, 6, 5}},
        {"the report's own setting wins over line 64", own_deleted, true, {3, 4, 6, 5}},
        {"an empty list of its own leaves out no name", own_names, false, {2, 3, 4, 6, 5}},
        {"security 110 and above", security, false, {3, 6, 5}},
        {"fewer calls than min_times_on", calls, false, {3, 4, 6}},
        {"exactly min_times_on stays in", calls_exact, false, {3, 4, 6, 5}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(numbers(rank(c.report, members, c.configured_deleted, line_69)), c.ranked) << c.what;
    }
}

TEST(ReportRanking, EveryKindInBothOrdersAtOnceRanksAsASortWould) {
    // One pass offers each record to all sixteen rankings; each must come out
    // as a stable sort of the values would have it.
    const std::vector<TestUser> users = made_up_users(7, 20'000, {50, 300, 40, 4, 7, 5'000'000});
    // With 20,000 users and file counts below 40, about 500 users share each count. All 50 rows of
    // such a list are then ties, so the order in the file decides them.
    const std::vector<ReportRequest> reports = every_kind_in_both_orders([](RankBy) { return 50; });
    ReportRankings rankings = start_report_rankings(reports, false, {});
    std::vector<UserRecord> records;
    for (std::size_t i = 0; i < users.size(); ++i) {
        const std::string bytes = testing::user_record(users[i]);
        offer(rankings, static_cast<std::int32_t>(i + 1), bytes);
        records.push_back(record_of(users[i]));
    }
    const std::vector<std::vector<Ranked>> results = finish_report_rankings(rankings);
    ASSERT_EQ(results.size(), reports.size());
    for (std::size_t r = 0; r < reports.size(); ++r) {
        const ReportRequest& report = reports[r];
        std::vector<Ranked> expected;
        for (std::size_t i = 1; i < records.size(); ++i) {
            // This goes before the value is looked at, because rank_value also gives a number for
            // users whom the zero-byte kind does not take.
            if (!rank_applies(report.rank_by, records[i])) continue;
            const std::int64_t value = rank_value(report.rank_by, records[i]);
            if (report.order == RankOrder::top && value < 1) continue;
            expected.push_back({static_cast<std::int32_t>(i + 1), value});
        }
        std::stable_sort(expected.begin(), expected.end(), [&](const Ranked& a, const Ranked& b) {
            return report.order == RankOrder::top ? a.value > b.value : a.value < b.value;
        });
        // A list may have fewer than 50 entries, and a plain resize to 50 would then fill it up
        // with empty rows.
        expected.resize(std::min<std::size_t>(expected.size(), 50));
        const std::string what = std::string(rank_by_name(report.rank_by)) + " " + std::string(order_name(report.order));
        ASSERT_EQ(results[r].size(), expected.size()) << what;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(results[r][i].record_number, expected[i].record_number) << what << " row " << i;
            ASSERT_EQ(results[r][i].value, expected[i].value) << what << " row " << i;
        }
    }
}


TEST(ReportRanking, ThePassGivesTheFourAndTheOwnRankingsWhatEveryRecordOfferedWould) {
    // The pass tests the four's bounds and the gate's at once and offers
    // only what passes: the four must come out as without reports of one's
    // own, and each of these as offering every record would make it.
    const std::vector<TestUser> users = made_up_users(11, 12'000, {300, 400, 60, 5, 9, 9'000'000});
    // Past the four's bounds, and within them.
    const std::vector<ReportRequest> reports =
        every_kind_in_both_orders([](RankBy rank_by) { return rank_by == RankBy::times_on ? 300 : 40; });
    const std::string bytes = testing::users_file(users);
    testing::TempDir dir;
    const std::string path = dir / "USERS";
    testing::write_file(path, bytes);

    // Offered every record, one by one.
    ReportRankings every = start_report_rankings(reports, false, {});
    // Calls offer_record directly and so goes round the gate. Were the expected lists made through
    // the gate as well, a record that it wrongly kept out would be missing from both sides and go
    // unnoticed.
    for (std::size_t i = 0; i < users.size(); ++i) {
        const auto* record = reinterpret_cast<const std::uint8_t*>(bytes.data() + i * user_record_size);
        offer_record(every, ScannedRecord{static_cast<std::int32_t>(i + 1), record,
                                          word_to_long(record + user_fields::times_on.offset),
                                          mbf_to_long(record + user_fields::bytes_downloaded.offset),
                                          mbf_to_long(record + user_fields::bytes_uploaded.offset)});
    }
    const std::vector<std::vector<Ranked>> expected = finish_report_rankings(every);

    // Scans the file from the start into fresh rankings of 100, with or without a hook. The
    // rankings are cleared before the scan, and the hand-over is released while the descriptor is
    // still open.
    const auto scan = [&](std::size_t buffer_size, RecordOffer extra) {
        auto four = std::make_unique<Rankings>();
        clear_rankings(*four, 100);
        const int fd = *platform::open_read_only(path);
        UsersFile file = users_from_descriptor(fd, buffer_size);
        ScanHandOver hand_over = scan_users(file, *four, 100, {}, {}, extra);
        release(hand_over);
        platform::close_file(fd);
        return four;
    };
    // An empty offer means no hook, so this is the plain scan that the four are measured against.
    const auto alone = scan(users_buffer_size, {});
    // Whole buffers, and one that cuts records in two.
    for (const std::size_t buffer_size : {users_buffer_size, std::size_t{4093}}) {
        // Made anew for each buffer size, since a second scan into the same rankings would offer
        // every record twice. It has to outlive the scan, whose hook works on it, and is finished
        // only afterwards.
        ReportRankings own = start_report_rankings(reports, false, {});
        const auto four = scan(buffer_size, record_offer(own));
        for (const auto& [with, without] : {std::pair{&four->callers, &alone->callers},
                                            std::pair{&four->downloaders, &alone->downloaders},
                                            std::pair{&four->uploaders, &alone->uploaders},
                                            std::pair{&four->zero_uploaders, &alone->zero_uploaders}}) {
            EXPECT_EQ(ranked_entries(*with, 100).size(), ranked_entries(*without, 100).size()) << buffer_size;
            // Compares the stored slots and not just the sorted rows, so the hook may not even
            // change where an entry lies within the four's tables.
            for (std::size_t i = 0; i < 100; ++i) {
                ASSERT_EQ(with->keys[i], without->keys[i]) << buffer_size << " slot " << i;
                ASSERT_EQ(with->record_numbers[i], without->record_numbers[i]) << buffer_size << " slot " << i;
            }
        }
        const std::vector<std::vector<Ranked>> results = finish_report_rankings(own);
        ASSERT_EQ(results.size(), expected.size());
        for (std::size_t r = 0; r < results.size(); ++r) {
            const std::string what = std::string(rank_by_name(reports[r].rank_by)) + " " +
                                     std::string(order_name(reports[r].order)) + ", buffer " + std::to_string(buffer_size);
            ASSERT_EQ(results[r].size(), expected[r].size()) << what;
            for (std::size_t i = 0; i < results[r].size(); ++i) {
                ASSERT_EQ(results[r][i].record_number, expected[r][i].record_number) << what << " row " << i;
                ASSERT_EQ(results[r][i].value, expected[r][i].value) << what << " row " << i;
            }
        }
    }
}

TEST(OwnPass, ThreadsRankAsEveryRecordOfferedInTurn) {
    // Ties across the threads' stretches, a window's end (40,960 records), a
    // last record cut short, each report's rules and one left to the period
    // pass: on any number of threads the rankings come out as one pass in
    // file order makes them.
    std::vector<TestUser> users = made_up_users(13, 45'000, {300, 400, 60, 5, 9, 9'000'000});
    // The deleted users are spread over the whole file, so each thread's stretch has some to leave
    // out.
    for (std::size_t i = 0; i < users.size(); i += 17) users[i].delete_flag = 'Y';
    users[6].name = "Left Out";
    std::string bytes = testing::users_file(users);
    // Every third user below security level 50 (the others are at 120).
    for (std::size_t i = 0; i < users.size(); i += 3) bytes[i * user_record_size + user_fields::security_level.offset] = 30;
    // The last record ends before its byte totals: they read as 0.
    TestUser last{"Cut Short", "C"};
    last.times_on = 400;  // above everyone's
    // Ends three bytes into the downloaded total. The calls come before the cut and stay readable,
    // so this record must still lead the top list for times on with its 400, as the others have
    // 399 at most.
    bytes += testing::user_record(last).substr(0, user_fields::bytes_downloaded.offset + 3);

    std::vector<ReportRequest> reports = every_kind_in_both_orders([](RankBy rank_by) {
        return rank_by == RankBy::times_on ? 300 : 40;
    });
    ReportRequest ruled;
    ruled.rank_by = RankBy::times_on;
    ruled.size = 500;
    ruled.leave_out_deleted = true;
    ruled.leave_out_security_at_least = 50;
    reports.push_back(ruled);
    // The same request is reused for the second report, as push_back has stored a copy of the
    // first. Every rule set for the first therefore has to be set back here.
    ruled.rank_by = RankBy::files_downloaded;
    ruled.order = RankOrder::bottom;
    ruled.leave_out_deleted = false;
    ruled.leave_out_security_at_least = 0;
    ruled.min_times_on = 100;
    // In small letters, while the user is "Left Out". Having a list of its own also means that the
    // configured name U12 does not apply to this report.
    ruled.leave_out_names = std::vector<std::string>{"left out"};
    reports.push_back(ruled);
    ReportRequest over_period;
    reports.push_back(over_period);
    const std::vector<std::string> configured_names = {"U12"};

    const auto start = [&] {
        ReportRankings rankings = start_report_rankings(reports, true, configured_names);
        // The last report is the one over a period. Marked this way, it takes no records here, and
        // its list must come out empty.
        rank_over_period(rankings, reports.size() - 1);
        return rankings;
    };
    ReportRankings every = start();
    // Rounded up, so that the short record at the end counts too: 45,000 whole ones and the cut
    // one make 45,001.
    const std::size_t records = (bytes.size() + user_record_size - 1) / user_record_size;
    for (std::size_t i = 0; i < records; ++i) {
        std::string record = bytes.substr(i * user_record_size, user_record_size);
        // substr gives fewer bytes for the last record. Filled up with zeros, it can be read at
        // every field's offset, and its totals come out as 0.
        record.resize(user_record_size, '\0');
        const auto* r = reinterpret_cast<const std::uint8_t*>(record.data());
        offer_record(every, ScannedRecord{static_cast<std::int32_t>(i + 1), r,
                                          word_to_long(r + user_fields::times_on.offset),
                                          mbf_to_long(r + user_fields::bytes_downloaded.offset),
                                          mbf_to_long(r + user_fields::bytes_uploaded.offset)});
    }
    const std::vector<std::vector<Ranked>> expected = finish_report_rankings(every);
    // Checks the expected lists themselves before anything is compared with them. If the period
    // report had rows, or the short record did not lead, the comparisons below could agree without
    // testing these two cases.
    ASSERT_TRUE(expected.back().empty());
    ASSERT_EQ(expected[6].front().record_number, static_cast<std::int32_t>(records));  // times on, top

    testing::TempDir dir;
    const std::string path = dir / "USERS";
    testing::write_file(path, bytes);
    const int fd = *platform::open_read_only(path);
    // Serves as the pattern for every run below. It is const and no record is offered to it, so
    // each run starts from the same empty rankings and rules.
    const ReportRankings model = start();
    // Also in a view of the file lent by its owner, which stays mapped.
    const std::optional<platform::FileView> lent = platform::map_file_view(fd, 0, bytes.size());
    // One thread shows the pass by itself, and 2, 3 and 7 place the borders between stretches
    // differently. The last case repeats 3 threads in the lent view, so a difference there comes
    // from the view and not from the split.
    const struct {
        unsigned threads;
        bool in_lent;
    } cases[] = {{1, false}, {2, false}, {3, false}, {7, false}, {3, true}};
    for (const auto& [threads, in_lent] : cases) {
        OwnPass pass = start_own_pass(model, fd, static_cast<std::int64_t>(bytes.size()), threads,
                                      in_lent ? lent : std::nullopt);
        const std::vector<std::vector<Ranked>> results = finish_own_pass(pass);
        // Reads every byte of the view once the pass is finished. Had the pass unmapped what it
        // was only lent, this would fail; the test still needs the view afterwards and unmaps it
        // itself.
        if (in_lent && lent) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(lent->data), lent->length), bytes);
        }
        ASSERT_EQ(results.size(), expected.size());
        for (std::size_t r = 0; r < results.size(); ++r) {
            const std::string what = "report " + std::to_string(r) + ", " + std::to_string(threads) + " threads" +
                                     (in_lent ? ", in a lent view" : "");
            ASSERT_EQ(results[r].size(), expected[r].size()) << what;
            for (std::size_t i = 0; i < results[r].size(); ++i) {
                ASSERT_EQ(results[r][i].record_number, expected[r][i].record_number) << what << " row " << i;
                ASSERT_EQ(results[r][i].value, expected[r][i].value) << what << " row " << i;
            }
        }
    }
    // Only after the last case, as the final run reads through the view. The copy is there because
    // `lent` is const and the call needs an object it may change.
    if (lent) {
        platform::FileView view = *lent;
        platform::unmap_file_view(view);
    }
    platform::close_file(fd);
}

TEST(OwnPass, StaysInTheScanWhereThreadsCannotPay) {
    // 0 threads means that the reports stay with the scan. The small board is tried first, while
    // all the reports are still the scan's, because marking them for a period lasts for the rest
    // of the test.
    const std::vector<ReportRequest> reports = every_kind_in_both_orders([](RankBy) { return 10; });
    ReportRankings rankings = start_report_rankings(reports, false, {});
    // A small board.
    EXPECT_EQ(own_pass_threads(rankings, std::int64_t{100'000} * user_record_size), 0u);
    // Every report over a period.
    for (std::size_t r = 0; r < reports.size(); ++r) rank_over_period(rankings, r);
    // The file is a hundred times the size of the first one, so here the answer of 0 has to come
    // from there being no report left to rank.
    EXPECT_EQ(own_pass_threads(rankings, std::int64_t{10'000'000} * user_record_size), 0u);
}

// The scan's loop with a hook is slower than the four's alone: it gets one
// only for reports that it ranks.
TEST(ReportRankings, TheScanGetsNoHookForReportsLeftToThePeriodPass) {
    const std::vector<ReportRequest> reports = every_kind_in_both_orders([](RankBy) { return 10; });
    ReportRankings rankings = start_report_rankings(reports, false, {});
    // Stops one short of the end, so that exactly one report is left to the scan. That one is
    // enough to need the hook, and it goes away only when the last report is marked too.
    for (std::size_t r = 0; r + 1 < reports.size(); ++r) rank_over_period(rankings, r);
    EXPECT_NE(record_offer(rankings).offer, nullptr) << "one report is still the scan's";
    rank_over_period(rankings, reports.size() - 1);
    EXPECT_EQ(record_offer(rankings).offer, nullptr);
}

}  // namespace
}  // namespace zental
