#include "platform/keyboard.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <cstddef>
#include <termios.h>
#include <unistd.h>

#include "platform/ending.h"

namespace zental::platform {
namespace {

termios saved_settings{};
char signal_bytes[64];
std::size_t signal_length = 0;

// Async-signal-safe: called by the ending-signal handler before the signal
// ends the process.
void restore_settings() {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
    if (::write(STDOUT_FILENO, signal_bytes, signal_length) < 0) {
        // the terminal has gone: nothing left to tidy
    }
}

PauseKey read_keys() {
    while (true) {
        char key = 0;
        const ssize_t n = ::read(STDIN_FILENO, &key, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return PauseKey::stop;
        if (key == '\n' || key == '\r') return PauseKey::go_on;
        if (key == 'q' || key == 'Q' || key == '\x03' || key == '\x04') return PauseKey::stop;
    }
}

}  // namespace

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

PauseKey wait_for_enter_or_q(std::string_view on_signal) {
    if (tcgetattr(STDIN_FILENO, &saved_settings) != 0) return read_keys();
    signal_length = std::min(on_signal.size(), sizeof signal_bytes - 1);
    std::memcpy(signal_bytes, on_signal.data(), signal_length);
    // Any signal that ends the process puts the settings back first, not
    // only the usual few: a kill -INT from another window comes too.
    watch_ending_signals();
    set_terminal_restore(restore_settings);
    termios keys = saved_settings;
    // Ctrl-C arrives as a key, so the settings can always be put back.
    keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &keys);
    const PauseKey key = read_keys();
    set_terminal_restore(nullptr);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
    return key;
}

}  // namespace zental::platform
