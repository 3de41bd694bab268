// A report reads its ranked records together just before its rows are
// written: whatever way each record is fetched (the window the scan left
// mapped, one read for a stretch, one read for a lone record), a row shows the
// record as the file holds it at that moment.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/mapped_file.h"
#include "system_calls.h"
#include "rooms.h"
#include "test_support.h"
#include "users/rankings.h"
#include "users/users_file.h"

namespace zental {
namespace {

using testing::read_user_record;
using testing::TempDir;
using testing::TestUser;

// Builds USERS files of made-up users, changes or cuts them after a scan has passed over them, and
// checks what read_records then gives back; one test instead counts the calls it makes.
// scanned_users leaves the file open with the window of its pass, wanted lists the records to ask
// for, and fields_text turns a record into bytes to compare. The order matters: first the pass,
// then the change to the file, then read_records, so that stale bytes would show.
std::vector<TestUser> numbered_users(int count) {
    std::vector<TestUser> users;
    for (int i = 1; i <= count; ++i) {
        TestUser user;
        user.name = "USER " + std::to_string(i);
        user.city = "TOWN " + std::to_string(i % 91);
        user.last_on = "9" + std::to_string(10000 + i % 89999);
        // The cast wraps from user 9363 on (9363 * 7 = 65541 becomes 5), so counts repeat in a
        // long file; the name still tells records apart.
        user.times_on = static_cast<std::uint16_t>(i * 7);
        user.uploads = static_cast<std::uint16_t>(i % 300);
        user.downloads = static_cast<std::uint16_t>(i % 500);
        user.bytes_downloaded = static_cast<std::uint64_t>(i) * 1000 + 3;
        user.bytes_uploaded = static_cast<std::uint64_t>(i) * 77;
        users.push_back(user);
    }
    return users;
}

// Joins the raw bytes of eight fields without separators. Name and city have to stay first: the
// test of the cut file compares the first 30 bytes with the start of a record.
std::string fields_text(const UserRecord& r) {
    std::string text;
    const auto add = [&](const auto& field) { text.append(field.begin(), field.end()); };
    add(r.user_name);
    add(r.city);
    add(r.last_on_date);
    add(r.times_on);
    add(r.upload_count);
    add(r.download_count);
    add(r.bytes_downloaded);
    add(r.bytes_uploaded);
    return text;
}

// Sets the number alone and keeps the order of the list; read_records fills in the rest.
std::vector<RecordRead> wanted(const std::vector<std::int32_t>& numbers) {
    std::vector<RecordRead> records;
    for (const std::int32_t n : numbers) {
        RecordRead record;
        record.record_number = n;
        records.push_back(record);
    }
    return records;
}

// Record numbers from `first`, `step` apart.
std::vector<std::int32_t> spaced(std::int32_t first, std::int32_t step, int count) {
    std::vector<std::int32_t> numbers;
    for (int i = 0; i < count; ++i) numbers.push_back(first + i * step);
    return numbers;
}

// False where the system maps no views (Windows: a view would keep the board
// from shortening its file); the scan then reads the file as it goes.
bool views_are_mapped(const std::string& path) {
    const int fd = *platform::open_read_only(path);
    auto view = platform::map_file_view(fd, 0, platform::view_alignment());
    const bool mapped = view.has_value();
    if (view) platform::unmap_file_view(*view);
    platform::close_file(fd);
    return mapped;
}

// The USERS file as the reports find it: opened and passed over once, by
// mapped windows or by reads, with the window the pass left.
struct Scanned {
    UsersFile file;
    platform::FileView window;
    ~Scanned() {
        platform::unmap_file_view(window);
        close_users(file);
    }
};

// Runs one whole pass and keeps what it left, so a test can change the file while the descriptor
// and window are still open.
std::unique_ptr<Scanned> scanned_users(const std::string& path, bool mapped) {
    auto scanned = std::make_unique<Scanned>();
    scanned->file = std::move(*open_users(path).value);
    scanned->file.map_sequential = mapped;
    auto rankings = std::make_unique<Rankings>();
    clear_rankings(*rankings, 10);
    ScanHandOver hand_over = scan_users(scanned->file, *rankings, 10);
    // The pass hands over two things to release: the memory block goes back here, the window
    // passes to Scanned, whose destructor unmaps it.
    platform::give_back_memory_block(hand_over.memory);
    scanned->window = hand_over.window;
    return scanned;
}

TEST(ReadRecords, ShowsTheFileAsItIsNowHoweverEachRecordIsFetched) {
    TempDir dir;
    const std::string path = dir / "USERS";
    const int count = 15000;  // 6 MB: several windows, so the last one covers only part
    std::vector<TestUser> users = numbered_users(count);
    testing::write_file(path, testing::users_file(users));
    struct Case {
        const char* what;
        std::vector<std::int32_t> numbers;
    };
    std::vector<std::int32_t> mixed = spaced(2, 487, 30);           // lone records, far apart
    for (const std::int32_t n : spaced(5000, 3, 40)) mixed.push_back(n);    // a stretch read at once
    for (const std::int32_t n : spaced(14000, 13, 70)) mixed.push_back(n);  // in the last window
    // Sorting mixes the kinds: lone record 14125 (2 + 29 * 487) now falls between 14117 and 14130
    // of the last group.
    std::sort(mixed.begin(), mixed.end());
    const Case cases[] = {
        {"far apart", spaced(2, 749, 20)},
        {"side by side, more than one read holds", spaced(100, 1, 999)},
        {"in the window the scan left", spaced(count - 998, 1, 999)},
        {"all of those mixed", mixed},
        {"the first and the last", {1, count}},
    };
    const bool views = views_are_mapped(path);
    for (const bool mapped : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (mapped ? ", after a mapped pass" : ", after a read pass"));
            const auto scanned = scanned_users(path, mapped);
            EXPECT_EQ(scanned->window.data != nullptr, mapped && views);
            // The board renames every user after the pass.
            for (auto& user : users) user.name[0] = 'N';
            // The number and size of records stay the same, so each keeps its place while its
            // first byte turns from U to N. The descriptor and window date from before this write;
            // bytes kept from the pass would still show U.
            testing::write_file(path, testing::users_file(users));
            std::vector<RecordRead> records = wanted(c.numbers);
            read_records(scanned->file, scanned->window, records);

            UsersFile fresh = users_from_descriptor(*platform::open_read_only(path));
            for (const RecordRead& record : records) {
                ASSERT_TRUE(record.present) << record.record_number;
                ASSERT_EQ(fields_text(record.fields), fields_text(read_user_record(fresh, record.record_number)))
                    << record.record_number;
                // Catches the case where both readers give the same old bytes, which the
                // comparison above would let through.
                ASSERT_EQ(record.fields.user_name[0], 'N') << record.record_number;
            }
            close_users(fresh);
            // Without going back to U, the next case's pass would already see N, and stale bytes
            // would go unnoticed.
            for (auto& user : users) user.name[0] = 'U';
            testing::write_file(path, testing::users_file(users));
        }
    }
}

