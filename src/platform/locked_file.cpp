#include "platform/locked_file.h"

#include <cerrno>
#include <fcntl.h>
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
    return LockedOpen{-1, refusal, error};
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
        case EACCES:
        case EAGAIN:  // a lock conflict
        case EPERM:
        case EROFS:
        case ETXTBSY:
        case EISDIR:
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

LockedOpen open_locked_for_writing(const std::string& path, const std::vector<FileIdentity>& keep_out) {
    int fd;
    // O_NONBLOCK: a FIFO without a reader must not hang the run; cleared below.
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        return refused(-1, error, classify_open_error(error));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        return refused(fd, error, OpenRefusal::other);
    }

    if (!keep_out.empty()) {
        struct stat opened {};
        if (::fstat(fd, &opened) != 0) {
            const int error = errno;
            return refused(fd, error, OpenRefusal::other);
        }
        const FileIdentity identity{opened.st_dev, opened.st_ino};
        for (const FileIdentity& kept : keep_out) {
            if (kept == identity) return refused(fd, EACCES, OpenRefusal::access_denied);
        }
    }

    if (const int error = lock_whole_file(fd); error != 0) {
        // EACCES and EAGAIN both mean someone else holds a conflicting lock.
        const bool held = error == EACCES || error == EAGAIN;
        LockedOpen attempt = refused(fd, error, held ? OpenRefusal::access_denied : OpenRefusal::other);
        attempt.held = held;
        return attempt;
    }

    // Only a regular file has contents to empty; a device or FIFO is written as it is.
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        return refused(fd, error, OpenRefusal::other);
    }
    if (S_ISREG(info.st_mode)) {
        int result;
        do {
            result = ::ftruncate(fd, 0);
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            const int error = errno;
            return refused(fd, error, classify_open_error(error));
        }
    }
    return LockedOpen{fd, OpenRefusal::none, 0};
}

bool write_all(int fd, std::string_view bytes, int* error) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (error != nullptr) *error = errno;
            return false;
        }
        if (n == 0) {
            if (error != nullptr) *error = EIO;
            return false;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

bool close_checked(int fd, int* error) {
    if (fd < 0) return true;
    // Linux releases the descriptor even when close fails: never retry it.
    if (::close(fd) == 0 || errno == EINTR) return true;
    if (error != nullptr) *error = errno;
    return false;
}

}  // namespace zental::platform
