#include "platform/locked_file.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ending.h"
#include "platform/file_names.h"
#include "platform/file_kinds.h"
#include "platform/process.h"
#include "platform/replace_policy.h"

namespace zental::platform {

namespace {

// 0 when the whole-file write lock is ours, else the errno of the refusal.
int lock_whole_file(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // to the end of all offsets, so DOSBox-X's share byte is covered
#ifdef F_OFD_SETLK
    // An open-file-description lock belongs to this descriptor alone: no other
    // close in the process can drop it.
    lock.l_pid = 0;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
    if (errno != EINVAL) return errno;
    // EINVAL: a kernel without OFD locks; the classic lock is the next best.
    lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
#endif
    if (::fcntl(fd, F_SETLK, &lock) == 0) return 0;
    return errno;
}

LockedOpen refused(int fd, int error, OpenRefusal refusal, std::string detail = {}) {
    if (fd >= 0) ::close(fd);
    LockedOpen attempt;
    attempt.refusal = refusal;
    attempt.error = error;
    attempt.detail = std::move(detail);
    return attempt;
}

// Calls `step(done, left)` until all `size` bytes are through: again after
// an interruption, on from where a short transfer stopped. A step that moves
// nothing counts as an I/O error. 0 or the errno of the failure.
template <typename Step>
int transfer_all(std::size_t size, Step step) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = step(done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0 ? EIO : errno;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// ---- The path, walked folder by folder -------------------------------------

// Where a walk ended: the folder open as `folder` (O_PATH) and the last
// name in it, or why it stopped.
struct Reached {
    int folder = -1;
    std::string name;
    int error = 0;
    std::string detail;  // a link not followed
};

constexpr int most_links = 40;  // as the kernel's own walk

// A link is followed only when its owner is the user running zental or root:
// anyone else could point it at any file that user may write.
std::optional<std::string> distrust(const struct stat& link, const std::string& shown) {
    const uid_t me = ::geteuid();
    if (link.st_uid == me || link.st_uid == 0) return std::nullopt;
    return "the symbolic link " + shown + " belongs to user " + std::to_string(link.st_uid) +
           ", who is neither the user running zental (user " + std::to_string(me) + ") nor root: not followed";
}

std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    // "NAME/" names a folder: its last name is the folder's "." then, so that
    // no file is ever made or written by that name.
    if (!parts.empty() && path.back() == '/') parts.emplace_back(".");
    return parts;
}

int open_folder(int at, const char* name) {
    int fd;
    do {
        fd = ::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// A walk under way: the folder reached so far (as the message names it),
// the names still to take, last first, and the links followed.
struct Walk {
    int folder = -1;
    std::string shown;
    std::vector<std::string> todo;
    int links = 0;
};

// Takes the link `part` of the walk's folder: its text goes on the list of
// names. 0, or the errno of why not (with `detail` for a link not followed).
int follow_link(Walk& walk, const std::string& part, const struct stat& info, std::string& detail) {
    if (auto why = distrust(info, joined(walk.shown, part))) {
        detail = std::move(*why);
        return EACCES;
    }
    if (++walk.links > most_links) return ELOOP;
    char text[4096];
    const ssize_t length = ::readlinkat(walk.folder, part.c_str(), text, sizeof text);
    if (length < 0) return errno;
    if (static_cast<std::size_t>(length) >= sizeof text) return ENAMETOOLONG;
    const std::string_view target(text, static_cast<std::size_t>(length));
    std::vector<std::string> more = components(target);
    if (more.empty()) more.push_back(".");
    walk.todo.insert(walk.todo.end(), more.rbegin(), more.rend());
    if (!target.empty() && target.front() == '/') {
        ::close(walk.folder);
        walk.folder = open_folder(AT_FDCWD, "/");
        walk.shown = "/";
        if (walk.folder < 0) return errno;
    }
    return 0;
}

// Walks `path` down to its last name without letting the system follow any
// link: each link met is looked at (its owner) and its text walked in turn.
Reached walk(const std::string& path) {
    Walk walk;
    walk.todo = components(path);
    std::reverse(walk.todo.begin(), walk.todo.end());
    if (walk.todo.empty()) walk.todo.push_back(".");
    const bool absolute = !path.empty() && path.front() == '/';
    walk.shown = absolute ? "/" : current_directory();
    walk.folder = open_folder(AT_FDCWD, absolute ? "/" : ".");
    Reached reached;
    const auto stop = [&](int error, std::string detail = {}) {
        if (walk.folder >= 0) ::close(walk.folder);
        reached.error = error;
        reached.detail = std::move(detail);
        return reached;
    };
    if (walk.folder < 0) return stop(errno);
    while (!walk.todo.empty()) {
        const std::string part = std::move(walk.todo.back());
        walk.todo.pop_back();
        const bool last = walk.todo.empty();
        if (part == "." && !last) continue;
        struct stat info {};
        if (::fstatat(walk.folder, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (!last || errno != ENOENT) return stop(errno);
        } else if (S_ISLNK(info.st_mode)) {
            std::string detail;
            if (const int error = follow_link(walk, part, info, detail); error != 0) return stop(error, detail);
            continue;
        }
        if (last) {  // the file (or the name it is to be made by)
            reached.folder = walk.folder;
            reached.name = part;
            return reached;
        }
        const int next = open_folder(walk.folder, part.c_str());
        if (next < 0) {
            // Swapped for a link since the look: look again.
            if (errno != ELOOP || ++walk.links > most_links) return stop(errno);
            walk.todo.push_back(part);
            continue;
        }
        ::close(walk.folder);
        walk.folder = next;
        walk.shown = joined(walk.shown, part);
    }
    return stop(ENOENT);  // not reached: the last name returns above
}

// ---- Opening the bulletin -----------------------------------------------------

// The open file, or why not; `made` when this attempt created it.
struct Opened {
    int fd = -1;
    bool made = false;
    LockedOpen refusal;
};

constexpr int open_flags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;

int open_at(int folder, const std::string& name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(folder, name.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens (or makes) the regular file at the end of a walk. A name that turns
// into a link or appears meanwhile is walked again; `again` says so.
Opened open_reached(const Reached& reached, bool& again) {
    again = false;
    Opened opened;
    struct stat info {};
    if (::fstatat(reached.folder, reached.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(info.st_mode)) {
            again = true;
            return opened;
        }
        // A device, FIFO, socket or folder is never the bulletin: opening
        // some devices already does something, and none holds a bulletin.
        if (!S_ISREG(info.st_mode)) {
            opened.refusal = refused(-1, S_ISDIR(info.st_mode) ? EISDIR : EINVAL, OpenRefusal::other, kind_refusal(info));
            return opened;
        }
        opened.fd = open_at(reached.folder, reached.name, open_flags);
    } else if (errno == ENOENT) {
        opened.fd = open_at(reached.folder, reached.name, open_flags | O_CREAT | O_EXCL, 0666);
        opened.made = opened.fd >= 0;
    } else {
        opened.refusal = refused(-1, errno, classify_open_error(errno));
        return opened;
    }
    if (opened.fd < 0) {
        // ELOOP: a link since the look; EEXIST, ENOENT: made or taken away meanwhile.
        if (errno == ELOOP || errno == EEXIST || errno == ENOENT) {
            again = true;
            return opened;
        }
        opened.refusal = refused(-1, errno, classify_open_error(errno));
    }
    return opened;
}

// Opens the file at `path` by a walk; `folder` gets the folder it is in when
// this attempt made it (for removing it again), else -1.
Opened open_by_walk(const std::string& path, int& folder, std::string& name) {
    for (int attempts = 0;; ++attempts) {
        Reached reached = walk(path);
        if (reached.folder < 0) return Opened{-1, false, refused(-1, reached.error, classify_open_error(reached.error),
                                                                  std::move(reached.detail))};
        bool again = false;
        Opened opened = open_reached(reached, again);
        if (!again || attempts >= most_links) {
            if (opened.made) {
                folder = reached.folder;
                name = reached.name;
            } else {
                ::close(reached.folder);
            }
            if (again) opened.refusal = refused(-1, ELOOP, OpenRefusal::other);
            return opened;
        }
        ::close(reached.folder);
    }
}

// Removes the entry `name` of `folder` while it is still the open file.
void remove_made(int folder, const std::string& name, int fd) {
    struct stat named {};
    struct stat open_file {};
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open_file) == 0 &&
        named.st_dev == open_file.st_dev && named.st_ino == open_file.st_ino) {
        ::unlinkat(folder, name.c_str(), 0);
    }
}

// What the opened file must be before it is locked: a regular file, none of
// the board's, with a write bit. The refusal, or nothing.
std::optional<LockedOpen> check_opened(int fd, const std::vector<FileIdentity>& keep_out) {
    struct stat opened {};
    const int flags = ::fcntl(fd, F_GETFL);
    // O_NONBLOCK: a FIFO swapped in meanwhile must not hang the open; cleared now.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ::fstat(fd, &opened) != 0)
        return refused(-1, errno, OpenRefusal::other);
    if (!S_ISREG(opened.st_mode)) return refused(-1, EINVAL, OpenRefusal::other, kind_refusal(opened));
    const FileIdentity identity{opened.st_dev, opened.st_ino};
    if (std::find(keep_out.begin(), keep_out.end(), identity) != keep_out.end()) {
        LockedOpen attempt = refused(-1, EACCES, OpenRefusal::access_denied);
        attempt.board_file = true;
        return attempt;
    }
    // A file without any write bit is read-only on purpose, for root too (as
    // the read-only attribute was under DOS).
    if ((opened.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return refused(-1, EACCES, OpenRefusal::access_denied);
    return std::nullopt;
}

}  // namespace

// ---- The primitives of the replacement ------------------------------------------

namespace replacing {

namespace {
int fd_of(Target file) { return static_cast<int>(file.value); }
}  // namespace

int length_of(Target file, std::uint64_t& length) {
    struct stat info {};
    if (::fstat(fd_of(file), &info) != 0) return errno;
    if (!S_ISREG(info.st_mode)) return EINVAL;
    length = static_cast<std::uint64_t>(info.st_size);
    return 0;
}

int read_at(Target file, char* bytes, std::size_t size, std::uint64_t offset) {
    return transfer_all(size, [&](std::size_t done, std::size_t left) {
        return ::pread(fd_of(file), bytes + done, left, static_cast<off_t>(offset + done));
    });
}

int write_at(Target file, const char* bytes, std::size_t size, std::uint64_t offset) {
    return transfer_all(size, [&](std::size_t done, std::size_t left) {
        return ::pwrite(fd_of(file), bytes + done, left, static_cast<off_t>(offset + done));
    });
}

int cut_to(Target file, std::uint64_t length) {
    int result;
    do {
        result = ::ftruncate(fd_of(file), static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

int reserve(Target file, std::uint64_t, std::uint64_t new_size, bool& reserved) {
    reserved = false;
#ifdef FALLOC_FL_KEEP_SIZE
    if (new_size == 0) {
        reserved = true;
        return 0;
    }
    int result;
    do {
        result = ::fallocate(fd_of(file), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(new_size));
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        reserved = true;
        return 0;
    }
    // A filesystem that cannot reserve: the writing itself finds out.
    if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL || errno == ENODEV) return 0;
    return errno;
#else
    (void)file;
    (void)new_size;
    return 0;
#endif
}

int flush(Target file) {
    int synced;
    do {
        synced = ::fdatasync(fd_of(file));
    } while (synced != 0 && errno == EINTR);
    return synced == 0 || errno == EINVAL ? 0 : errno;
}

void touch(Target file) { ::futimens(fd_of(file), nullptr); }

}  // namespace replacing

namespace {
}  // namespace

OpenRefusal classify_open_error(int error) {
    switch (error) {
        case 0:
            return OpenRefusal::none;
        case ENOENT:
        case ENOTDIR:
            return OpenRefusal::not_found;
        case EMFILE:
        case ENFILE:
            return OpenRefusal::too_many_files;
        case EAGAIN:  // a lease or mandatory lock another process holds
            return OpenRefusal::locked;
        case EACCES:
        case EPERM:
        case EROFS:
        case ETXTBSY:
            return OpenRefusal::access_denied;
        default:
            return OpenRefusal::other;
    }
}

std::vector<FileIdentity> identities_of(const std::vector<int>& fds, const std::vector<std::string>& paths) {
    std::vector<FileIdentity> identities;
    struct stat info {};
    for (int fd : fds) {
        if (fd >= 0 && ::fstat(fd, &info) == 0) identities.push_back({info.st_dev, info.st_ino});
    }
    for (const std::string& path : paths) {
        if (!path.empty() && ::stat(path.c_str(), &info) == 0) identities.push_back({info.st_dev, info.st_ino});
    }
    return identities;
}

std::optional<FileIdentity> regular_file_identity(int fd) {
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

bool is_one_of(int fd, const std::vector<FileIdentity>& files) {
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) return false;
    return std::find(files.begin(), files.end(), FileIdentity{info.st_dev, info.st_ino}) != files.end();
}

namespace {

LockedOpen open_and_lock(const std::string& path, const std::vector<FileIdentity>& keep_out) {
    switch (name_fault(path)) {
        case NameFault::empty: return refused(-1, ENOENT, OpenRefusal::not_found);
        case NameFault::zero_byte: return refused(-1, EINVAL, OpenRefusal::other);
        case NameFault::none: break;
    }
    int folder = -1;
    std::string name;
    Opened opened = open_by_walk(path, folder, name);
    if (opened.fd < 0) return opened.refusal;
    const auto refuse_made = [&](LockedOpen refusal) {
        if (opened.made) remove_made(folder, name, opened.fd);
        if (folder >= 0) ::close(folder);
        ::close(opened.fd);
        return refusal;
    };
    if (auto refusal = check_opened(opened.fd, keep_out)) {
        // One of the board's files is theirs, even one this attempt made.
        if (refusal->board_file) opened.made = false;
        return refuse_made(std::move(*refusal));
    }
    if (const int error = lock_whole_file(opened.fd); error != 0) {
        // EACCES and EAGAIN both mean someone else holds a conflicting lock;
        // the file is theirs to use then, even one this attempt created.
        if (error == EACCES || error == EAGAIN) opened.made = false;
        return refuse_made(refused(-1, error, error == EACCES || error == EAGAIN ? OpenRefusal::locked : OpenRefusal::other));
    }
    if (opened.made) {
        struct stat info {};
        ::fstat(opened.fd, &info);
        note_created_file(folder, name, info.st_dev, info.st_ino);
    }
    LockedOpen held;
    held.fd = opened.fd;
    held.created = opened.made;
    return held;
}

}  // namespace

LockedOpen open_locked_for_writing(const std::string& path, const std::vector<FileIdentity>& keep_out) {
    // From the moment a new file exists until it is noted for removal, an
    // ending signal waits: it would leave the empty file behind.
    hold_ending_signals();
    LockedOpen attempt = open_and_lock(path, keep_out);
    release_ending_signals();
    return attempt;
}

ReplaceResult replace_contents(int fd, const std::vector<std::string_view>& pieces) {
    // A signal that comes meanwhile ends the run once the file is whole.
    hold_ending_signals();
    const ReplaceResult result = replacing::replace_whole({fd}, pieces);
    if (result.replaced) forget_created_file();
    release_ending_signals();
    return result;
}

void remove_if_same(const std::string& path, int fd) {
    struct stat open_file {};
    if (::fstat(fd, &open_file) != 0) return;
    if (remove_created_file(open_file.st_dev, open_file.st_ino)) return;
    struct stat named {};
    if (::stat(path.c_str(), &named) == 0 && named.st_dev == open_file.st_dev && named.st_ino == open_file.st_ino) {
        ::unlink(path.c_str());
    }
}

std::optional<std::string> refused_link_on(const std::string& path) {
    Reached reached = walk(path);
    if (reached.folder >= 0) ::close(reached.folder);
    if (reached.detail.empty()) return std::nullopt;
    return reached.detail;
}

bool close_checked(int fd, int* error) {
    if (fd < 0) return true;
    // Linux releases the descriptor even when close fails: never retry it.
    if (::close(fd) == 0 || errno == EINTR) return true;
    if (error != nullptr) *error = errno;
    return false;
}

}  // namespace zental::platform
