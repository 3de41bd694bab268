#include "platform/replace_file.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zental::platform {

namespace {

std::int64_t microseconds_now() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The file beside to write into: with a spare, the one kept from the last
// replacement when it is a plain file of this user's and no other name's
// (never a link, a device or a pipe planted in its place), else a new one.
int open_beside(const std::string& beside, SpareFile spare) {
    if (spare == SpareFile::kept) {
        const int fd = ::open(beside.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            struct stat status {};
            if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1 &&
                status.st_uid == ::geteuid() && ::fcntl(fd, F_SETFL, 0) == 0)
                return fd;
            ::close(fd);
        }
    }
    // One left by a run that was stopped; never a link planted in its place.
    if (::unlink(beside.c_str()) != 0 && errno != ENOENT) return -1;
    return ::open(beside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

// Puts `beside` in the place of `path`: swapped with it when a spare is
// kept and the system can, else renamed over it.
bool put_in_place(const std::string& beside, const std::string& path, SpareFile spare) {
#ifdef RENAME_EXCHANGE
    if (spare == SpareFile::kept) {
        if (::renameat2(AT_FDCWD, beside.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) return true;
        // No old file yet, or a file system that cannot swap: renamed.
        if (errno != ENOENT && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    }
#else
    (void)spare;
#endif
    return ::rename(beside.c_str(), path.c_str()) == 0;
}

}  // namespace

std::string replacement_path(const std::string& path) { return path + ".new"; }

FileReplace replace_file(const std::string& path, const std::vector<std::span<const std::uint8_t>>& pieces,
                         SpareFile spare) {
    FileReplace result;
    const std::string beside = replacement_path(path);
    const auto fail = [&](const char* step, int fd) {
        result.error = errno;
        result.step = step;
        if (fd >= 0) ::close(fd);
        ::unlink(beside.c_str());
        return result;
    };
    const int fd = open_beside(beside, spare);
    if (fd < 0) {
        result.error = errno;
        result.step = "create";
        return result;
    }
    off_t length = 0;
    for (const auto& piece : pieces) {
        if (!write_all(fd, piece)) return fail("write", fd);
        length += static_cast<off_t>(piece.size());
    }
    // A spare kept may have been longer.
    if (::ftruncate(fd, length) != 0) return fail("write", fd);
    std::int64_t started = microseconds_now();
    if (::fsync(fd) != 0) return fail("sync", fd);
    result.sync_microseconds += microseconds_now() - started;
    if (::close(fd) != 0) return fail("write", -1);
    if (!put_in_place(beside, path, spare)) return fail("rename", -1);
    // The rename itself lasts only once the folder is on the disk.
    started = microseconds_now();
    const int folder = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        const bool synced = ::fsync(folder) == 0;
        const int error = errno;
        ::close(folder);
        if (!synced) {
            result.error = error;
            result.step = "sync";
            return result;
        }
    }
    result.sync_microseconds += microseconds_now() - started;
    result.replaced = true;
    return result;
}

bool rename_over(const std::string& path, const std::string& new_path, int* error) {
    if (::rename(path.c_str(), new_path.c_str()) == 0) return true;
    if (error != nullptr) *error = errno;
    return false;
}

}  // namespace zental::platform
