#pragma once
// Replacing a file of our own whole: the new bytes go to a file beside it,
// which is synced and then renamed over the old one, and the folder synced,
// so that a run stopped at any moment (a power cut included) leaves the old
// file or the new one, never a mix.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zental::platform {

struct FileReplace {
    bool replaced = false;
    int error = 0;              // errno of the step that failed
    const char* step = "";      // which: "create", "write", "sync", "rename"
    std::int64_t sync_microseconds = 0;  // spent waiting for the disk
};

// The file the new bytes are written to first: `path` + ".new".
std::string replacement_path(const std::string& path);

enum class SpareFile {
    none,  // the file beside is made afresh, and gone once renamed
    // The file beside is kept for the next replacement: the old contents are
    // swapped into it, where the system can swap two files at once, and the
    // next replacement writes over them. A large file replaced each day then
    // costs no freeing of the old one's pages and blocks (40 MB: 17 to 34 ms)
    // nor the allocation of new ones.
    kept,
};

// Writes `pieces` one after the other as the new contents of `path`, created
// when missing. On a failure the old file stays as it was and the file
// beside it is removed.
FileReplace replace_file(const std::string& path, const std::vector<std::span<const std::uint8_t>>& pieces,
                         SpareFile spare = SpareFile::none);

// Renames `path` to `new_path`, replacing a file of that name; false with
// the errno in `error` when it cannot.
bool rename_over(const std::string& path, const std::string& new_path, int* error = nullptr);

}  // namespace zental::platform
