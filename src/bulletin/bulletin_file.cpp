/*
 * Opens the bulletin under a lock, gathers the report text in memory and puts it into the file in
 * one go at the close. A successful open yields the state that the later calls share: descriptor,
 * pieces, byte count and failure flag. Writes report nothing themselves: the first failure sets
 * the flag and drops the pieces, later writes do nothing, and the check or the close turns the
 * flag into a failure for the caller. Failures after the open pass through one function that
 * closes the descriptor and, except where a board file has taken the path, removes a file this run
 * created.
 */
#include "bulletin/bulletin_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "platform/files.h"
#include "platform/locked_file.h"
#include "platform/process.h"

namespace zental {

namespace {

using platform::OpenRefusal;

constexpr std::string_view access_denied_message = "Could not open BULLETIN file.  Access denied.";

// The first match wins: a lock is named before any detail text, and the errno text is the last
// resort.
std::string refusal_reason(const platform::LockedOpen& attempt) {
    if (attempt.refusal == OpenRefusal::locked) return "locked by another program";
    if (!attempt.detail.empty()) return attempt.detail;
    if (attempt.board_file) return "is one of the board's own files";
    return platform::error_text(attempt.error);
}

FileFailure bulletin_failure(std::string_view message, const std::string& path, const std::string& written,
                             std::string reason) {
    return FileFailure{message, "bulletin file", path, written, std::move(reason)};
}

// A lock and a denied access share one message; refusal_reason tells them apart.
std::string_view refusal_message(OpenRefusal refusal) {
    switch (refusal) {
        case OpenRefusal::not_found:
            return "Could not open BULLETIN file.  Directory may not exist.";
        case OpenRefusal::too_many_files:
            return "Could not open BULLETIN file.  Too many files open.";
        case OpenRefusal::locked:
        case OpenRefusal::access_denied:
            return access_denied_message;
        case OpenRefusal::none:
        case OpenRefusal::other:
            break;
    }
    // No report is ever written into a file that is not open.
    return "Could not open BULLETIN file.";
}

Outcome<BulletinFile> refused(const BulletinTarget& target, const platform::LockedOpen& attempt) {
    return {std::nullopt, bulletin_failure(refusal_message(attempt.refusal), target.path, target.path_written,
                                           refusal_reason(attempt))};
}

// The identities are worked out anew on each call, so a board file replaced during a wait is still
// recognised at the next attempt.
platform::LockedOpen attempt_open(const BulletinTarget& target, const BoardFiles& board_files) {
    return platform::open_locked_for_writing(target.path,
                                             platform::identities_of(board_files.descriptors, board_files.paths));
}

// The descriptor passes to the BulletinFile, which has no destructor to close it: that happens in
// fail_write or in a successful close. The board files are kept for the second comparison at the
// close.
Outcome<BulletinFile> opened(const platform::LockedOpen& attempt, const BulletinTarget& target,
                             const BoardFiles& board_files) {
    BulletinFile bulletin;
    bulletin.fd = attempt.fd;
    bulletin.path = target.path;
    bulletin.path_written = target.path_written;
    bulletin.created = attempt.created;
    bulletin.board_files = board_files;
    bulletin.size_limit = bulletin_size_limit();
    return {std::move(bulletin), {}};
}

// Closes the file, removes it when this run made it, and says why.
FileFailure fail_write(BulletinFile& bulletin, bool remove_made, std::string reason) {
    // Must come before the close: the removal needs the open descriptor to tell whether the path
    // still leads to the same file.
    if (remove_made && bulletin.created) platform::remove_if_same(bulletin.path, bulletin.fd);
    platform::close_checked(bulletin.fd);
    bulletin.fd = -1;
    bulletin.pieces.clear();
    return bulletin_failure(bulletin_write_failed_message, bulletin.path, bulletin.path_written, std::move(reason));
}

// Fills the last piece to the brim before starting another. With 2,097,000 bytes in a piece of
// 2,097,152, a text of 500 puts 152 there and 348 in a new piece. May throw std::bad_alloc with
// part of the text already in, so callers catch it and drop everything.
void append(BulletinFile& bulletin, std::string_view bytes) {
    while (!bytes.empty()) {
        if (bulletin.pieces.empty() || bulletin.pieces.back().size >= bulletin_piece_size) {
            // The whole piece at once: a block that grows as it fills copies
            // its bytes into each larger one.
            BulletinPiece piece;
            // A spare smaller than a whole piece is passed over, since the room below is reckoned
            // from the full piece size. The exchange empties the spare, leaving the piece as the
            // block's one owner.
            if (bulletin.spare.size >= bulletin_piece_size) {
                piece.block = std::exchange(bulletin.spare, {});
            } else {
                piece.block = platform::take_memory_block(bulletin_piece_size);
            }
            bulletin.pieces.push_back(std::move(piece));
        }
        BulletinPiece& piece = bulletin.pieces.back();
        const std::size_t room = bulletin_piece_size - piece.size;
        const std::string_view part = bytes.substr(0, room);
        std::memcpy(piece.block.data + piece.size, part.data(), part.size());
        piece.size += part.size();
        bytes.remove_prefix(part.size());
    }
}

}  // namespace

BulletinPiece::BulletinPiece(BulletinPiece&& other) noexcept
    : block(std::exchange(other.block, {})), size(std::exchange(other.size, 0)) {}

BulletinPiece& BulletinPiece::operator=(BulletinPiece&& other) noexcept {
    // Without this test a self-assignment would give back the block and then go on using it.
    if (this != &other) {
        platform::give_back_memory_block(block);
        block = std::exchange(other.block, {});
        size = std::exchange(other.size, 0);
    }
    return *this;
}

// A moved-from piece holds an empty block, so the memory goes back once, with its last holder.
BulletinPiece::~BulletinPiece() { platform::give_back_memory_block(block); }

// With 2 GiB of memory the limit is 512 MiB, from 4 GiB up it is 1 GiB. A reported 0 also gives 1
// GiB, as a quarter of it would refuse every byte.
std::uint64_t bulletin_size_limit() {
    constexpr std::uint64_t most = std::uint64_t{1} << 30;
    const std::uint64_t memory = platform::physical_memory_bytes();
    return memory == 0 ? most : std::min(most, memory / 4);
}

Outcome<BulletinFile> open_bulletin_file(const BulletinTarget& target, const BoardFiles& board_files,
                                         const Progress& progress) {
    platform::LockedOpen attempt = attempt_open(target, board_files);
    if (attempt.refusal == OpenRefusal::none) return opened(attempt, target, board_files);
    // Only another process's lock can go away by waiting.
    if (attempt.refusal != OpenRefusal::locked) return refused(target, attempt);

    // Each progress hook may be null and is then skipped.
    const auto tell = [&](auto function, auto... arguments) {
        if (function != nullptr) function(progress.screen, arguments...);
    };
    show_status(progress, access_denied_message);
    tell(progress.retry_line);
    // The first attempt above is not counted. With max_retries 3 and retry_wait 10 there are four
    // attempts and about 30 seconds of waiting. The limit is tested after the attempt, so at least
    // one retry takes place.
    for (int retry = 1;; ++retry) {
        tell(progress.retry_number, retry);
        for (int seconds = target.retry_wait; seconds >= 1; --seconds) {
            tell(progress.countdown, seconds);
            // The caller's pause stands in for the sleep, not beside it, so a count still lasts
            // one second.
            if (progress.pause != nullptr) {
                progress.pause(progress.screen, 1000);
            } else {
                platform::sleep_milliseconds(1000);
            }
        }
        attempt = attempt_open(target, board_files);
        if (attempt.refusal == OpenRefusal::none) return opened(attempt, target, board_files);
        // The reason can change while waiting, for instance when the folder goes away; more
        // retries are then pointless.
        if (attempt.refusal != OpenRefusal::locked) {
            tell(progress.clear_retry_line);
            return refused(target, attempt);
        }
        if (retry >= target.max_retries) {
            const std::string retries = retry == 1 ? "1 retry" : std::to_string(retry) + " retries";
            FileFailure failure = bulletin_failure("Maximum number of retries reached.  Exiting.", target.path,
                                                   target.path_written,
                                                   refusal_reason(attempt) + "; gave up after " + retries);
            // Here the clearing is left to whoever shows the failure, unlike the refusal above,
            // which clears the line at once.
            failure.clear_retry_line = true;
            return {std::nullopt, std::move(failure)};
        }
    }
}

// The bulletin takes over the block; one handed on earlier and not yet used is given back first.
void give_memory(BulletinFile& bulletin, platform::MemoryBlock block) {
    platform::give_back_memory_block(bulletin.spare);
    bulletin.spare = block;
}

namespace {

// Counts the bytes against the limit; false (and the bulletin dropped) past it.
bool take_size(BulletinFile& bulletin, std::uint64_t size) {
    // Tested before anything is copied. Each caller passes the stored length, so the count matches
    // the bytes in the pieces.
    if (bulletin.size + size > bulletin.size_limit) {
        bulletin.failed = true;
        bulletin.error = EFBIG;
        bulletin.pieces.clear();
        return false;
    }
    bulletin.size += size;
    return true;
}

void out_of_memory(BulletinFile& bulletin) {
    bulletin.failed = true;
    bulletin.error = ENOMEM;
    bulletin.pieces.clear();
}

}  // namespace

void bulletin_write(BulletinFile& bulletin, std::string_view text) {
    if (bulletin.failed) return;
    // Most texts hold no line feed at all: they go in as they are.
    if (text.find('\n') == std::string_view::npos) {
        bulletin_write_stored(bulletin, text);
        return;
    }
    // The whole stored length is counted first, so a text over the limit is refused before any of
    // it is appended: "a\nb\n" has 4 characters and takes 6 bytes. A CR already before a line feed
    // is kept, giving CR CR LF.
    const auto line_feeds = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
    if (!take_size(bulletin, text.size() + line_feeds)) return;
    try {
        // Text mode: every line feed is stored as CR LF, whatever its source.
        while (!text.empty()) {
            const std::size_t line_feed = text.find('\n');
            if (line_feed == std::string_view::npos) {
                append(bulletin, text);
                break;
            }
            append(bulletin, text.substr(0, line_feed));
            append(bulletin, "\r\n");
            text.remove_prefix(line_feed + 1);
        }
    } catch (const std::bad_alloc&) {
        out_of_memory(bulletin);
    }
}

// Must give the same bytes as bulletin_write, so that text converted once can go through
// bulletin_write_stored: "A\nB" becomes 4 bytes.
std::string stored_form(std::string_view text) {
    std::string stored;
    stored.reserve(text.size() + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    for (const char c : text) {
        if (c == '\n') stored += '\r';
        stored += c;
    }
    return stored;
}

// Nothing is converted here: a bare line feed goes in as it stands.
void bulletin_write_stored(BulletinFile& bulletin, std::string_view stored) {
    if (bulletin.failed || !take_size(bulletin, stored.size())) return;
    try {
        append(bulletin, stored);
    } catch (const std::bad_alloc&) {
        out_of_memory(bulletin);
    }
}

// Without a failure this leaves the bulletin open and untouched, ready for the close.
std::optional<FileFailure> check_bulletin_written(BulletinFile& bulletin) {
    if (!bulletin.failed) return std::nullopt;
    return fail_write(bulletin, true, platform::error_text(bulletin.error));
}

std::optional<FileFailure> close_bulletin_file(BulletinFile& bulletin) { return close_bulletin_file_with(bulletin, {}); }

std::optional<FileFailure> close_bulletin_file_with(BulletinFile& bulletin, std::string_view stored) {
    platform::give_back_memory_block(bulletin.spare);
    // The extra bytes count against the same limit as the gathered ones; going past it sets the
    // flag tested next, before the file is touched.
    if (!stored.empty() && !bulletin.failed) take_size(bulletin, stored.size());
    if (bulletin.failed) return fail_write(bulletin, true, platform::error_text(bulletin.error));
    // The board may have put one of its files in the bulletin's place while
    // the reports were gathered: that file is then left alone.
    const BoardFiles& board = bulletin.board_files;
    if (platform::is_one_of(bulletin.fd, platform::identities_of(board.descriptors, board.paths))) {
        // Not removed even if this run made a file: the path now leads to the board's own.
        return fail_write(bulletin, false, "one of the board's own files took its place");
    }
    // A link planted on the way since the open: refused as the open would.
    if (auto link = platform::refused_link_on(bulletin.path)) return fail_write(bulletin, true, std::move(*link));
    // These are views, not copies: the pieces and the caller's bytes must stay in place until
    // replace_contents returns.
    std::vector<std::string_view> pieces;
    for (const BulletinPiece& piece : bulletin.pieces) pieces.push_back(piece.bytes());
    if (!stored.empty()) pieces.push_back(stored);
    const platform::ReplaceResult result = platform::replace_contents(bulletin.fd, pieces);
    if (!result.replaced) {
        std::string reason = platform::error_text(result.error);
        // The end of the range is exclusive, hence the 1 taken off: 100 and 200 are told as bytes
        // 100 to 199.
        if (!result.restored && result.lost_from < result.lost_to)
            reason += "; the old contents could not be put back: bytes " + std::to_string(result.lost_from) + " to " +
                      std::to_string(result.lost_to - 1) + " differ from them";
        return fail_write(bulletin, true, std::move(reason));
    }
    bulletin.pieces.clear();
    // The bytes are in: a complaint from the close changes nothing in the file.
    platform::close_checked(bulletin.fd);
    bulletin.fd = -1;
    return std::nullopt;
}

}  // namespace zental
