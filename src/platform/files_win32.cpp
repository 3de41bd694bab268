/*
 * Does the file reading and path work through Win32 calls, while callers still hold C runtime
 * descriptors. open_read_only wraps a Win32 handle in a descriptor, and the reading functions
 * borrow that handle back through handle_of. Paths are widened on the way into the system, and
 * names are narrowed on the way out. error_text serves two ranges of numbers: system codes from
 * win32::system_error_base up, and errno values below it.
 */
#include "platform/files.h"

#include "platform/file_names.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>

#include "platform/win32_text.h"

namespace zental::platform {

namespace {

// The handle still belongs to the descriptor: never pass it to CloseHandle, or the descriptor is
// left pointing at a closed handle.
HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// One ReadFile asks for at most this much: its count is 32 bits.
constexpr std::size_t largest_read = std::size_t{1} << 30;

}  // namespace

std::optional<int> open_read_only(const std::string& path, std::string* reason) {
    const auto refuse = [&](std::string why) -> std::optional<int> {
        if (reason != nullptr) *reason = std::move(why);
        return std::nullopt;
    };
    // Checked while the length is still known: the calls below take the path only up to its first
    // zero byte.
    if (const NameFault fault = name_fault(path); fault != NameFault::none) return refuse(name_fault_text(fault));
    const std::wstring wide = win32::widen(path);
    // A folder is said to be one, as on other systems (Windows would only
    // deny the access).
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    // Failing to get the attributes is no refusal yet; CreateFileW then tries the path and
    // supplies the reason.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return refuse(error_text(EISDIR));
    // The board keeps writing, growing, renaming and deleting its files while
    // we read them: every kind of sharing is granted.
    HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return refuse(error_text(win32::last_error_number()));
    // Only a file on disk: a console, a pipe or a device such as NUL never
    // ends or may never start.
    const DWORD type = ::GetFileType(file);
    // The type is asked of the handle, so it describes what was really opened. Until a descriptor
    // owns the handle, each refusal has to close it.
    if (type != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        return refuse(type == FILE_TYPE_PIPE ? "is a pipe, not a file" : "is a device, not a file");
    }
    // On success the descriptor owns the handle, and closing the descriptor closes both. On
    // failure the handle is still ours to close.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(file);
        return refuse(error_text(EMFILE));
    }
    return fd;
}

std::string error_text(int error) {
    if (error >= win32::system_error_base) {
        // An error of system_error_base + 5 becomes system code 5, while a plain 2 goes to
        // strerror below.
        const auto code = static_cast<DWORD>(error - win32::system_error_base);
        wchar_t* text = nullptr;
        // With ALLOCATE_BUFFER the system makes the buffer and stores its address in `text`, hence
        // the cast of &text and the LocalFree. IGNORE_INSERTS leaves marks such as %1 alone, as no
        // arguments are given for them.
        const DWORD length = ::FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
            0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        std::wstring words = length > 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
        if (text != nullptr) ::LocalFree(text);
        // One line without its full stop, as the other systems' words come.
        while (!words.empty() && (words.back() == L'\r' || words.back() == L'\n' || words.back() == L' ' ||
                                  words.back() == L'.'))
            words.pop_back();
        if (words.empty()) return "system error " + std::to_string(code);
        return win32::narrow(words);
    }
    // The C runtime's words for its own numbers.
    const char* text = std::strerror(error);
    return text != nullptr ? text : "error " + std::to_string(error);
}

