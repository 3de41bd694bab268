#include "platform/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/ending.h"

namespace zental::platform {
namespace {

constexpr std::size_t restore_capacity = 255;

// Everything the handlers read is filled before they go in and not changed
// while they are in, except the flags, which are sig_atomic_t.
char restore_buffer[restore_capacity];
std::size_t restore_length = 0;

termios original_settings{};  // as the terminal was before the run
termios screen_settings{};    // while the status screen is on it
bool have_settings = false;   // standard output is a terminal whose settings we know

volatile std::sig_atomic_t taken = 0;    // between take_terminal and release_terminal
volatile std::sig_atomic_t holding = 0;  // screen settings on; our output goes to the terminal
volatile std::sig_atomic_t repaint_requested = 0;
volatile std::sig_atomic_t alarm_rang = 0;

// The signals that end the run are platform/ending's; these are the ones
// only a terminal has.
enum class Kind { stop, resume, resize };
struct Handled {
    int signal_number;
    Kind kind;
};
constexpr Handled handled[] = {{SIGTSTP, Kind::stop}, {SIGCONT, Kind::resume}, {SIGWINCH, Kind::resize}};
constexpr std::size_t handled_count = std::size(handled);
struct sigaction previous_actions[handled_count];
bool installed[handled_count] = {};

// Held while a handler runs, so they never nest and no ending signal cuts one
// short. SIGTTOU too: a handler that puts the settings back from the
// background must not be stopped for it.
sigset_t handler_mask() {
    sigset_t set;
    sigfillset(&set);
    return set;
}

// The caller's part: blocks until the terminal takes everything.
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

extern "C" void on_alarm(int) { alarm_rang = 1; }

// From a handler: a terminal that does not read (stopped with Ctrl-S, or a
// reader that went away) gets about a second, then the process goes on to
// its end without the rest of the bytes.
void write_with_time_limit(const char* data, std::size_t size) {
    struct sigaction alarm_action {};
    struct sigaction previous_alarm {};
    alarm_action.sa_handler = on_alarm;
    sigemptyset(&alarm_action.sa_mask);
    alarm_action.sa_flags = 0;  // no restart: the alarm must cut the write short
    ::sigaction(SIGALRM, &alarm_action, &previous_alarm);
    sigset_t alarm_set;
    sigemptyset(&alarm_set);
    sigaddset(&alarm_set, SIGALRM);
    sigset_t before;
    ::sigprocmask(SIG_UNBLOCK, &alarm_set, &before);
    alarm_rang = 0;
    ::alarm(1);
    while (size > 0 && alarm_rang == 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    ::alarm(0);
    ::sigaction(SIGALRM, &previous_alarm, nullptr);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

// The terminal as it was before the run, with no key typed meanwhile left to
// reach the shell. Async-signal-safe. The settings go back first: they never
// wait for the terminal, the bytes may.
void give_back() {
    if (holding == 0) return;
    if (have_settings) {
        ::tcsetattr(STDOUT_FILENO, TCSANOW, &original_settings);
        ::tcflush(STDOUT_FILENO, TCIFLUSH);
        // Output stopped with Ctrl-S flows again, as it did before the run,
        // so that the restoring bytes and the shell's prompt get through.
        // (On Linux TCOON alone restarts only what TCOOFF stopped.)
        ::tcflow(STDOUT_FILENO, TCOOFF);
        ::tcflow(STDOUT_FILENO, TCOON);
    }
    write_with_time_limit(restore_buffer, restore_length);
    holding = 0;
}

bool in_foreground() {
    const pid_t group = ::tcgetpgrp(STDOUT_FILENO);
    return group < 0 || group == ::getpgrp();  // no terminal: nobody else to own it
}

// Back from a stop: the terminal is ours again when we are in the
// foreground. Continued in the background (bg), the shell owns the terminal
// and its settings: nothing is drawn until the process is brought back.
void take_back() {
    if (taken == 0) return;
    if (!in_foreground()) {
        holding = 0;
        return;
    }
    // Again even when nothing was given back (a SIGSTOP): the shell has put
    // its own settings on the terminal meanwhile.
    if (have_settings) ::tcsetattr(STDOUT_FILENO, TCSANOW, &screen_settings);
    holding = 1;
    repaint_requested = 1;  // whatever the shell printed meanwhile goes
}

extern "C" void on_stop(int signal_number) {
    const int saved_errno = errno;
    give_back();
    struct sigaction ours {};
    ::sigaction(signal_number, nullptr, &ours);
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    ::sigaction(signal_number, &stop, nullptr);
    unblock_signal(signal_number);
    // Stops here until continued. In an orphaned process group (nobody
    // there to continue it, as under `tmux new zental`) the system does not
    // stop it at all, and the run simply goes on.
    ::raise(signal_number);
    ::sigaction(signal_number, &ours, nullptr);
    take_back();
    errno = saved_errno;
}

extern "C" void on_resume(int) {
    const int saved_errno = errno;
    take_back();
    errno = saved_errno;
}

extern "C" void on_resize(int) { repaint_requested = 1; }

bool is_ours(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) == 0 &&
           (action.sa_handler == on_stop || action.sa_handler == on_resume || action.sa_handler == on_resize);
}

void install_handlers() {
    for (std::size_t i = 0; i < handled_count; ++i) {
        const Handled& h = handled[i];
        ::sigaction(h.signal_number, nullptr, &previous_actions[i]);
        // nohup and the like: an ignored signal must stay harmless.
        const bool ignored =
            (previous_actions[i].sa_flags & SA_SIGINFO) == 0 && previous_actions[i].sa_handler == SIG_IGN;
        if (ignored) continue;
        struct sigaction action {};
        action.sa_mask = handler_mask();
        switch (h.kind) {
            case Kind::stop: action.sa_handler = on_stop; action.sa_flags = SA_RESTART; break;
            case Kind::resume: action.sa_handler = on_resume; action.sa_flags = SA_RESTART; break;
            case Kind::resize: action.sa_handler = on_resize; action.sa_flags = SA_RESTART; break;
        }
        if (::sigaction(h.signal_number, &action, nullptr) == 0) installed[i] = true;
    }
}

void remove_handlers() {
    for (std::size_t i = 0; i < handled_count; ++i) {
        if (!installed[i]) continue;
        installed[i] = false;
        struct sigaction current {};
        ::sigaction(handled[i].signal_number, nullptr, &current);
        if (is_ours(current)) ::sigaction(handled[i].signal_number, &previous_actions[i], nullptr);
    }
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

void write_terminal(std::string_view bytes) { write_all(bytes.data(), bytes.size()); }

void take_terminal(std::string_view restore_bytes) {
    // Started in the background, the process stops here (SIGTTOU) until it is
    // brought to the foreground, as any full-screen program does, before it
    // touches the terminal: later on SIGTTOU is held, and the settings would
    // change under the shell. Setting what is set changes nothing.
    termios current{};
    if (::isatty(STDOUT_FILENO) == 1 && ::tcgetattr(STDOUT_FILENO, &current) == 0) {
        ::tcsetattr(STDOUT_FILENO, TCSANOW, &current);
    }
    const sigset_t held = handler_mask();
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &held, &before);
    if (taken != 0) release_terminal();

    restore_length = restore_bytes.size() < restore_capacity ? restore_bytes.size() : restore_capacity;
    std::memcpy(restore_buffer, restore_bytes.data(), restore_length);

    have_settings = ::isatty(STDOUT_FILENO) == 1 && ::tcgetattr(STDOUT_FILENO, &original_settings) == 0;
    if (have_settings) {
        screen_settings = original_settings;
        // Keys do nothing on the screen: no echo, no line editing. Ctrl-C is
        // an ordinary key (so it neither echoes nor signals); ISIG stays for
        // Ctrl-\ and Ctrl-Z, and NOFLSH keeps them from dropping output.
        screen_settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON);
        screen_settings.c_lflag |= ISIG | NOFLSH;
        screen_settings.c_cc[VINTR] = _POSIX_VDISABLE;
        screen_settings.c_cc[VMIN] = 1;
        screen_settings.c_cc[VTIME] = 0;
    }
    install_handlers();
    watch_ending_signals();
    set_terminal_restore(give_back);
    taken = 1;
    repaint_requested = 0;
    if (have_settings) ::tcsetattr(STDOUT_FILENO, TCSANOW, &screen_settings);
    holding = 1;
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

void release_terminal() {
    const sigset_t held = handler_mask();
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &held, &before);
    if (taken != 0) {
        if (holding != 0 && have_settings) {
            ::tcsetattr(STDOUT_FILENO, TCSANOW, &original_settings);
            ::tcflush(STDOUT_FILENO, TCIFLUSH);
        }
        holding = 0;
        taken = 0;
        repaint_requested = 0;
        remove_handlers();
        set_terminal_restore(nullptr);
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

bool terminal_held() { return holding != 0; }

bool take_repaint_request() {
    if (repaint_requested == 0) return false;
    repaint_requested = 0;
    return true;
}

int sleep_unless_repaint(int milliseconds) {
    if (milliseconds <= 0) return 0;
    const auto wanted = [] { return repaint_requested != 0 && holding != 0; };
    timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    if (wanted()) return milliseconds;
    while (::nanosleep(&left, &left) != 0) {
        if (errno != EINTR) return 0;
        if (wanted()) {
            const long long ms = static_cast<long long>(left.tv_sec) * 1000 + (left.tv_nsec + 999999) / 1000000;
            return static_cast<int>(ms);
        }
    }
    return 0;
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
