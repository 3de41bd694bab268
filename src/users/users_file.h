#pragma once
// The board's USERS file: fixed 400-byte records, read only, shared with the
// running board. Fields are read at their offsets through a buffer of our own.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mapped_file.h"
#include "users/user_fields.h"
#include "users/progress.h"

namespace zental {

// Bytes fetched per read while the file is read front to back: whole
// records, so that a pass from the start finds every record whole in it, and
// whole pages (256 records are 25 pages), which the kernel copies fastest.
// Larger buffers measured slower: they no longer stay in the CPU's cache.
inline constexpr std::size_t users_buffer_size = 256 * 400;
// Bytes fetched after a jump (reading one record out of file order).
inline constexpr std::size_t users_jump_read_size = 4096;
// Records read for a report whose stretches lie no more than this apart are
// fetched in one read: copying the bytes between costs less than one more
// call to the system.
inline constexpr std::int64_t users_merge_gap = 4096;
// Bytes of the file mapped at a time by a pass front to back, when mapping is
// on: the pass then reads the records where the system keeps them, without
// copying the whole file as reading it would.
inline constexpr std::size_t users_map_window = std::size_t{4} << 20;
// The same while other threads of the run read the file beside the pass:
// each window let go interrupts them all, and holds up their faults, so a
// board of up to some 2,600,000 users is mapped whole (three reports over a
// period, 1,000,000 users, two processors: whole runs 36.7 ms with windows of
// 16 MiB, 32.1 mapped whole with the pass's file, medians of 21 in turn;
// 16 MiB against 4 had been 36.1 against 39.3). More memory stays mapped:
// pages of the file, which the system can take back.
inline constexpr std::size_t users_map_window_beside_threads = std::size_t{1} << 30;

// The fields of one record that zental reads, as stored.
struct UserRecord {
    std::array<std::uint8_t, user_fields::user_name.size> user_name{};
    std::array<std::uint8_t, user_fields::city.size> city{};
    std::array<std::uint8_t, user_fields::last_on_date.size> last_on_date{};  // YYMMDD
    std::array<std::uint8_t, user_fields::times_on.size> times_on{};
    std::array<std::uint8_t, user_fields::upload_count.size> upload_count{};
    std::array<std::uint8_t, user_fields::download_count.size> download_count{};
    std::array<std::uint8_t, user_fields::bytes_downloaded.size> bytes_downloaded{};
    std::array<std::uint8_t, user_fields::bytes_uploaded.size> bytes_uploaded{};
};

// Each field of a UserRecord with its place in the table above.
template <typename Record, typename Visit>
void for_each_field(Record& record, Visit visit) {
    visit(record.user_name, user_fields::user_name);
    visit(record.city, user_fields::city);
    visit(record.last_on_date, user_fields::last_on_date);
    visit(record.times_on, user_fields::times_on);
    visit(record.upload_count, user_fields::upload_count);
    visit(record.download_count, user_fields::download_count);
    visit(record.bytes_downloaded, user_fields::bytes_downloaded);
    visit(record.bytes_uploaded, user_fields::bytes_uploaded);
}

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
    // The pass hands its last window on (take_window): a small board's
    // reports then read their records where the pass found them.
    bool map_sequential = false;
    std::size_t map_window = users_map_window;
    platform::FileView view;
    // The view lent to threads beside the pass (lend_whole_file): kept
    // mapped until close_users once the pass has moved on from it.
    bool view_lent = false;
    platform::FileView lent;
};

// One record wanted by a report, and what the file holds there now.
struct RecordRead {
    std::int32_t record_number = 0;
    bool present = false;  // false: the record lies wholly past the end of the file
    UserRecord fields;     // fields past the end of the file read as 0
};

inline constexpr std::string_view users_open_failed_message = "Could not open USERS file.";

// Tells "Opening USERS file READ-ONLY." and opens the file; a failure says
// "Could not open USERS file." with the path and the system's reason.
// `written` is the path as PCBOARD.DAT has it, when that differs (a DOS path).
Outcome<UsersFile> open_users(const std::string& users_path, std::string_view written = {},
                              const Progress& progress = {});

// The same on an open descriptor, without any message; `buffer_size` bytes
// are read at a time front to back.
UsersFile users_from_descriptor(int fd, std::size_t buffer_size = users_buffer_size);

// Releases the view and the descriptor.
void close_users(UsersFile& users);

// Takes the mapped window out of `users` (empty when none): what the pass
// last mapped, for the reports to read their records from.
platform::FileView take_window(UsersFile& users);

// Maps the file whole from the position on (up to the window beside
// threads), for the pass to read in and for threads beside it to read in
// too: each page is then mapped once for all of them. Nothing where the
// file is not mapped. The view stays mapped until it is taken with
// take_window, or else until close_users.
std::optional<platform::FileView> lend_whole_file(UsersFile& users);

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

// The fields of a record from its first user_fields_end bytes.
UserRecord user_record_from(const std::uint8_t* bytes);

// Reads the records of `records` (in any order) as the file holds them now:
// the length is measured once, each record that `window` (mapped from this
// file, or empty) shows is copied from it, and the others are read in file
// order a stretch at a time, records close together in one read.
void read_records(UsersFile& users, const platform::FileView& window, std::vector<RecordRead>& records);

// Whole part of an 8-byte Microsoft Binary Format real, 0 for negatives,
// capped at 2^63 - 1. Here, not in a source file, so that the pass inlines
// it wherever it reads a record.
inline std::int64_t mbf_to_long(const std::uint8_t* bytes) {
    // All eight bytes as one little-endian word: exponent in the top byte,
    // then the sign bit. On a little-endian machine this is a single load.
    std::uint64_t word;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&word, bytes, sizeof word);
    } else {
        word = 0;
        for (int i = 7; i >= 0; --i) word = (word << 8) | bytes[i];
    }
    const int exponent = static_cast<int>(word >> 56);
    if (exponent == 0 || ((word >> 55) & 1) != 0) return 0;
    const std::uint64_t significand = (word & ((std::uint64_t{1} << 55) - 1)) | (std::uint64_t{1} << 55);
    // value = significand x 2^(exponent - 184); keep the whole part.
    const int shift = exponent - 184;
    if (shift <= -56) return 0;
    if (shift < 0) return static_cast<std::int64_t>(significand >> -shift);
    // The leading bit sits at 55: from a shift of 8 on it passes bit 62.
    if (shift >= 8) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(significand << shift);
}

// A stored count: unsigned little-endian 16 bits, 0..65535.
inline std::int32_t word_to_long(const std::uint8_t* bytes) { return bytes[0] | (bytes[1] << 8); }

}  // namespace zental
