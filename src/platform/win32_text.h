#pragma once
// Text and error codes at the edge of the Windows API, for the platform's
// Windows files only. Paths, arguments and the environment travel through the
// program as bytes in the ANSI code page, as the C runtime hands them over;
// the API is called with their UTF-16 form.
#include <cerrno>
#include <string>
#include <string_view>

#include <windows.h>

namespace zental::platform::win32 {

inline std::wstring widen(std::string_view text, unsigned code_page = CP_ACP) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int wide = ::MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(wide > 0 ? wide : 0), L'\0');
    if (wide > 0) ::MultiByteToWideChar(code_page, 0, text.data(), size, out.data(), wide);
    return out;
}

inline std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int bytes = ::WideCharToMultiByte(CP_ACP, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) ::WideCharToMultiByte(CP_ACP, 0, text.data(), size, out.data(), bytes, nullptr, nullptr);
    return out;
}

// The rest of the program keeps one kind of error number, the C runtime's
// errno, and names it with error_text. A Windows error code with an errno of
// the same meaning becomes that errno; any other is kept above this base, so
// that error_text can still give the system's own words for it.
inline constexpr int system_error_base = 0x10000;

inline int error_number(DWORD code) {
    switch (code) {
        case ERROR_SUCCESS: return 0;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME: return ENOENT;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        case ERROR_ACCESS_DENIED: return EACCES;
        case ERROR_WRITE_PROTECT: return EROFS;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_FILE_TOO_LARGE: return EFBIG;
        default: return system_error_base + static_cast<int>(code);
    }
}

inline int last_error_number() { return error_number(::GetLastError()); }

}  // namespace zental::platform::win32
