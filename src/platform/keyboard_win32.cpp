#include "platform/keyboard.h"

#include <algorithm>
#include <cstring>

#include "platform/win32_text.h"

namespace zental::platform {
namespace {

HANDLE input() { return ::GetStdHandle(STD_INPUT_HANDLE); }

DWORD saved_mode = 0;
char signal_bytes[64];
DWORD signal_length = 0;

// Closing the window, logging off, shutting down or Ctrl-Break while the
// prompt waits: the console's input mode goes back and the prompt is taken
// away before the process ends.
BOOL WINAPI restore_on_ending(DWORD) {
    ::SetConsoleMode(input(), saved_mode);
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), signal_bytes, signal_length, &written, nullptr);
    return FALSE;
}

PauseKey answer_of(char key, bool& known) {
    known = true;
    if (key == '\n' || key == '\r') return PauseKey::go_on;
    if (key == 'q' || key == 'Q' || key == '\x03' || key == '\x04') return PauseKey::stop;
    known = false;
    return PauseKey::stop;
}

// Standard input that is no console: bytes, one at a time.
PauseKey read_bytes() {
    for (;;) {
        char key = 0;
        DWORD got = 0;
        if (!::ReadFile(input(), &key, 1, &got, nullptr) || got == 0) return PauseKey::stop;
        bool known = false;
        const PauseKey answer = answer_of(key, known);
        if (known) return answer;
    }
}

// The console: key presses as they come, nothing echoed.
PauseKey read_console_keys() {
    for (;;) {
        INPUT_RECORD record{};
        DWORD got = 0;
        if (!::ReadConsoleInputW(input(), &record, 1, &got) || got == 0) return PauseKey::stop;
        if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
        const wchar_t typed = record.Event.KeyEvent.uChar.UnicodeChar;
        if (typed == 0 || typed > 0x7F) continue;  // shift, arrows and the like
        bool known = false;
        const PauseKey answer = answer_of(static_cast<char>(typed), known);
        if (known) return answer;
    }
}

}  // namespace

bool stdin_is_terminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(input(), &mode) != 0;
}

PauseKey wait_for_enter_or_q(std::string_view on_signal) {
    if (!::GetConsoleMode(input(), &saved_mode)) return read_bytes();
    signal_length = static_cast<DWORD>(std::min(on_signal.size(), sizeof signal_bytes - 1));
    std::memcpy(signal_bytes, on_signal.data(), signal_length);
    ::SetConsoleCtrlHandler(restore_on_ending, TRUE);
    // Ctrl-C arrives as a key, so the mode can always be put back.
    const DWORD keys = saved_mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
    ::SetConsoleMode(input(), keys);
    const PauseKey key = read_console_keys();
    ::SetConsoleMode(input(), saved_mode);
    ::SetConsoleCtrlHandler(restore_on_ending, FALSE);
    return key;
}

}  // namespace zental::platform
