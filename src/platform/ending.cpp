#include "platform/ending.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zental::platform {
namespace {

// Everything the handler reads is filled before it can run and changed only
// with the handler's signals held, except the flags, which are sig_atomic_t.
constexpr int most_signals = 65;
struct sigaction previous_actions[most_signals];
bool watched[most_signals] = {};
bool watching = false;

void (*volatile terminal_restore)() = nullptr;
volatile std::sig_atomic_t holding = 0;
volatile std::sig_atomic_t pending = 0;

// The file to remove: its folder, its name, what it is.
volatile std::sig_atomic_t created_armed = 0;
int created_folder = -1;
char created_name[4096];
dev_t created_device = 0;
ino_t created_inode = 0;

bool ends_by_default(int signal_number) {
    switch (signal_number) {
        case SIGKILL: case SIGSTOP: case SIGCONT: case SIGCHLD: case SIGWINCH: case SIGURG:
        case SIGTSTP: case SIGTTIN: case SIGTTOU:
            return false;
        default:
            // 32 and 33 belong to the C library's threads.
            return signal_number < 32 || (signal_number >= SIGRTMIN && signal_number <= SIGRTMAX);
    }
}

// A fault of the program itself: the kernel's, or the program's own abort().
bool own_fault(int signal_number, const siginfo_t* info) {
    switch (signal_number) {
        case SIGSEGV: case SIGBUS: case SIGILL: case SIGFPE: case SIGTRAP: case SIGSYS: case SIGABRT:
            break;
        default:
            return false;
    }
    if (info == nullptr) return false;
    return info->si_code > 0 || info->si_pid == ::getpid();
}

sigset_t all_signals() {
    sigset_t set;
    sigfillset(&set);
    return set;
}

// Async-signal-safe.
void remove_noted() {
    if (created_armed == 0) return;
    created_armed = 0;
    struct stat named {};
    if (::fstatat(created_folder, created_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == created_device &&
        named.st_ino == created_inode) {
        ::unlinkat(created_folder, created_name, 0);
    }
}

void close_noted_folder() {
    if (created_folder >= 0) ::close(created_folder);
    created_folder = -1;
}

// The steps every caught end takes.
void clean_up() {
    if (void (*restore)() = terminal_restore) restore();
    remove_noted();
}

[[noreturn]] void end_now(int signal_number) {
    clean_up();
    // The default action, by the same signal: the process ends (or dumps
    // core) just as it would have without us.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
    unblock_signal(signal_number);
    ::raise(signal_number);
    // Only a signal whose default is to go on could come back here.
    ::_exit(128 + signal_number);
}

extern "C" void on_ending(int signal_number, siginfo_t* info, void*) {
    const int saved_errno = errno;
    if (own_fault(signal_number, info)) {
        clean_up();
        // Whoever had the signal before us gets it: a kernel fault comes
        // again when the instruction is retried; an abort() is sent again.
        ::sigaction(signal_number, &previous_actions[signal_number], nullptr);
        if (info->si_code <= 0) {
            unblock_signal(signal_number);
            ::raise(signal_number);
        }
        errno = saved_errno;
        return;
    }
    if (holding != 0) {
        if (pending == 0) pending = signal_number;
        errno = saved_errno;
        return;
    }
    end_now(signal_number);
}

void remove_at_exit() { remove_noted(); }

}  // namespace

void unblock_signal(int signal_number) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void watch_ending_signals() {
    if (watching) return;
    watching = true;
    std::atexit(remove_at_exit);
    for (int signal_number = 1; signal_number < most_signals && signal_number <= SIGRTMAX; ++signal_number) {
        if (!ends_by_default(signal_number)) continue;
        if (::sigaction(signal_number, nullptr, &previous_actions[signal_number]) != 0) continue;
        // nohup and the like, and what the program ignores on purpose: an
        // ignored signal stays harmless.
        const struct sigaction& before = previous_actions[signal_number];
        if ((before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_sigaction = on_ending;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        action.sa_mask = all_signals();  // never nested, never cut by another
        if (::sigaction(signal_number, &action, nullptr) == 0) watched[signal_number] = true;
    }
}

void set_terminal_restore(void (*restore)()) {
    const sigset_t all = all_signals();
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &all, &before);
    terminal_restore = restore;
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

void hold_ending_signals() {
    watch_ending_signals();
    pending = 0;
    holding = 1;
}

void release_ending_signals() {
    holding = 0;
    // A signal from here on ends the run by itself; one that came before is
    // in `pending`. Held while looking, so that it is not taken twice.
    const sigset_t all = all_signals();
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &all, &before);
    const int signal_number = pending;
    pending = 0;
    if (signal_number != 0) end_now(signal_number);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

void note_created_file(int folder_fd, const std::string& name, unsigned long long device, unsigned long long inode) {
    watch_ending_signals();
    const sigset_t all = all_signals();
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &all, &before);
    created_armed = 0;
    close_noted_folder();
    if (name.size() < sizeof created_name) {
        std::memcpy(created_name, name.c_str(), name.size() + 1);
        created_folder = folder_fd;
        created_device = static_cast<dev_t>(device);
        created_inode = static_cast<ino_t>(inode);
        created_armed = 1;
    } else if (folder_fd >= 0) {
        ::close(folder_fd);
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

void forget_created_file() {
    const sigset_t all = all_signals();
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &all, &before);
    created_armed = 0;
    close_noted_folder();
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

bool remove_created_file(unsigned long long device, unsigned long long inode) {
    const sigset_t all = all_signals();
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &all, &before);
    const bool noted =
        created_armed != 0 && created_device == static_cast<dev_t>(device) && created_inode == static_cast<ino_t>(inode);
    if (noted) remove_noted();
    if (noted) close_noted_folder();
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    return noted;
}

}  // namespace zental::platform
