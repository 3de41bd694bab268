#include "platform/ending.h"

#include <windows.h>

namespace zental::platform {
namespace {

// Closing the console window, logging off and shutting down end the process
// once the console's handlers return; this one waits for a commit under way,
// so the end never leaves a mix of old and new bytes. A file this run made
// is deleted when its handle closes, however the process ends, until the
// commit keeps it (locked_file_win32): nothing is noted here.
CRITICAL_SECTION committing;

BOOL WINAPI wait_for_the_commit(DWORD event) {
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        ::EnterCriticalSection(&committing);
        ::LeaveCriticalSection(&committing);
    }
    return FALSE;  // the next handler, or the system's end of the process
}

}  // namespace

void watch_ending_signals() {
    static const bool installed = [] {
        ::InitializeCriticalSection(&committing);
        return ::SetConsoleCtrlHandler(wait_for_the_commit, TRUE) != 0;
    }();
    (void)installed;
}

// The terminal's handler (terminal_win32) puts the console back itself.
void set_terminal_restore(void (*)()) {}

void hold_ending_signals() {
    watch_ending_signals();
    ::EnterCriticalSection(&committing);
}

void release_ending_signals() { ::LeaveCriticalSection(&committing); }

void note_created_file(int, const std::string&, unsigned long long, unsigned long long) {}
void forget_created_file() {}
bool remove_created_file(unsigned long long, unsigned long long) { return false; }

}  // namespace zental::platform
