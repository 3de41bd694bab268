#include "platform/locked_file.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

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

LockedOpen refused(int fd, int error, OpenRefusal refusal) {
    if (fd >= 0) ::close(fd);
    return LockedOpen{-1, refusal, error, false};
}

int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Calls `step(done, left)` until all `size` bytes are through: again after
// an interruption, on from where a short transfer stopped. A step that moves
// nothing counts as an I/O error.
template <typename Step>
bool transfer_all(std::size_t size, Step step) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = step(done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes all of `bytes` at `offset`; adds what went in to `written`.
bool write_all_at(int fd, const char* bytes, std::size_t size, off_t offset, std::uint64_t& written) {
    return transfer_all(size, [&](std::size_t done, std::size_t left) {
        const ssize_t n = ::pwrite(fd, bytes + done, left, offset + static_cast<off_t>(done));
        if (n > 0) written += static_cast<std::uint64_t>(n);
        return n;
    });
}

bool write_all(int fd, std::string_view bytes) {
    return transfer_all(bytes.size(),
                        [&](std::size_t done, std::size_t left) { return ::write(fd, bytes.data() + done, left); });
}

// Reads exactly `size` bytes at `offset`; a file shorter than that is an I/O error.
bool read_all_at(int fd, char* bytes, std::size_t size, off_t offset) {
    return transfer_all(size, [&](std::size_t done, std::size_t left) {
        return ::pread(fd, bytes + done, left, offset + static_cast<off_t>(done));
    });
}

int truncate_to(int fd, off_t length) {
    int result;
    do {
        result = ::ftruncate(fd, length);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

// Space for `size` bytes from the start, without changing the length: a
// full disk or quota then fails here, before any old byte is touched.
// `reserved` tells whether the filesystem could promise the space.
int reserve_space(int fd, std::uint64_t size, bool& reserved) {
    reserved = false;
#ifdef FALLOC_FL_KEEP_SIZE
    if (size == 0) {
        reserved = true;
        return 0;
    }
    int result;
    do {
        result = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        reserved = true;
        return 0;
    }
    // A filesystem that cannot reserve: the writing itself finds out.
    if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL || errno == ENODEV) return 0;
    return errno;
#else
    (void)fd;
    (void)size;
    return 0;
#endif
}

// Old bytes that new ones went over, kept until the whole bulletin is in:
// stretches of the file, their bytes one after the other.
struct SavedBytes {
    std::vector<std::pair<off_t, std::size_t>> stretches;
    std::string bytes;
};

// The old bytes back where new ones went, and the old length.
bool put_back(int fd, const SavedBytes& saved, off_t old_size) {
    bool written = true;
    std::size_t at = 0;
    for (const auto& [offset, size] : saved.stretches) {
        std::uint64_t ignored = 0;
        written = write_all_at(fd, saved.bytes.data() + at, size, offset, ignored) && written;
        at += size;
    }
    return truncate_to(fd, old_size) == 0 && written;
}

// The old bytes are compared with the new a stretch of this size at a time:
// a stretch that holds the same bytes already is neither kept nor written.
constexpr std::size_t compare_stretch = 16384;

ReplaceResult replace_held(int fd, const std::vector<std::string_view>& pieces) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return {false, true, errno};
    if (!S_ISREG(info.st_mode)) {
        for (const std::string_view piece : pieces) {
            if (!write_all(fd, piece)) return {false, false, errno};
        }
        return {true, false, 0};
    }

    std::uint64_t total = 0;
    for (const std::string_view piece : pieces) total += piece.size();
    const off_t old_size = info.st_size;
    bool reserved = false;
    if (const int error = reserve_space(fd, total, reserved); error != 0) return {false, true, error};

    // Only the old bytes that the new ones overwrite and that differ from
    // them need keeping: a stretch that already holds the new bytes is left
    // as it is (a board whose users changed little changes few of them).
    // Those past the new end stay where they are until the very last step.
    const std::uint64_t kept_end = std::min<std::uint64_t>(static_cast<std::uint64_t>(old_size), total);
    SavedBytes saved;
    char old_bytes[compare_stretch];
    std::uint64_t at = 0;
    const auto write_new = [&](const char* bytes, std::size_t size) {
        std::uint64_t ignored = 0;
        return write_all_at(fd, bytes, size, static_cast<off_t>(at), ignored);
    };
    for (const std::string_view piece : pieces) {
        std::size_t done = 0;
        while (done < piece.size()) {
            const char* bytes = piece.data() + done;
            if (at >= kept_end) {
                // Past the old end: nothing there to keep.
                if (!write_new(bytes, piece.size() - done)) {
                    const int error = errno;
                    return {false, put_back(fd, saved, old_size), error};
                }
                at += piece.size() - done;
                break;
            }
            const auto size = static_cast<std::size_t>(
                std::min<std::uint64_t>({compare_stretch, piece.size() - done, kept_end - at}));
            if (!read_all_at(fd, old_bytes, size, static_cast<off_t>(at))) {
                const int error = errno;
                return {false, put_back(fd, saved, old_size), error};
            }
            if (std::memcmp(old_bytes, bytes, size) != 0) {
                try {
                    // Room for all there is to keep at once: only what is
                    // kept is ever touched.
                    if (saved.bytes.empty()) saved.bytes.reserve(static_cast<std::size_t>(kept_end - at));
                    saved.bytes.append(old_bytes, size);
                    saved.stretches.emplace_back(static_cast<off_t>(at), size);
                } catch (const std::bad_alloc&) {
                    return {false, put_back(fd, saved, old_size), ENOMEM};
                }
                if (!write_new(bytes, size)) {
                    const int error = errno;
                    return {false, put_back(fd, saved, old_size), error};
                }
            }
            at += size;
            done += size;
        }
    }
    // Where the space could not be promised (network filesystems), a write
    // may fail only when it reaches the server: sync before the old tail
    // goes, while every failure can still be undone. Where it was promised,
    // the bytes are in the page cache with room on disk, and a sync would
    // only cost the run a disk flush (a hundred milliseconds on a busy disk).
    if (!reserved) {
        int synced;
        do {
            synced = ::fdatasync(fd);
        } while (synced != 0 && errno == EINTR);
        if (synced != 0 && errno != EINVAL) {
            const int error = errno;
            return {false, put_back(fd, saved, old_size), error};
        }
    }
    if (static_cast<std::uint64_t>(old_size) > total) {
        if (const int error = truncate_to(fd, static_cast<off_t>(total)); error != 0) {
            return {false, put_back(fd, saved, old_size), error};
        }
    }
    // Dated now even where no byte changed: the bulletin's date tells the
    // board and the sysop when it was last written.
    ::futimens(fd, nullptr);
    return {true, false, 0};
}

sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGQUIT);
    return set;
}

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

