#pragma once
// The board's USERS file: fixed 400-byte records, read only, shared with the
// running board. Fields are read at their offsets through a buffer of our own.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/status_screen.h"
#include "platform/mapped_file.h"

namespace zental {

inline constexpr int user_record_size = 400;

// Bytes fetched per read while the file is read front to back: whole
// records, so that a pass from the start finds every record whole in it, and
// whole pages (256 records are 25 pages), which the kernel copies fastest.
// Larger buffers measured slower: they no longer stay in the CPU's cache.
inline constexpr std::size_t users_buffer_size = 256 * 400;
// Bytes fetched after a jump (reading one record out of file order).
inline constexpr std::size_t users_jump_read_size = 4096;
// The fields zental reads lie within a record's first bytes.
inline constexpr std::size_t user_fields_end = 224;
// Records read for a report whose stretches lie no more than this apart are
// fetched in one read: copying the bytes between costs less than one more
// call to the system.
inline constexpr std::int64_t users_merge_gap = 4096;
// Bytes of the file mapped at a time by a pass front to back, when mapping is
// on: the pass then reads the records where the system keeps them, without
// copying the whole file as reading it would.
inline constexpr std::size_t users_map_window = std::size_t{4} << 20;

// The fields of one record that zental reads, as stored.
struct UserRecord {
    std::array<std::uint8_t, 25> user_name{};        // offset 0
    std::array<std::uint8_t, 24> city{};             // offset 25
    std::array<std::uint8_t, 6> last_on_date{};      // offset 87, YYMMDD
    std::array<std::uint8_t, 2> times_on{};          // offset 108
    std::array<std::uint8_t, 2> upload_count{};      // offset 111
    std::array<std::uint8_t, 2> download_count{};    // offset 113
    std::array<std::uint8_t, 8> bytes_downloaded{};  // offset 208, MBF double
    std::array<std::uint8_t, 8> bytes_uploaded{};    // offset 216, MBF double
};

// `data` holds file bytes [buffer_start, buffer_start + buffer_length): read
// into `buffer`, or where a mapped view shows them. While the position lies
// inside, neither reading nor the end test asks the system anything.
struct UsersFile {
    int fd = -1;
    std::int64_t position = 0;      // current byte offset
    std::int64_t buffer_start = 0;  // file offset of data[0]
    std::int64_t buffer_length = 0; // valid bytes at data
    const std::uint8_t* data = nullptr;
    std::vector<std::uint8_t> buffer;             // allocated on the first read
    std::size_t buffer_size = users_buffer_size;  // smaller in tests, to force refills
    // A pass front to back maps the file in windows instead of reading it.
    // The last window stays mapped after the pass: a small board's reports
    // then read their records where the pass found them.
    bool map_sequential = false;
    std::size_t map_window = users_map_window;
    platform::FileView view;
};

// One record wanted by a report, and what the file holds there now.
struct RecordRead {
    std::int32_t record_number = 0;
    bool present = false;  // false: the record lies wholly past the end of the file
    UserRecord fields;     // fields past the end of the file read as 0
};

// Shows "Opening USERS file READ-ONLY." and opens the file; on failure shows
// "Could not open USERS file." and ends the run, naming the path and the
// reason on standard error. `written` is the path as PCBOARD.DAT has it, when
// that differs (a DOS path).
UsersFile open_users(StatusScreen& console, const std::string& users_path, std::string_view written = {});

// The same on an open descriptor, without any message; `buffer_size` bytes
// are read at a time front to back.
UsersFile users_from_descriptor(int fd, std::size_t buffer_size = users_buffer_size);

// Releases the view and the descriptor.
void close_users(UsersFile& users);

// Forgets the buffered bytes: the next read fetches them from the file as
// they stand now.
void discard_buffer(UsersFile& users);

// Positions at the first byte of record n (from 1).
void seek_record(UsersFile& users, std::int32_t record_number);

// Moves the position by `distance` bytes, forward or back.
void seek_relative(UsersFile& users, std::int32_t distance);

// Reads `size` bytes at the position and moves past them. Bytes beyond the
// end of the file read as 0.
void read_field(UsersFile& users, std::uint8_t* destination, std::size_t size);

// True when the position is at or beyond the file's current length.
bool at_end(UsersFile& users);

// The `size` bytes at the position when all of them are buffered, else
// null: the scan reads a record's fields in place through it.
inline const std::uint8_t* buffered_bytes(const UsersFile& users, std::size_t size) {
    const std::int64_t offset = users.position - users.buffer_start;
    if (offset < 0 || offset + static_cast<std::int64_t>(size) > users.buffer_length) return nullptr;
    return users.data + offset;
}

// Reads every field of record n.
UserRecord read_user_record(UsersFile& users, std::int32_t record_number);

// The fields of a record from its first user_fields_end bytes.
UserRecord user_record_from(const std::uint8_t* bytes);

// Reads the records of `records` (in any order) as the file holds them now:
// the length is measured once, each record the mapped window still shows is
// copied from it, and the others are read in file order a stretch at a
// time, records close together in one read.
void read_records(UsersFile& users, std::vector<RecordRead>& records);

// Whole part of an 8-byte Microsoft Binary Format real, 0 for negatives,
// capped at 2^63 - 1.
std::int64_t mbf_to_long(const std::uint8_t* bytes);

// A stored count: unsigned little-endian 16 bits, 0..65535.
std::int32_t word_to_long(const std::uint8_t* bytes);

}  // namespace zental
