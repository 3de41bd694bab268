#include "platform/terminal.h"

#include <string>

#include "platform/win32_text.h"

namespace zental::platform {
namespace {

// The console's state while the screen is ours, and what to put back.
struct ConsoleState {
    bool taken = false;
    DWORD input_mode = 0;
    bool input_mode_saved = false;
    CONSOLE_CURSOR_INFO cursor{};
    WORD default_attributes = 0x07;
    SHORT left = 0;  // the window's top left in the screen buffer
    SHORT top = 0;
    std::string restore_bytes;
};

ConsoleState state;

// Held by each write and by the close handler (which runs on a thread of its
// own), so the restoring bytes never land inside a sequence.
SRWLOCK write_lock = SRWLOCK_INIT;

// The presenter's few sequences, carried out through the console API: every
// Windows console has it (before Windows 10 there are no virtual-terminal
// sequences; Wine's console accepts the mode but shows the escapes as text).
// Cells are written in place, so the cursor never wraps or scrolls.
struct CellWriter {
    SHORT column = 0;  // from the window's top left
    SHORT row = 0;
    WORD attributes = 0x07;
};

CellWriter pen;

HANDLE output() { return ::GetStdHandle(STD_OUTPUT_HANDLE); }

// ANSI colour order (red is 1) to the PC's (blue is 1).
constexpr WORD pc_from_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void apply_sgr(int value) {
    WORD& a = pen.attributes;
    if (value == 0) {
        a = state.default_attributes;
    } else if (value >= 30 && value <= 37) {
        a = static_cast<WORD>((a & 0xF0) | pc_from_ansi[value - 30]);
    } else if (value >= 90 && value <= 97) {
        a = static_cast<WORD>((a & 0xF0) | pc_from_ansi[value - 90] | FOREGROUND_INTENSITY);
    } else if (value >= 40 && value <= 47) {
        a = static_cast<WORD>((a & 0x0F) | (pc_from_ansi[value - 40] << 4));
    }
}

void show_cursor(bool visible) {
    CONSOLE_CURSOR_INFO info = state.cursor;
    if (info.dwSize == 0) info.dwSize = 25;
    info.bVisible = visible ? TRUE : FALSE;
    ::SetConsoleCursorInfo(output(), &info);
}

void place_cursor() {
    ::SetConsoleCursorPosition(output(), COORD{static_cast<SHORT>(state.left + pen.column),
                                               static_cast<SHORT>(state.top + pen.row)});
}

void write_cells(std::string_view utf8) {
    const std::wstring text = win32::widen(utf8, CP_UTF8);
    if (text.empty()) return;
    const COORD at{static_cast<SHORT>(state.left + pen.column), static_cast<SHORT>(state.top + pen.row)};
    DWORD done = 0;
    const auto count = static_cast<DWORD>(text.size());
    ::WriteConsoleOutputCharacterW(output(), text.data(), count, at, &done);
    ::FillConsoleOutputAttribute(output(), pen.attributes, count, at, &done);
    pen.column = static_cast<SHORT>(pen.column + static_cast<SHORT>(count));
}

void clear_window() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(output(), &info)) return;
    const SHORT width = static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left + 1);
    const SHORT height = static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top + 1);
    DWORD done = 0;
    for (SHORT row = 0; row < height; ++row) {
        const COORD at{state.left, static_cast<SHORT>(state.top + row)};
        ::FillConsoleOutputCharacterW(output(), L' ', static_cast<DWORD>(width), at, &done);
        ::FillConsoleOutputAttribute(output(), pen.attributes, static_cast<DWORD>(width), at, &done);
    }
    pen.column = 0;
    pen.row = 0;
    place_cursor();
}

// Carries out CSI sequence `parameters` + `final`.
void carry_out_sequence(std::string_view parameters, char final) {
    if (parameters == "?25" && (final == 'l' || final == 'h')) {
        show_cursor(final == 'h');
        return;
    }
    int values[8] = {};
    int count = 0;
    bool any = false;
    for (char c : parameters) {
        if (c >= '0' && c <= '9') {
            if (count < 8) values[count] = values[count] * 10 + (c - '0');
            any = true;
        } else if (c == ';') {
            ++count;
        }
    }
    if (any || !parameters.empty()) ++count;
    if (count > 8) count = 8;
    switch (final) {
        case 'H':
            pen.row = static_cast<SHORT>(count >= 1 && values[0] > 0 ? values[0] - 1 : 0);
            pen.column = static_cast<SHORT>(count >= 2 && values[1] > 0 ? values[1] - 1 : 0);
            place_cursor();
            break;
        case 'J':
            if (count >= 1 && values[0] == 2) clear_window();
            break;
        case 'm':
            if (count == 0) apply_sgr(0);
            for (int i = 0; i < count; ++i) apply_sgr(values[i]);
            break;
        default:
            break;  // the presenter sends nothing else
    }
}

