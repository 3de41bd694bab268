/*
 * Opens regular files, reads them and answers questions about paths through POSIX calls. Callers
 * get plain int descriptors, own them and give them back to close_file. open_read_only judges a
 * file twice, by its path and then by the open descriptor, and what it returns is back in blocking
 * mode. Reading and measuring report failure as -1 without any words; only open_read_only gives a
 * reason. No state is kept between calls.
 */
#include "platform/files.h"

#include "platform/file_names.h"

#include "platform/file_kinds.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zental::platform {

// Why a path that is not a regular file is refused, in the words of its kind.
std::string kind_refusal(const struct stat& info) {
    // The order of the tests is free, as a mode holds just one file type. Rule out a regular file
    // before calling: it would fall through to the last line.
    if (S_ISDIR(info.st_mode)) return error_text(EISDIR);
    if (S_ISFIFO(info.st_mode)) return "is a FIFO, not a file";
    if (S_ISSOCK(info.st_mode)) return "is a socket, not a file";
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "is a device, not a file";
    return "is not a regular file";
}

std::optional<int> open_read_only(const std::string& path, std::string* reason) {
    const auto refuse = [&](std::string why) -> std::optional<int> {
        if (reason != nullptr) *reason = std::move(why);
        return std::nullopt;
    };
    // This comes before c_str(): a path with a zero byte inside would reach the system cut short
    // and could name another file.
    if (const NameFault fault = name_fault(path); fault != NameFault::none) return refuse(name_fault_text(fault));
    // Only a regular file is read: a device such as /dev/zero never ends, a
    // FIFO may never start, and opening some devices already does something.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return refuse(error_text(errno));
    if (!S_ISREG(info.st_mode)) return refuse(kind_refusal(info));
    int fd;
    // O_NONBLOCK so that a FIFO swapped in meanwhile cannot hang the open.
    do {
        // O_CLOEXEC keeps the descriptor out of programs started later, and O_NOCTTY keeps a
        // terminal from becoming the controlling one.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return refuse(error_text(errno));
    std::string why;
    // The name may lead elsewhere since the stat above, so the descriptor itself is asked; what it
    // says is final.
    if (::fstat(fd, &info) != 0) why = error_text(errno);
    else if (!S_ISREG(info.st_mode)) why = kind_refusal(info);
    if (why.empty()) {
        // F_SETFL replaces the status flags as a whole, so they are read first and only O_NONBLOCK
        // is taken out.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) why = error_text(errno);
    }
    if (!why.empty()) {
        ::close(fd);
        return refuse(std::move(why));
    }
    return fd;
}

std::string error_text(int error) {
    // strerror_r in its GNU or its POSIX form, whichever the library gives.
    char buffer[256] = {};
    // The lambda is generic so that the branch for the other return type is discarded. The GNU
    // form returns a pointer that need not be `buffer`; the POSIX form returns 0 once `buffer` is
    // filled.
    const auto text = [&](auto result) -> std::string {
        if constexpr (std::is_same_v<decltype(result), char*>) return result;
        else return result == 0 ? buffer : "error " + std::to_string(error);
    };
    return text(::strerror_r(error, buffer, sizeof buffer));
}

std::int64_t read_at(int fd, void* buffer, std::size_t size, std::int64_t offset) {
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        // pread leaves the descriptor's own position alone. With size 100 at offset 1000, a first
        // read of 60 bytes is followed by one for 40 at offset 1060.
        ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (n < 0) {
            if (errno == EINTR) continue;
            // Bytes already read win over the error: the caller gets a short count, and -1 only
            // when nothing was read.
            return done > 0 ? static_cast<std::int64_t>(done) : -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

std::int64_t read_some(int fd, void* buffer, std::size_t size) {
    for (;;) {
        // One successful read is enough, so the count may be below `size` before the end. Unlike
        // read_at, this moves the descriptor's position.
        ssize_t n = ::read(fd, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

std::int64_t file_length(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return -1;
    return static_cast<std::int64_t>(info.st_size);
}

void close_file(int fd) {
    if (fd >= 0) ::close(fd);
}

void advise_sequential(int fd) {
#ifdef POSIX_FADV_SEQUENTIAL
    // A length of 0 means up to the end of the file.
    if (fd >= 0) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#else
    (void)fd;
#endif
}

bool entry_exists(const std::string& path) {
    struct stat info {};
    // stat follows links, so a link to nowhere counts as missing, as does a path that cannot be
    // searched.
    return ::stat(path.c_str(), &info) == 0;
}

bool is_directory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<std::string> resolved_path(const std::string& path) {
    std::string at = path;
    // Each turn follows at most one link to nowhere; the limit ends the loop even if links keep
    // changing.
    for (int links = 0; links < 40; ++links) {
        if (at.empty()) return std::nullopt;
        if (char* real = ::realpath(at.c_str(), nullptr)) {
            std::string result = real;
            std::free(real);
            return result;
        }
        if (errno != ENOENT) return std::nullopt;
        // Missing at the end: the folder resolved, and the last name, or
        // where a link to nowhere points.
        const std::size_t slash = at.find_last_of('/');
        // "new.txt" splits into "." and "new.txt", "/new.txt" into "/" and "new.txt", "a/new.txt"
        // into "a" and "new.txt".
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : at.substr(0, slash);
        const std::string name = slash == std::string::npos ? at : at.substr(slash + 1);
        char* real_folder = ::realpath(folder.c_str(), nullptr);
        if (real_folder == nullptr) return std::nullopt;
        const std::string base = real_folder;
        std::free(real_folder);
        char target[4096];
        const ssize_t length = ::readlink(at.c_str(), target, sizeof target - 1);
        // No link can be read here, so this is the place where the file would be made. The test
        // for "/" avoids a result like "//name".
        if (length < 0) return base == "/" ? "/" + name : base + "/" + name;
        const std::string text(target, static_cast<std::size_t>(length));
        // A relative target counts from the folder holding the link: "../c" read in "/a/b" gives
        // "/a/b/../c", which the next turn resolves.
        at = text.front() == '/' ? text : base + "/" + text;
    }
    return std::nullopt;
}

std::vector<std::string> directory_entries(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.empty() ? "." : path.c_str());
    if (dir == nullptr) return names;
    // A read error ends the loop just as the end does, so the names found so far are returned, in
    // no set order.
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(dir);
    return names;
}

// A backslash is an ordinary character in a POSIX name, so replacing it would name another file.
std::string generic_path(std::string path) { return path; }

std::string display_path(std::string path) { return path; }

bool is_absolute_path(std::string_view path) { return !path.empty() && path.front() == '/'; }

char path_list_separator() { return ':'; }

bool dos_paths_are_native() { return false; }

}  // namespace zental::platform
