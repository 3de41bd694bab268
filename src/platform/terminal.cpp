#include "platform/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/ioctl.h>
#include <unistd.h>

namespace zental::platform {
namespace {

constexpr int restore_signals[] = {SIGTERM, SIGHUP, SIGQUIT};
constexpr std::size_t restore_capacity = 255;

// Filled before the handlers go in and never changed while they are in, so
// the handler reads a stable buffer.
char restore_buffer[restore_capacity];
volatile std::sig_atomic_t restore_length = 0;

struct sigaction previous_actions[3];
bool handlers_installed = false;

sigset_t restore_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : restore_signals) sigaddset(&set, signal_number);
    return set;
}

void write_all(const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(STDOUT_FILENO, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the terminal has gone: nothing left to tell
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

extern "C" void restore_and_reraise(int signal_number) {
    const int saved_errno = errno;
    write_all(restore_buffer, static_cast<std::size_t>(restore_length));
    // Default action, then the same signal again: the process ends (or dumps
    // core, for SIGQUIT) just as it would have without us.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal_number);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signal_number);
    errno = saved_errno;
}

}  // namespace

bool stdout_is_capable_terminal() {
    if (::isatty(STDOUT_FILENO) != 1) return false;
    const char* term = std::getenv("TERM");
    return !(term != nullptr && std::strcmp(term, "dumb") == 0);
}

std::optional<TerminalSize> terminal_size() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return std::nullopt;
    if (size.ws_col == 0 || size.ws_row == 0) return std::nullopt;
    return TerminalSize{size.ws_col, size.ws_row};
}

void write_terminal(std::string_view bytes) {
    sigset_t held = restore_signal_set();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &held, &before);
    write_all(bytes.data(), bytes.size());
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

void install_restore_handlers(std::string_view restore_bytes) {
    remove_restore_handlers();
    const std::size_t length = restore_bytes.size() < restore_capacity ? restore_bytes.size() : restore_capacity;
    std::memcpy(restore_buffer, restore_bytes.data(), length);
    restore_length = static_cast<std::sig_atomic_t>(length);

    struct sigaction action {};
    action.sa_handler = restore_and_reraise;
    action.sa_mask = restore_signal_set();  // one restore at a time
    action.sa_flags = 0;
    for (std::size_t i = 0; i < std::size(restore_signals); ++i) {
        sigaction(restore_signals[i], nullptr, &previous_actions[i]);
        // nohup and the like: an ignored signal must stay harmless.
        if (previous_actions[i].sa_handler == SIG_IGN) continue;
        sigaction(restore_signals[i], &action, nullptr);
    }
    handlers_installed = true;
}

void remove_restore_handlers() {
    if (!handlers_installed) return;
    for (std::size_t i = 0; i < std::size(restore_signals); ++i) sigaction(restore_signals[i], &previous_actions[i], nullptr);
    handlers_installed = false;
}

long long coarse_milliseconds() {
    timespec now{};
#ifdef CLOCK_MONOTONIC_COARSE
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
#else
    clock_gettime(CLOCK_MONOTONIC, &now);
#endif
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace zental::platform
