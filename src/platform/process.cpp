/*
 * Serves the process-wide needs through POSIX calls, keeping no variables between them: what lasts
 * is the state of the process itself, its descriptors and signal dispositions. Descriptors are
 * therefore to be filled before other files are opened, and signals ignored before the first
 * write. Both output functions share one loop, which a closed pipe then reaches as a plain write
 * error, and which drops the remaining bytes silently.
 */
#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace zental::platform {

bool fill_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is the closed one.
        const int opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
        // Going upwards, every descriptor below fd is open by now, so another number means that
        // open failed (-1) or the slot was taken meanwhile.
        if (opened != fd) {
            if (opened >= 0) ::close(opened);
            return false;
        }
    }
    return true;
}

void ignore_interrupt() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

void ignore_write_signals() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
    sigaction(SIGXFSZ, &action, nullptr);
}

namespace {

void write_all_to(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // nowhere left to report it
        }
        // A pipe may take only part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void write_stdout(std::string_view bytes) { write_all_to(STDOUT_FILENO, bytes); }
void write_stderr(std::string_view bytes) { write_all_to(STDERR_FILENO, bytes); }

std::optional<std::string> environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::uint64_t physical_memory_bytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

std::string current_directory() {
    std::string buffer(256, '\0');
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            // The path ends at its terminator; the zeros after it are cut off.
            buffer.resize(std::char_traits<char>::length(buffer.c_str()));
            return buffer;
        }
        // ERANGE means the buffer was too short: 256 bytes, then 512, and so on.
        if (errno != ERANGE) return ".";
        buffer.resize(buffer.size() * 2);
    }
}

std::int64_t wall_clock_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

LocalTime local_time(std::int64_t seconds) {
    const auto moment = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (localtime_r(&moment, &local) == nullptr) return {};
    // tm_year counts from 1900 and tm_mon from 0; an offset of 7200 seconds becomes 120 minutes.
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
            static_cast<int>(local.tm_gmtoff / 60)};
}

void sleep_milliseconds(int milliseconds) {
    timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    // An interrupted nanosleep leaves the unslept time in `left`, so the next turn waits only for
    // that.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace zental::platform
