#pragma once
// The bulletin file: opened and held under an exclusive lock, with a timed
// retry while another process holds it. The reports are gathered in memory
// and put into the file whole at the end, so that the file holds either its
// old contents or the whole new bulletin, never a part.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/locked_file.h"
#include "platform/memory.h"
#include "users/progress.h"

namespace zental {

// The gathered bytes are kept in pieces of this size, so that a large
// bulletin never needs one block of memory twice its size. A piece is one
// large page where the system gives those: two of the 4 KiB kind cost
// about what that whole page does.
inline constexpr std::size_t bulletin_piece_size = std::size_t{2} << 20;

// A piece of the gathered bulletin: `size` bytes at the start of its block.
// Gives its block back when it goes.
struct BulletinPiece {
    platform::MemoryBlock block;
    std::size_t size = 0;

    BulletinPiece() = default;
    BulletinPiece(BulletinPiece&& other) noexcept;
    BulletinPiece& operator=(BulletinPiece&& other) noexcept;
    ~BulletinPiece();
    std::string_view bytes() const { return {reinterpret_cast<const char*>(block.data), size}; }
};

// The files a bulletin must never be written over, looked at afresh each
// time: the board may replace them (by rename) while zental waits.
struct BoardFiles {
    std::vector<int> descriptors;    // open on the board's files (the USERS file)
    std::vector<std::string> paths;  // the USERS file, PCBOARD.DAT, the configuration file
};

// Where the bulletin goes, and how long to wait while another program holds it.
struct BulletinTarget {
    std::string path;
    std::string path_written;  // as the configuration file has it, when that differs
    int max_retries = 1;       // at least 1
    int retry_wait = 1;        // seconds, 1..99
};

struct BulletinFile {
    int fd = -1;
    // For the line on standard error: the path opened, and as written in the
    // configuration file.
    std::string path;
    std::string path_written;
    bool created = false;  // this run made the file: a failure removes it again
    BoardFiles board_files;
    std::vector<BulletinPiece> pieces;  // the bulletin so far, already CR LF
    // Memory for the first piece, handed on by the scan (give_memory).
    platform::MemoryBlock spare;
    std::uint64_t size = 0;
    // Only absurd settings (colour texts of megabytes) come near it.
    std::uint64_t size_limit = 0;
    bool failed = false;  // too large to gather: nothing more is kept
    int error = 0;        // errno of the step that failed, for the line on standard error
};

// The most bytes a bulletin may gather: a quarter of the memory, at most 1 GiB.
std::uint64_t bulletin_size_limit();

inline constexpr std::string_view bulletin_write_failed_message = "Could not write BULLETIN file.";

// Opens the target with its retries, telling them, or says why not. Before
// each attempt locks anything, the file it opened is compared with the
// board's files as they are at that moment: the bulletin is never written
// over them.
Outcome<BulletinFile> open_bulletin_file(const BulletinTarget& target, const BoardFiles& board_files = {},
                                         const Progress& progress = {});

// Gives the bulletin a block to gather its first bytes in (pages already
// touched); it goes back with the bulletin.
void give_memory(BulletinFile& bulletin, platform::MemoryBlock block);

// Appends text; each 0x0A is stored as 0x0D 0x0A. Past the size limit (or
// when memory runs out) `failed` is set and the bytes are dropped.
void bulletin_write(BulletinFile& bulletin, std::string_view text);

// The bytes bulletin_write stores for `text`.
std::string stored_form(std::string_view text);

// Appends bytes already in their stored form (from stored_form, or put
// together from such pieces) as they are; the size limit as above.
void bulletin_write_stored(BulletinFile& bulletin, std::string_view stored);

// When the bulletin could not be gathered: closes the file as it was (and
// removes it when this run made it), and says "Could not write BULLETIN
// file." with the reason.
std::optional<FileFailure> check_bulletin_written(BulletinFile& bulletin);

// Puts the whole bulletin into the file in place of its old contents and
// closes it. When that fails the old contents are put back, and the failure
// says "Could not write BULLETIN file.".
std::optional<FileFailure> close_bulletin_file(BulletinFile& bulletin);

// The same with `stored` (bytes in their stored form) after what was
// gathered: a bulletin whose contents are ready at once goes into the file
// from where they are, with no pages of its own to fill (twenty reports of
// one's own beside the four, 1,000,000 users: ~2 ms less).
std::optional<FileFailure> close_bulletin_file_with(BulletinFile& bulletin, std::string_view stored);

}  // namespace zental
