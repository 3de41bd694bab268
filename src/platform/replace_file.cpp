#include "platform/replace_file.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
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

}  // namespace

std::string replacement_path(const std::string& path) { return path + ".new"; }

FileReplace replace_file(const std::string& path, const std::vector<std::span<const std::uint8_t>>& pieces) {
    FileReplace result;
    const std::string beside = replacement_path(path);
    const auto fail = [&](const char* step, int fd) {
        result.error = errno;
        result.step = step;
        if (fd >= 0) ::close(fd);
        ::unlink(beside.c_str());
        return result;
    };
    // One left by a run that was stopped; never a link planted in its place.
    if (::unlink(beside.c_str()) != 0 && errno != ENOENT) return fail("create", -1);
    const int fd = ::open(beside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        result.error = errno;
        result.step = "create";
        return result;
    }
    for (const auto& piece : pieces)
        if (!write_all(fd, piece)) return fail("write", fd);
    std::int64_t started = microseconds_now();
    if (::fsync(fd) != 0) return fail("sync", fd);
    result.sync_microseconds += microseconds_now() - started;
    if (::close(fd) != 0) return fail("write", -1);
    if (::rename(beside.c_str(), path.c_str()) != 0) return fail("rename", -1);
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