std::int64_t read_at(int fd, void* buffer, std::size_t size, std::int64_t offset) {
    HANDLE file = handle_of(fd);
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const std::int64_t at = offset + static_cast<std::int64_t>(done);
        // The offset travels as two 32-bit halves: 4294967312 (2^32 + 16) becomes OffsetHigh 1 and
        // Offset 16. The file was opened without FILE_FLAG_OVERLAPPED, so ReadFile finishes before
        // returning. It also moves the file position, unlike pread, so a later read_some goes on
        // from there.
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(at) & 0xFFFFFFFFu);
        where.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(at) >> 32);
        // 2.5 GiB is asked for as 1 GiB, 1 GiB and 0.5 GiB when each read is met in full.
        const std::size_t ask = size - done < largest_read ? size - done : largest_read;
        DWORD got = 0;
        if (!::ReadFile(file, out + done, static_cast<DWORD>(ask), &got, &where)) {
            // A read at an offset past the end fails with this code instead of giving a count of
            // 0, so it is treated as the end.
            if (::GetLastError() == ERROR_HANDLE_EOF) break;
            // As on POSIX, bytes already read are reported before an error is.
            return done > 0 ? static_cast<std::int64_t>(done) : -1;
        }
        if (got == 0) break;
        done += got;
    }
    return static_cast<std::int64_t>(done);
}

std::int64_t read_some(int fd, void* buffer, std::size_t size) {
    DWORD got = 0;
    // A larger request is cut to 1 GiB and not repeated, so the caller has to go by the count
    // returned and ask again.
    const std::size_t ask = size < largest_read ? size : largest_read;
    if (!::ReadFile(handle_of(fd), buffer, static_cast<DWORD>(ask), &got, nullptr)) {
        return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return static_cast<std::int64_t>(got);
}

std::int64_t file_length(int fd) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle_of(fd), &size)) return -1;
    return static_cast<std::int64_t>(size.QuadPart);
}

void close_file(int fd) {
    // This closes the Win32 handle underneath too.
    if (fd >= 0) ::_close(fd);
}

// Windows takes the hint when the file is opened (FILE_FLAG_SEQUENTIAL_SCAN).
void advise_sequential(int) {}

bool entry_exists(const std::string& path) {
    // The attributes are those of the entry itself, so a link counts as existing even when its
    // target is missing.
    return !path.empty() && ::GetFileAttributesW(win32::widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_directory(const std::string& path) {
    if (path.empty()) return false;
    const DWORD attributes = ::GetFileAttributesW(win32::widen(path).c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so without the first test
    // a missing path would pass for a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::optional<std::string> resolved_path(const std::string& path) {
    if (path.empty()) return std::nullopt;
    wchar_t full[32768];
    // This works on the text and the current folder without looking at the disk, so a missing
    // folder is no failure: from C:\PCB, "..\a" gives "C:/a".
    const DWORD length = ::GetFullPathNameW(win32::widen(path).c_str(), 32768, full, nullptr);
    // When the buffer is too small the call returns the size needed, so a length of 32768 or more
    // means `full` holds no result.
    if (length == 0 || length >= 32768) return std::nullopt;
    return generic_path(win32::narrow(std::wstring(full, length)));
}

std::vector<std::string> directory_entries(const std::string& path) {
    std::vector<std::string> names;
    std::wstring pattern = win32::widen(path.empty() ? "." : path);
    if (pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW entry{};
    HANDLE search = ::FindFirstFileW(pattern.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return names;
    // FindFirstFileW has already filled in the first entry, so it is taken before the next is
    // asked for.
    do {
        // The view looks into `entry`, which FindNextFileW overwrites, so the name is copied out
        // within the same turn.
        const std::wstring_view name = entry.cFileName;
        if (name != L"." && name != L"..") names.push_back(win32::narrow(name));
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
    return names;
}

std::string generic_path(std::string path) {
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

// Not an exact way back from generic_path: "a\b/c" becomes "a/b/c" there and "a\b\c" here.
std::string display_path(std::string path) {
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

bool is_absolute_path(std::string_view path) {
    // A path from the root of the current drive ("\\PCB") does not hang off
    // the current folder either.
    if (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) return true;
    // "C:x" and "C:" give false, as they depend on the current folder of that drive. "\\server\x"
    // passes by its first character.
    return !path.empty() && (path[0] == '\\' || path[0] == '/');
}

// A colon would split paths such as "C:\PCB" after the drive letter.
char path_list_separator() { return ';'; }

bool dos_paths_are_native() { return true; }

}  // namespace zental::platform
