/*
 * Tests the layer that reads the USERS file: converting its stored numbers, moving between
 * records, reading fields and telling where the file ends. The number tests feed raw bytes
 * straight to the converters. The file tests write a small USERS file into a temporary directory,
 * wrap its descriptor in a UsersFile and read through that. Two of them repeat the same reads with
 * tiny and full-sized buffers, because the buffer size must not change what a read returns. The
 * position lives in the UsersFile, so each round starts with a fresh one.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "console/console.h"
#include "platform/files.h"
#include "run/run_end.h"
#include "users/users_file.h"
#include "system_calls.h"
#include "rooms.h"
#include "test_support.h"

namespace zental {
namespace {

using testing::TempDir;
using testing::TestUser;

// Takes ints so that the tables can list bytes without a cast for each. Fewer than eight leave
// zeros at the end; a list must never be longer than eight, the size of the array.
std::array<std::uint8_t, 8> bytes8(std::initializer_list<int> list) {
    std::array<std::uint8_t, 8> out{};
    std::size_t i = 0;
    for (int b : list) out[i++] = static_cast<std::uint8_t>(b);
    return out;
}

TEST(MbfToLong, ConvertsTheStoredReals) {
    struct Case {
        std::array<std::uint8_t, 8> bytes;
        std::int64_t value;
        const char* what;
    };
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // The last byte is the exponent, 0x81 standing for values from 1 to below 2, and the top bit
    // of the byte before it is the sign. For 1024 the exponent 0x8B is ten above 0x81, giving
    // 2^10. In the largest value below 2^63 all 56 significant bits are set and the lowest is
    // worth 128, hence 2^63 - 128, which is max - 127.
    const Case cases[] = {
        {bytes8({0, 0, 0, 0, 0, 0, 0x00, 0x00}), 0, "0"},
        {bytes8({0, 0, 0, 0, 0, 0, 0x00, 0x80}), 0, "0.5"},
        {bytes8({0, 0, 0, 0, 0, 0, 0x00, 0x81}), 1, "1"},
        {bytes8({0, 0, 0, 0, 0, 0, 0x40, 0x81}), 1, "1.5 drops the fraction"},
        {bytes8({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x81}), 1, "1.999... is never rounded up"},
        {bytes8({0, 0, 0, 0, 0, 0, 0x00, 0x8B}), 1024, "1024"},
        {bytes8({0, 0, 0, 0, 0, 0x40, 0x1C, 0x8E}), 10000, "10000"},
        {bytes8({0, 0, 0, 0, 0x38, 0xB4, 0x16, 0x95}), 1234567, "1234567"},
        {bytes8({0, 0, 0, 0xFE, 0xFF, 0xFF, 0x7F, 0x9F}), 2147483647, "2^31 - 1"},
        {bytes8({0, 0, 0, 0, 0, 0, 0x00, 0xA0}), 2147483648, "2^31"},
        {bytes8({0, 0, 0x80, 0x02, 0, 0, 0x00, 0xA1}), 4294967301, "2^32 + 5"},
        {bytes8({0, 0, 0, 0, 0, 0, 0x40, 0xA1}), 6442450944, "6 GiB"},
        {bytes8({0, 0, 0, 0, 0, 0, 0x80, 0x81}), 0, "-1: sign bit set"},
        {bytes8({0, 0, 0, 0, 0, 0, 0xC0, 0xA1}), 0, "-6 GiB"},
        {bytes8({1, 0, 0, 0, 0, 0, 0x00, 0xB8}), (std::int64_t{1} << 55) + 1, "2^55 + 1, last exact bit"},
        {bytes8({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xBF}), max - 127, "largest below 2^63"},
        {bytes8({0, 0, 0, 0, 0, 0, 0x00, 0xC0}), max, "2^63 is capped"},
        {bytes8({0, 0, 0, 0, 0, 0, 0x00, 0xFF}), max, "2^127 is capped"},
    };
    for (const auto& c : cases) EXPECT_EQ(mbf_to_long(c.bytes.data()), c.value) << c.what;
}

TEST(MbfToLong, AgreesWithAnIndependentEncoderOverTheWholeRange) {
    std::vector<std::uint64_t> values = {1, 2, 3, 255, 256, 65535, 65536, 999999999, 4294967295, 4294967296};
    // A stored real has 56 significant bits, so whole numbers up to 2^56 - 1 must come back
    // exactly. Each round takes a power of two, the number after it and the last one before the
    // next power: bit 3 gives 8, 9 and 15.
    for (int bit = 0; bit < 56; ++bit) {
        const std::uint64_t power = std::uint64_t{1} << bit;
        values.push_back(power);
        values.push_back(power + 1);
        values.push_back(power * 2 - 1);
    }
    for (const std::uint64_t value : values) {
        const std::string encoded = testing::mbf_bytes(value);
        EXPECT_EQ(mbf_to_long(reinterpret_cast<const std::uint8_t*>(encoded.data())), static_cast<std::int64_t>(value))
            << value;
    }
}

TEST(WordToLong, ReadsUnsignedLittleEndianCounts) {
    struct Case {
        std::uint8_t b0, b1;
        std::int32_t value;
    };
    // The low byte comes first: 0x2C, 0x01 is 44 + 256 = 300. From 32768 up the top bit is set,
    // and a signed reading would turn the count negative.
    const Case cases[] = {{0x00, 0x00, 0}, {0x2C, 0x01, 300}, {0xFF, 0x7F, 32767},
                          {0x00, 0x80, 32768}, {0x40, 0x9C, 40000}, {0xFF, 0xFF, 65535}};
    for (const auto& c : cases) {
        const std::uint8_t bytes[2] = {c.b0, c.b1};
        // int{} makes the bytes print as numbers; a uint8_t would be streamed as a character.
        EXPECT_EQ(word_to_long(bytes), c.value) << int{c.b0} << ' ' << int{c.b1};
    }
}

TEST(SeekRecord, PositionsAtTheRecordsFirstByteWithoutWrapping) {
    struct Case {
        std::int32_t record;
        std::int64_t offset;
    };
    // Records count from 1 and take 400 bytes, so the offset is (record - 1) * 400. Record 5368710
    // is the last to start below 2^31, and record 12000000 starts beyond 2^32, where a 32-bit
    // product would have wrapped.
    const Case cases[] = {{1, 0}, {2, 400}, {3, 800}, {10000, 3999600},
                          {5368710, 2147483600}, {5368711, 2147484000}, {12000000, 4799999600}};
    UsersFile users;
    for (const auto& c : cases) {
        testing::seek_record(users, c.record);
        EXPECT_EQ(users.position, c.offset) << c.record;
    }
    // From 800 back by 799 to 1: a relative move is signed and need not land on the start of a
    // record.
    testing::seek_record(users, 3);
    seek_relative(users, -799);
    EXPECT_EQ(users.position, 1);
}

// Keeps a descriptor open for the length of a test and closes it at the end, so the tests using it
// do not call close_users. The file must exist, as the constructor takes the descriptor straight
// out of the optional.
struct OpenFile {
    int fd = -1;
    explicit OpenFile(const std::string& path) : fd(*platform::open_read_only(path)) {}
    ~OpenFile() { platform::close_file(fd); }
};

// The stream closes on return, which flushes the bytes, so the caller can test for the file's new
// end straight away.
void append_to(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << bytes;
}

TEST(ReadUserRecord, ReadsEachFieldAtItsOffset) {
    TempDir dir;
    TestUser first{.name = "FIRST USER", .city = "NOWHERE, KS", .last_on = "950101", .times_on = 1, .uploads = 2,
                   .downloads = 3, .bytes_downloaded = 4, .bytes_uploaded = 5};
    TestUser second{.name = "JOHN Q PUBLIC", .city = "DALLAS, TX", .last_on = "961224", .times_on = 40000,
                    .uploads = 300, .downloads = 65535, .bytes_downloaded = 3221225472, .bytes_uploaded = 1234567};
    testing::write_file(dir / "USERS", testing::users_file({first, second}));
    OpenFile file(dir / "USERS");
    // Seven bytes is less than one name, so a single field has to be put together from several
    // buffer loads.
    for (std::size_t buffer_size : {std::size_t{7}, users_buffer_size}) {
        UsersFile users = users_from_descriptor(file.fd, buffer_size);
        // Read the second record first: the buffer must follow the jump back.
        const UserRecord record = testing::read_user_record(users, 2);
        const UserRecord earlier = testing::read_user_record(users, 1);
        auto text = [](const auto& field) { return std::string(field.begin(), field.end()); };
        EXPECT_EQ(text(record.user_name), "JOHN Q PUBLIC            ");
        EXPECT_EQ(text(record.city), "DALLAS, TX              ");
        EXPECT_EQ(text(record.last_on_date), "961224");
        EXPECT_EQ(word_to_long(record.times_on.data()), 40000);
        EXPECT_EQ(word_to_long(record.upload_count.data()), 300);
        EXPECT_EQ(word_to_long(record.download_count.data()), 65535);
        EXPECT_EQ(mbf_to_long(record.bytes_downloaded.data()), 3221225472);
        EXPECT_EQ(mbf_to_long(record.bytes_uploaded.data()), 1234567);
        EXPECT_EQ(text(earlier.user_name), "FIRST USER               ");
        EXPECT_EQ(mbf_to_long(earlier.bytes_uploaded.data()), 5);
        // Record 1 was read last, which leaves the position at the start of record 2.
        EXPECT_EQ(users.position, 400);
    }
}

TEST(ReadField, BytesBeyondTheEndReadAsZero) {
    TempDir dir;
    // One whole record, then 5 bytes of a second one.
    testing::write_file(dir / "USERS", std::string(400, 'A') + "BCDEF");
    OpenFile file(dir / "USERS");
    for (std::size_t buffer_size : {std::size_t{3}, std::size_t{400}, users_buffer_size}) {
        UsersFile users = users_from_descriptor(file.fd, buffer_size);
        std::array<std::uint8_t, 8> field{};
        // Field straddling the end: the tail must not keep the first record's bytes.
        testing::seek_record(users, 1);
        seek_relative(users, 398);
        read_field(users, field.data(), field.size());
        // Reading starts at 398: two bytes of the first record, the five of the second, then one
        // past the end at 405. The NUL is added separately because a literal would be cut short at
        // it.
        EXPECT_EQ(std::string(field.begin(), field.end()), std::string("AABCDEF") + '\0') << buffer_size;
        // Wholly beyond the end, into storage that held data.
        field.fill(0xAA);
        seek_relative(users, 500);
        read_field(users, field.data(), field.size());
        EXPECT_EQ(field, (std::array<std::uint8_t, 8>{})) << buffer_size;
        // The position moves on by the whole field even where there was nothing to read: it ends
        // at 914 in a file of 405 bytes.
        EXPECT_EQ(users.position, 398 + 8 + 500 + 8);
    }
}

TEST(AtEnd, MeasuresTheLengthAfreshOnceTheBufferedDataRunsOut) {
    TempDir dir;
    const std::string path = dir / "USERS";
    testing::write_file(path, std::string(800, 'a'));
    OpenFile file(path);
    UsersFile users = users_from_descriptor(file.fd, 400);
    std::array<std::uint8_t, 400> record{};
    EXPECT_FALSE(at_end(users));
    read_field(users, record.data(), 100);
    // Watching lasts only for the inner block, so the count covers that one at_end call and not
    // the reads around it.
    testing::CallWatch watch;
    watch.fd = file.fd;
    {
        testing::WatchingCalls watching(watch);
        EXPECT_FALSE(at_end(users));  // inside the buffer: answered without measuring
    }
    EXPECT_EQ(watch.lengths, 0);
    // These two reads use up the first 400 bytes and then the other 400, leaving the position at
    // 800, the length of the file.
    read_field(users, record.data(), 300);
    read_field(users, record.data(), 400);
    EXPECT_TRUE(at_end(users));
    // The board appends a record: the very next test sees it, and it reads.
    append_to(path, std::string(400, 'b'));
    EXPECT_FALSE(at_end(users));
    read_field(users, record.data(), 400);
    EXPECT_EQ(record[0], 'b');
    EXPECT_EQ(record[399], 'b');
    EXPECT_TRUE(at_end(users));
    seek_relative(users, 1);
    EXPECT_TRUE(at_end(users));  // beyond the end
}

TEST(AtEnd, ReadsAFileFromItsEmptyStart) {
    TempDir dir;
    testing::write_file(dir / "USERS", "");
    OpenFile file(dir / "USERS");
    UsersFile users = users_from_descriptor(file.fd);
    EXPECT_TRUE(at_end(users));
    // An end once seen must not be remembered: a single appended byte changes the next answer.
    append_to(dir / "USERS", "x");
    EXPECT_FALSE(at_end(users));
}

TEST(OpenUsers, FailsWhenTheFileCannotBeOpened) {
    TempDir dir;
    const std::string missing = dir / "USERS";
    // A missing file, a directory and an empty path all give the same message. POSIX lets a
    // directory be opened for reading, so refusing it takes more than waiting for open to fail.
    const std::string paths[] = {missing, dir.path, ""};
    for (const auto& path : paths) {
        const Outcome<UsersFile> users = open_users(path);
        EXPECT_FALSE(users.value.has_value()) << "opened '" << path << "'";
        EXPECT_EQ(users.failure.message, users_open_failed_message) << path;
        EXPECT_EQ(users.failure.path, path);
    }
    EXPECT_FALSE(testing::file_exists(missing));  // never created
}

}  // namespace
}  // namespace zental
