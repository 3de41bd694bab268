#pragma once
// The bulletin file: created or emptied, held under an exclusive lock while it
// is written, with a timed retry while another process holds it.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "platform/locked_file.h"
#include "run/settings.h"

namespace zental {

// Bytes gathered before one write system call.
inline constexpr std::size_t bulletin_buffer_size = 64 * 1024;

struct BulletinFile {
    int fd = -1;          // -1: in memory only (tests)
    std::string pending;  // bytes not yet written to fd, already CR LF
    bool failed = false;  // a write has failed
    int error = 0;        // and its errno
    // For the line on standard error: the path opened, and as written in the
    // configuration file.
    std::string path;
    std::string path_written;
};

// Opens `settings.bulletin_path` with its retries; every failure ends the run.
// A bulletin path that names one of `board_files` (the USERS file, which the
// board holds open, and the files the settings came from) is refused as
// access denied: the bulletin is never written over them.
BulletinFile open_bulletin_file(Console& console, const Settings& settings,
                                const std::vector<platform::FileIdentity>& board_files = {});

// A bulletin that collects its bytes in `pending` (for tests).
BulletinFile make_memory_bulletin();

// Appends text; each 0x0A is stored as 0x0D 0x0A. A file-backed bulletin
// writes its buffer out whenever it fills; a failure sets `failed` and the
// bytes after it are dropped.
void bulletin_write(BulletinFile& bulletin, std::string_view text);

// When a write has failed: shows "Could not write BULLETIN file." and ends
// the run. Returns otherwise.
void check_bulletin_written(Console& console, BulletinFile& bulletin);

// Writes what is pending and closes the file. On a failed write, flush or
// close shows "Could not write BULLETIN file." and ends the run.
void close_bulletin_file(Console& console, BulletinFile& bulletin);

}  // namespace zental