TEST(ReadRecords, ReadsRecordsCloseTogetherInFewCalls) {
    TempDir dir;
    const std::string path = dir / "USERS";
    testing::write_file(path, testing::users_file(numbered_users(3000)));
    struct Case {
        const char* what;
        std::vector<std::int32_t> numbers;
        long most_reads;
    };
    // Divides rounding up: 10 bytes in buffers of 4 would give (10 + 3) / 4 = 3. The limit thus
    // leaves no room for a half-filled read in the middle.
    const auto buffers_for = [](std::size_t records) {
        return static_cast<long>((records * user_record_size + users_buffer_size - 1) / users_buffer_size);
    };
    const Case cases[] = {
        {"one record", {7}, 1},
        {"neighbours", spaced(10, 1, 200), 1},
        {"far apart: one read each at most", spaced(10, 100, 20), 20},
        {"more than a buffer holds", spaced(2, 1, 999), buffers_for(999)},
        {"out of file order", {2900, 5, 1500, 6, 2901}, 5},
    };
    for (const auto& c : cases) {
        UsersFile file = users_from_descriptor(*platform::open_read_only(path));
        std::vector<RecordRead> records = wanted(c.numbers);
        testing::CallWatch watch;
        watch.fd = file.fd;
        {
            // The inner block ends the watching before the fresh file is read, so the counts
            // belong to read_records alone. The empty window leaves it no mapped records to take.
            testing::WatchingCalls watching(watch);
            read_records(file, {}, records);
        }
        EXPECT_LE(watch.reads, c.most_reads) << c.what;
        EXPECT_EQ(watch.lengths, 1) << c.what << ": the length is measured once";
        UsersFile fresh = users_from_descriptor(*platform::open_read_only(path));
        for (std::size_t i = 0; i < records.size(); ++i) {
            // Results must match the request by index, however the reads are grouped: record 2900
            // stays first although 5 lies before it in the file.
            EXPECT_EQ(records[i].record_number, c.numbers[i]) << c.what << ": in the order asked";
            EXPECT_EQ(fields_text(records[i].fields), fields_text(read_user_record(fresh, c.numbers[i])))
                << c.what << ", record " << c.numbers[i];
        }
        close_users(fresh);
        close_users(file);
    }
}

TEST(ReadRecords, RecordsWhollyPastTheEndAreGoneAndACutRecordEndsInZeros) {
    TempDir dir;
    const std::string path = dir / "USERS";
    const std::string whole = testing::users_file(numbered_users(6000));
    for (const bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "after a mapped pass" : "after a read pass");
        // Written whole again in each round, because the round before left it cut.
        testing::write_file(path, whole);
        // The pass sees 6000 records, so the length it met is out of date after the cut. On POSIX
        // systems, touching a mapped page wholly past the new end raises SIGBUS, so read_records
        // has to go by the length at the time of its call.
        const auto scanned = scanned_users(path, mapped);
        // The board cuts the file inside record 4000's city.
        ASSERT_EQ(::truncate(path.c_str(), 3999 * 400 + 30), 0);
        // Records count from 1: record 4000 starts at byte 3999 * 400 = 1599600 and keeps 30
        // bytes, while 4001 would start at 1600000, past the new end at 1599630.
        std::vector<RecordRead> records = wanted({2, 3999, 4000, 4001, 5999, 6000});
        read_records(scanned->file, scanned->window, records);
        EXPECT_TRUE(records[0].present);
        EXPECT_TRUE(records[1].present);
        EXPECT_EQ(fields_text(records[1].fields).substr(0, 9), "USER 3999");
        ASSERT_TRUE(records[2].present) << "a record still partly there";
        const std::string cut = fields_text(records[2].fields);
        EXPECT_EQ(cut.substr(0, 30), testing::user_record(numbered_users(4000).back()).substr(0, 30));
        EXPECT_EQ(cut.substr(30), std::string(cut.size() - 30, '\0')) << "past the end reads as zeros";
        for (std::size_t i = 3; i < records.size(); ++i) EXPECT_FALSE(records[i].present) << records[i].record_number;
    }
}

}  // namespace
}  // namespace zental
