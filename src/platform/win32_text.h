#pragma once
// Text at the edge of the Windows API, for the platform's Windows files only.
// Paths, arguments and the environment travel through the program as bytes
// in the ANSI code page, as the C runtime hands them over; the API is called
// with their UTF-16 form.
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

}  // namespace zental::platform::win32