LockedOpen open_locked_for_writing(const std::string& path, const std::vector<FileIdentity>& keep_out) {
    // The system reads a name only up to a zero byte: "BLT1\0x" would open BLT1.
    if (path.find('\0') != std::string::npos) return LockedOpen{-1, OpenRefusal::other, EINVAL};
    // O_NONBLOCK: a FIFO without a reader must not hang the run; cleared below.
    constexpr int common = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = -1;
    bool created = false;
    for (;;) {
        struct stat existing {};
        if (::stat(path.c_str(), &existing) == 0) {
            // Read and write, so that the old contents can be kept; a FIFO
            // opened so would be its own reader, so devices are write-only.
            fd = open_retrying(path.c_str(), (S_ISREG(existing.st_mode) ? O_RDWR : O_WRONLY) | common);
            if (fd >= 0 || errno != ENOENT) break;
        }
        fd = open_retrying(path.c_str(), O_RDWR | O_CREAT | O_EXCL | common, 0666);
        if (fd >= 0) {
            created = true;
            break;
        }
        if (errno != EEXIST) break;
        // EEXIST: made by someone else meanwhile (look again), or a link to
        // nowhere, whose target is then made as any open would make it.
        struct stat link {};
        if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            fd = open_retrying(path.c_str(), O_RDWR | O_CREAT | common, 0666);
            break;
        }
    }
    if (fd < 0) {
        const int error = errno;
        return refused(-1, error, classify_open_error(error));
    }
    auto refuse_made = [&](int error, OpenRefusal refusal) {
        if (created) remove_if_same(path, fd);
        return refused(fd, error, refusal);
    };

    struct stat opened {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ::fstat(fd, &opened) != 0) {
        return refuse_made(errno, OpenRefusal::other);
    }
    if (S_ISDIR(opened.st_mode)) return refuse_made(EISDIR, OpenRefusal::other);
    const FileIdentity identity{opened.st_dev, opened.st_ino};
    if (std::find(keep_out.begin(), keep_out.end(), identity) != keep_out.end()) {
        LockedOpen attempt = refused(fd, EACCES, OpenRefusal::access_denied);
        attempt.board_file = true;
        return attempt;
    }
    // A file without any write bit is read-only on purpose, for root too (as
    // the read-only attribute was under DOS).
    if ((opened.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return refuse_made(EACCES, OpenRefusal::access_denied);

    if (const int error = lock_whole_file(fd); error != 0) {
        // EACCES and EAGAIN both mean someone else holds a conflicting lock;
        // the file is theirs to use then, even one this attempt created.
        if (error == EACCES || error == EAGAIN) return refused(fd, error, OpenRefusal::locked);
        return refuse_made(error, OpenRefusal::other);
    }
    return LockedOpen{fd, OpenRefusal::none, 0, created};
}

ReplaceResult replace_contents(int fd, const std::vector<std::string_view>& pieces) {
    const sigset_t held = ending_signals();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &held, &before);
    const ReplaceResult result = replace_held(fd, pieces);
    // A signal that came meanwhile is delivered here, with the file whole.
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return result;
}

void remove_if_same(const std::string& path, int fd) {
    struct stat named {};
    struct stat open_file {};
    if (::stat(path.c_str(), &named) == 0 && ::fstat(fd, &open_file) == 0 && named.st_dev == open_file.st_dev &&
        named.st_ino == open_file.st_ino) {
        ::unlink(path.c_str());
    }
}

bool close_checked(int fd, int* error) {
    if (fd < 0) return true;
    // Linux releases the descriptor even when close fails: never retry it.
    if (::close(fd) == 0 || errno == EINTR) return true;
    if (error != nullptr) *error = errno;
    return false;
}

}  // namespace zental::platform
