#include "platform/process.h"

#include <ctime>
#include <fcntl.h>
#include <io.h>

#include "platform/win32_text.h"

namespace zental::platform {

namespace {

// Ctrl-C and Ctrl-Break do nothing. Closing the window, logging off and
// shutting down go on to the next handler (the console's restore, then the
// system's own end of the process).
BOOL WINAPI on_console_event(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

void write_all_to(DWORD which, std::string_view text) {
    HANDLE out = ::GetStdHandle(which);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;  // nowhere to report it
    // Into a file or a pipe, lines end in CR LF as Windows text does; a
    // console starts a new line at LF alone.
    std::string with_cr;
    DWORD mode = 0;
    if (!::GetConsoleMode(out, &mode) && text.find('\n') != std::string_view::npos) {
        with_cr.reserve(text.size() + text.size() / 32);
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) with_cr += '\r';
            with_cr += text[i];
        }
        text = with_cr;
    }
    std::string_view bytes = text;
    while (!bytes.empty()) {
        DWORD written = 0;
        const auto ask = static_cast<DWORD>(bytes.size() < (1u << 30) ? bytes.size() : (1u << 30));
        if (!::WriteFile(out, bytes.data(), ask, &written, nullptr) || written == 0) return;
        bytes.remove_prefix(written);
    }
}

}  // namespace

// The C runtime's descriptors 0, 1 and 2 that have no handle behind them (a
// program started so by a service or a detached parent) get NUL: a file
// opened later then never takes the place of standard output. The standard
// handles themselves stay as they were; writing to a missing one is skipped.
bool fill_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::_get_osfhandle(fd) != -1) continue;
        const int opened = ::_open("NUL", _O_RDWR | _O_BINARY);
        if (opened < 0) return false;
        if (opened != fd) {
            const bool placed = ::_dup2(opened, fd) == 0;
            ::_close(opened);
            if (!placed) return false;
        }
    }
    return true;
}

void ignore_interrupt() { ::SetConsoleCtrlHandler(on_console_event, TRUE); }

// Windows has no write signals: a pipe that goes away or a full disk fails the
// write. What it has instead are dialog boxes ("no disk in drive A:") that
// would stop an unattended run: failures are to be reported, not shown.
void ignore_write_signals() { ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX | SEM_NOGPFAULTERRORBOX); }

void write_stdout(std::string_view bytes) { write_all_to(STD_OUTPUT_HANDLE, bytes); }
void write_stderr(std::string_view bytes) { write_all_to(STD_ERROR_HANDLE, bytes); }

std::optional<std::string> environment_value(const char* name) {
    const std::wstring wide_name = win32::widen(name);
    const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring value(size, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    value.resize(length < size ? length : 0);
    return win32::narrow(value);
}

std::uint64_t physical_memory_bytes() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!::GlobalMemoryStatusEx(&status)) return 0;
    return static_cast<std::uint64_t>(status.ullTotalPhys);
}

std::string current_directory() {
    const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
    if (size == 0) return ".";
    std::wstring path(size, L'\0');
    const DWORD length = ::GetCurrentDirectoryW(size, path.data());
    if (length == 0 || length >= size) return ".";
    path.resize(length);
    std::string narrow_path = win32::narrow(path);
    // '/' between folders, as the rest of the program builds paths.
    for (char& c : narrow_path) {
        if (c == '\\') c = '/';
    }
    return narrow_path;
}

std::int64_t wall_clock_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

LocalTime local_time(std::int64_t seconds) {
    const auto moment = static_cast<std::time_t>(seconds);
    std::tm local{};
    std::tm utc{};
    if (localtime_s(&local, &moment) != 0 || gmtime_s(&utc, &moment) != 0) return {};
    // The offset is what the two readings of the same moment differ by.
    std::tm as_local = utc;
    as_local.tm_isdst = local.tm_isdst;
    const std::time_t utc_as_local = std::mktime(&as_local);
    const int offset = utc_as_local == static_cast<std::time_t>(-1)
                           ? 0
                           : static_cast<int>((static_cast<std::int64_t>(moment) - utc_as_local) / 60);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
            offset};
}

void sleep_milliseconds(int milliseconds) {
    if (milliseconds > 0) ::Sleep(static_cast<DWORD>(milliseconds));
}

}  // namespace zental::platform
