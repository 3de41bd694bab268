#pragma once
// The board's USERS file: fixed 400-byte records, read only, shared with the
// running board. Fields are read at their offsets through a buffer of our own.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"

namespace zental {

inline constexpr int user_record_size = 400;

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

struct UsersFile {
    int fd = -1;
    std::int64_t position = 0;      // current byte offset
    std::int64_t buffer_start = 0;  // file offset of buffer[0]
    std::int64_t buffer_length = 0; // valid bytes in buffer
    std::vector<std::uint8_t> buffer;
};

// Shows "Opening USERS file READ-ONLY." and opens the file; on failure shows
// "Could not open USERS file." and ends the run.
UsersFile open_users(Console& console, const std::string& users_path);

// Positions at the first byte of record n (from 1).
void seek_record(UsersFile& users, std::int32_t record_number);

// Moves the position by `distance` bytes, forward or back.
void seek_relative(UsersFile& users, std::int32_t distance);

// Reads `size` bytes at the position and moves past them. Bytes beyond the
// end of the file read as 0.
void read_field(UsersFile& users, std::uint8_t* destination, std::size_t size);

// True when the position is at or beyond the file's current length.
bool at_end(UsersFile& users);

// Reads every field of record n.
UserRecord read_user_record(UsersFile& users, std::int32_t record_number);

// Whole part of an 8-byte Microsoft Binary Format real, 0 for negatives,
// capped at 2^63 - 1.
std::int64_t mbf_to_long(const std::uint8_t* bytes);

// A stored count: unsigned little-endian 16 bits, 0..65535.
std::int32_t word_to_long(const std::uint8_t* bytes);

}  // namespace zental
