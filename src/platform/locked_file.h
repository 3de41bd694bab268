#pragma once
// Writing a file that another process may be holding: opened without
// truncation and locked exclusively without waiting; its contents are
// replaced in place, whole, once the new ones are ready. Plain descriptors
// behind small functions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zental::platform {

// Why an attempt to open a file for writing was refused.
enum class OpenRefusal {
    none,            // opened and locked
    not_found,       // a directory on the path does not exist
    too_many_files,  // the process's or the system's limit of open files
    locked,          // another process holds a lock on it: worth another try
    access_denied,   // may not be written: no permission, no write bit in its
                     // mode (root too), a read-only filesystem, a board file
    other,           // anything else (a directory in its place, no locks here)
};

struct LockedOpen {
    int fd = -1;
    OpenRefusal refusal = OpenRefusal::none;
    int error = 0;         // errno of the refused step
    bool created = false;  // the file did not exist before this attempt
    bool board_file = false;  // refused because it is one of `keep_out`
    // When set, the reason for the line on standard error in place of the
    // system's words: what stands at the path, or the link not followed.
    std::string detail;
};

// Which file a path or descriptor names, whatever name it is reached by.
struct FileIdentity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    // False where the system tells the file but not its volume (Wine, for
    // standard handles it was given by the host): the file then matches any
    // file of the same number, a refusal to spare rather than a board file
    // written into.
    bool device_known = true;
    friend bool operator==(const FileIdentity& a, const FileIdentity& b) {
        return a.inode == b.inode && (a.device == b.device || !a.device_known || !b.device_known);
    }
};

// The identities, taken now, of the open descriptors and of the files the
// paths name (links followed); those that cannot be told are left out.
std::vector<FileIdentity> identities_of(const std::vector<int>& fds, const std::vector<std::string>& paths);

// The identity of what `fd` is open on, when that is a regular file.
std::optional<FileIdentity> regular_file_identity(int fd);

// True when `fd` is open on one of `files`.
bool is_one_of(int fd, const std::vector<FileIdentity>& files);

// The class of an errno met while opening the file (on Windows, of the
// code GetLastError gave).
OpenRefusal classify_open_error(int error);

// Opens `path` for reading and writing (created with 0666 less the umask when
// missing) and takes an exclusive write lock on the whole file without
// waiting. Nothing in the file is changed. Only a regular file is taken: a
// directory, device, FIFO or socket in its place (links followed) is refused
// as `other` with `detail` naming it. A symbolic link on the way, in the
// folders or at the file itself, is followed only when it belongs to the
// user running zental or to root; any other is refused as access denied,
// `detail` naming the link and its owner. The path is walked folder by folder
// without following links on its own, so no one can swap one in meanwhile.
// A file among `keep_out` (the board's own files) or one whose mode has no
// write bit is refused as access denied before it is locked. A file this
// attempt created and then refused is removed again; one it created and
// kept is removed by any end of the run that comes before replace_contents
// has filled it.
LockedOpen open_locked_for_writing(const std::string& path, const std::vector<FileIdentity>& keep_out = {});

struct ReplaceResult {
    bool replaced = false;  // the file holds the new bytes, and nothing else
    bool restored = false;  // when not replaced: it holds its old bytes again (read back)
    int error = 0;          // errno of the step that failed
    // When neither: the bytes from `lost_from` up to `lost_to` differ from the old ones.
    std::uint64_t lost_from = 0;
    std::uint64_t lost_to = 0;
};

// Replaces the contents of the regular file open and locked as `fd` by the
// pieces, in place: the same file (inode, owner, mode, links) with its old
// bytes overwritten and cut to the new length, whole or not at all (when a
// step fails the old bytes are put back). Every signal that ends the run
// waits until it is done, so none leaves a mix.
ReplaceResult replace_contents(int fd, const std::vector<std::string_view>& pieces);

// Removes `path` when it still names the file open as `fd` (a file this run
// created and must not leave behind).
void remove_if_same(const std::string& path, int fd);

// When a symbolic link on `path` would now be refused (as by
// open_locked_for_writing), the reason; else nothing. For a last look
// before the commit.
std::optional<std::string> refused_link_on(const std::string& path);

// Closes the descriptor (which also drops the lock). False when the close
// reports a failure, with its errno in `error` when given.
bool close_checked(int fd, int* error = nullptr);

}  // namespace zental::platform
