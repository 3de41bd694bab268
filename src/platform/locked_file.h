#pragma once
// Writing a file that another process may be holding: opened without
// truncation, locked exclusively without waiting, emptied only once the lock
// is ours. Plain descriptors behind small functions.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zental::platform {

// Why an attempt to open a file for writing was refused.
enum class OpenRefusal {
    none,            // opened and locked
    not_found,       // a directory on the path does not exist
    too_many_files,  // the process's or the system's limit of open files
    access_denied,   // not writable here, or another process holds the file
    other,           // anything else
};

struct LockedOpen {
    int fd = -1;
    OpenRefusal refusal = OpenRefusal::none;
    int error = 0;      // errno of the refused step
    bool held = false;  // refused because another process holds a lock on the file
};

// Which file a path or descriptor names, whatever name it is reached by.
struct FileIdentity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

std::vector<FileIdentity> identities_of(const std::vector<int>& fds, const std::vector<std::string>& paths);

// The class of an errno met while opening, locking or emptying the file.
OpenRefusal classify_open_error(int error);

// Opens `path` write-only (created with 0666 less the umask when missing,
// never truncated by the open), takes an exclusive write lock on the whole
// file without waiting, and only then empties it. A refused attempt closes
// what it opened and leaves an existing file's contents as they were. A file
// among `keep_out` (the board's own files) is refused as access denied before
// anything is changed, whatever name it goes by.
LockedOpen open_locked_for_writing(const std::string& path, const std::vector<FileIdentity>& keep_out = {});

// Writes all the bytes, going on after interruptions and short writes.
// False when a write fails; its errno then goes to `error` when given.
bool write_all(int fd, std::string_view bytes, int* error = nullptr);

// Closes the descriptor (which also drops the lock). False when the close
// reports a failure, with its errno in `error` when given.
bool close_checked(int fd, int* error = nullptr);

}  // namespace zental::platform