void carry_out(std::string_view bytes) {
    std::size_t text_start = 0;
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (bytes[i] != '\x1b' || i + 1 >= bytes.size() || bytes[i + 1] != '[') {
            ++i;
            continue;
        }
        write_cells(bytes.substr(text_start, i - text_start));
        std::size_t end = i + 2;
        while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) ++end;
        if (end >= bytes.size()) return;  // a cut sequence: nothing sends one
        carry_out_sequence(bytes.substr(i + 2, end - (i + 2)), bytes[end]);
        i = end + 1;
        text_start = i;
    }
    write_cells(bytes.substr(text_start));
    place_cursor();
}

void restore_modes() {
    if (!state.taken) return;
    if (state.input_mode_saved) ::SetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), state.input_mode);
    state.taken = false;
}

// Closing the window, logging off, shutting down: the cursor comes back
// before the system ends the process.
BOOL WINAPI on_console_end(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return FALSE;  // the next handler ignores them
    ::AcquireSRWLockExclusive(&write_lock);
    carry_out(state.restore_bytes);
    restore_modes();
    ::ReleaseSRWLockExclusive(&write_lock);
    return FALSE;
}

// Takes the console for the screen: typed keys not echoed, and what was
// there kept for the end.
void take_console() {
    if (state.taken) return;
    HANDLE out = output();
    DWORD output_mode = 0;
    if (!::GetConsoleMode(out, &output_mode)) return;
    state.taken = true;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(out, &info)) {
        state.default_attributes = info.wAttributes;
        state.left = info.srWindow.Left;
        state.top = info.srWindow.Top;
    }
    pen.attributes = state.default_attributes;
    ::GetConsoleCursorInfo(out, &state.cursor);
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    if (::GetConsoleMode(in, &state.input_mode)) {
        state.input_mode_saved = true;
        ::SetConsoleMode(in, state.input_mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT));
    }
}

}  // namespace

bool stdout_is_capable_terminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(output(), &mode) != 0;
}

std::optional<TerminalSize> terminal_size() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(output(), &info)) return std::nullopt;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    if (columns <= 0 || rows <= 0) return std::nullopt;
    return TerminalSize{columns, rows};
}

void write_terminal(std::string_view bytes) {
    ::AcquireSRWLockExclusive(&write_lock);
    take_console();
    carry_out(bytes);
    ::ReleaseSRWLockExclusive(&write_lock);
}

void take_terminal(std::string_view restore_bytes) {
    ::AcquireSRWLockExclusive(&write_lock);
    take_console();
    state.restore_bytes.assign(restore_bytes.substr(0, 255));
    ::ReleaseSRWLockExclusive(&write_lock);
    ::SetConsoleCtrlHandler(on_console_end, TRUE);
}

void release_terminal() {
    ::SetConsoleCtrlHandler(on_console_end, FALSE);
    ::AcquireSRWLockExclusive(&write_lock);
    // Keys typed while the screen was up are not left to the command prompt.
    if (state.taken && state.input_mode_saved) ::FlushConsoleInputBuffer(::GetStdHandle(STD_INPUT_HANDLE));
    restore_modes();
    ::ReleaseSRWLockExclusive(&write_lock);
}

// A console is never stopped and taken over by a shell.
bool terminal_held() { return true; }

namespace {

// The window's size when last looked at; a change means the picture is lost.
std::optional<TerminalSize> last_size;
bool repaint_pending = false;

void look_at_the_size() {
    const std::optional<TerminalSize> now = terminal_size();
    if (last_size && now && (now->columns != last_size->columns || now->rows != last_size->rows))
        repaint_pending = true;
    if (now) last_size = now;
}

}  // namespace

bool take_repaint_request() {
    look_at_the_size();
    const bool asked = repaint_pending;
    repaint_pending = false;
    return asked;
}

int sleep_unless_repaint(int milliseconds) {
    // The console tells of a resize only through its input, which is not
    // ours to read here: look at the size every tenth of a second.
    constexpr int slice = 100;
    look_at_the_size();
    while (milliseconds > 0 && !repaint_pending) {
        const int now = milliseconds < slice ? milliseconds : slice;
        ::Sleep(static_cast<DWORD>(now));
        milliseconds -= now;
        look_at_the_size();
    }
    return milliseconds;
}

long long coarse_milliseconds() { return static_cast<long long>(::GetTickCount64()); }

}  // namespace zental::platform
