#include "platform/keyboard.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <cstddef>
#include <iterator>
#include <termios.h>
#include <unistd.h>

namespace zental::platform {
namespace {

constexpr int ending_signals[] = {SIGTERM, SIGHUP, SIGQUIT};

termios saved_settings{};
char signal_bytes[64];
std::size_t signal_length = 0;
struct sigaction previous_actions[3];

extern "C" void restore_settings_and_reraise(int signal_number) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
    if (::write(STDOUT_FILENO, signal_bytes, signal_length) < 0) {
        // the terminal has gone: nothing left to tidy
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal_number);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signal_number);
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
    struct sigaction action {};
    action.sa_handler = restore_settings_and_reraise;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
        sigaction(ending_signals[i], nullptr, &previous_actions[i]);
        if (previous_actions[i].sa_handler == SIG_IGN) continue;  // nohup and the like stay so
        sigaction(ending_signals[i], &action, nullptr);
    }
    termios keys = saved_settings;
    // Ctrl-C arrives as a key, so the settings can always be put back.
    keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &keys);
    const PauseKey key = read_keys();
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
    for (std::size_t i = 0; i < std::size(ending_signals); ++i) sigaction(ending_signals[i], &previous_actions[i], nullptr);
    return key;
}

}  // namespace zental::platform
