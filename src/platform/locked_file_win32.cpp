#include "platform/locked_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <new>

#include "platform/win32_text.h"

namespace zental::platform {

namespace {

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// One ReadFile or WriteFile moves at most this much: its count is 32 bits.
constexpr std::size_t largest_transfer = std::size_t{1} << 30;

bool identity_of(HANDLE file, FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(file, &info)) {
        identity.device = info.dwVolumeSerialNumber;
        identity.inode = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        identity.device_known = true;
        return true;
    }
    // Wine answers only this for a standard handle that the host gave it (a
    // shell's redirection), with the volume's serial number 0.
    FILE_ID_INFO id{};
    if (!::GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id)) return false;
    unsigned long long low = 0;
    std::memcpy(&low, id.FileId.Identifier, sizeof low);
    identity.device = id.VolumeSerialNumber;
    identity.inode = low;
    identity.device_known = id.VolumeSerialNumber != 0;
    return true;
}

// The identity of what `path` names now. No access is asked, so this open
// disturbs no one and is let through whatever they share (even a file held
// with no sharing at all).
std::optional<FileIdentity> identity_of_path(const std::string& path) {
    if (path.empty()) return std::nullopt;
    HANDLE file = ::CreateFileW(win32::widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    FileIdentity identity;
    const bool told = identity_of(file, identity);
    ::CloseHandle(file);
    if (!told) return std::nullopt;
    return identity;
}

LockedOpen refused(HANDLE file, int error, OpenRefusal refusal, bool board_file = false) {
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    LockedOpen attempt{-1, refusal, error, false};
    attempt.board_file = board_file;
    return attempt;
}

// Deletes the file open as `file` when it is closed; needs DELETE access.
bool delete_on_close(HANDLE file) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

OVERLAPPED at_offset(std::uint64_t offset) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return where;
}

// Writes all of `bytes` at `offset`; adds what went in to `written`. The
// error number of a failure, else 0.
int write_all_at(HANDLE file, const char* bytes, std::size_t size, std::uint64_t offset, std::uint64_t& written) {
    while (size > 0) {
        const std::size_t ask = std::min(size, largest_transfer);
        OVERLAPPED where = at_offset(offset);
        DWORD done = 0;
        if (!::WriteFile(file, bytes, static_cast<DWORD>(ask), &done, &where)) return win32::last_error_number();
        if (done == 0) return EIO;
        bytes += done;
        size -= done;
        offset += done;
        written += done;
    }
    return 0;
}

int read_all_at(HANDLE file, char* bytes, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const std::size_t ask = std::min(size, largest_transfer);
        OVERLAPPED where = at_offset(offset);
        DWORD done = 0;
        if (!::ReadFile(file, bytes, static_cast<DWORD>(ask), &done, &where)) return win32::last_error_number();
        if (done == 0) return EIO;  // shorter than it said
        bytes += done;
        size -= done;
        offset += done;
    }
    return 0;
}

int cut_at(HANDLE file, std::uint64_t length) {
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(length);
    if (!::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) || !::SetEndOfFile(file)) return win32::last_error_number();
    return 0;
}

// Room on disk for `size` bytes, the length unchanged: a full disk or quota
// then fails here, before any old byte is touched. An allocation below the
// length would cut the file, so only growth asks for one. `reserved` tells
// whether the space is promised.
int reserve_space(HANDLE file, std::uint64_t old_size, std::uint64_t size, bool& reserved) {
    reserved = size <= old_size;
    if (reserved) return 0;
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    if (::SetFileInformationByHandle(file, FileAllocationInfo, &allocation, sizeof allocation)) {
        reserved = true;
        return 0;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) return win32::error_number(error);
    return 0;  // a filesystem that cannot reserve: the writing itself finds out
}

// The old bytes back over the first `overwritten` ones, and the old length.
bool put_back(HANDLE file, const std::string& saved, std::uint64_t overwritten, std::uint64_t old_size) {
    std::uint64_t ignored = 0;
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(saved.size(), overwritten));
    const bool written = write_all_at(file, saved.data(), count, 0, ignored) == 0;
    return cut_at(file, old_size) == 0 && written;
}

ReplaceResult replace_held(HANDLE file, const std::vector<std::string_view>& pieces) {
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        // A device such as NUL just gets the bytes.
        for (const std::string_view piece : pieces) {
            std::uint64_t ignored = 0;
            if (const int error = write_all_at(file, piece.data(), piece.size(), 0, ignored); error != 0)
                return {false, false, error};
        }
        return {true, false, 0};
    }
    LARGE_INTEGER length{};
    if (!::GetFileSizeEx(file, &length)) return {false, true, win32::last_error_number()};
    const auto old_size = static_cast<std::uint64_t>(length.QuadPart);
    std::uint64_t total = 0;
    for (const std::string_view piece : pieces) total += piece.size();
    bool reserved = false;
    if (const int error = reserve_space(file, old_size, total, reserved); error != 0) return {false, true, error};

    // Only the bytes the new ones overwrite need keeping; those past the new
    // end stay where they are until the very last step.
    std::string saved;
    try {
        saved.resize(static_cast<std::size_t>(std::min(old_size, total)));
    } catch (const std::bad_alloc&) {
        return {false, true, ENOMEM};
    }
    if (const int error = read_all_at(file, saved.data(), saved.size(), 0); error != 0) return {false, true, error};

    std::uint64_t written = 0;
    for (const std::string_view piece : pieces) {
        if (const int error = write_all_at(file, piece.data(), piece.size(), written, written); error != 0)
            return {false, put_back(file, saved, written, old_size), error};
    }
    // Where the space could not be promised (a network share), a write may
    // fail only when it reaches the server: flush before the old tail goes,
    // while every failure can still be undone.
    if (!reserved && !::FlushFileBuffers(file)) {
        const int error = win32::last_error_number();
        return {false, put_back(file, saved, written, old_size), error};
    }
    if (const int error = cut_at(file, total); error != 0)
        return {false, put_back(file, saved, written, old_size), error};
    return {true, false, 0};
}

// Closing the console window, logging off and shutting down end the process
// once the console's handlers return; this one waits for a replacement under
// way, so the end never leaves a mix of old and new bytes.
CRITICAL_SECTION replacing;

BOOL WINAPI wait_for_the_replacement(DWORD event) {
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        ::EnterCriticalSection(&replacing);
        ::LeaveCriticalSection(&replacing);
    }
    return FALSE;  // the next handler, or the system's end of the process
}

void hold_the_ending_events() {
    static const bool installed = [] {
        ::InitializeCriticalSection(&replacing);
        return ::SetConsoleCtrlHandler(wait_for_the_replacement, TRUE) != 0;
    }();
    (void)installed;
}

}  // namespace

OpenRefusal classify_open_error(int error) {
    switch (error) {
        case 0:
            return OpenRefusal::none;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return OpenRefusal::not_found;
        case ERROR_TOO_MANY_OPEN_FILES:
            return OpenRefusal::too_many_files;
        // Another process has the file open (the emulator while a caller
        // reads it) or holds a lock on part of it: worth another attempt.
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return OpenRefusal::locked;
        // The read-only attribute, a folder's permissions, a write-protected
        // disk: waiting mends none of them.
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
            return OpenRefusal::access_denied;
        default:
            return OpenRefusal::other;
    }
}

std::vector<FileIdentity> identities_of(const std::vector<int>& fds, const std::vector<std::string>& paths) {
    std::vector<FileIdentity> identities;
    FileIdentity identity;
    for (int fd : fds) {
        if (fd >= 0 && identity_of(handle_of(fd), identity)) identities.push_back(identity);
    }
    for (const std::string& path : paths) {
        if (const auto found = identity_of_path(path)) identities.push_back(*found);
    }
    return identities;
}

std::optional<FileIdentity> regular_file_identity(int fd) {
    if (fd < 0) return std::nullopt;
    HANDLE file = handle_of(fd);
    if (file == INVALID_HANDLE_VALUE || ::GetFileType(file) != FILE_TYPE_DISK) return std::nullopt;
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
        (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return std::nullopt;
    FileIdentity identity;
    if (!identity_of(file, identity)) return std::nullopt;
    return identity;
}

bool is_one_of(int fd, const std::vector<FileIdentity>& files) {
    FileIdentity identity;
    if (fd < 0 || !identity_of(handle_of(fd), identity)) return false;
    return std::find(files.begin(), files.end(), identity) != files.end();
}

LockedOpen open_locked_for_writing(const std::string& path, const std::vector<FileIdentity>& keep_out) {
    if (path.empty()) return refused(INVALID_HANDLE_VALUE, ENOENT, OpenRefusal::not_found);
    // The system reads a name only up to a zero byte: "BLT1\0x" would open BLT1.
    if (path.find('\0') != std::string::npos) return refused(INVALID_HANDLE_VALUE, EINVAL, OpenRefusal::other);
    const std::wstring wide = win32::widen(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // A folder in the bulletin's place stays one: no point in waiting.
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return refused(INVALID_HANDLE_VALUE, EISDIR, OpenRefusal::other);
        // The read-only attribute refuses any writer (an administrator, and
        // Wine run as root, would otherwise be let through).
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
            return refused(INVALID_HANDLE_VALUE, EACCES, OpenRefusal::access_denied);
        // The board's own files are told by what they are, before the open:
        // the board holding one would otherwise read as a lock to wait for.
        if (const auto identity = identity_of_path(path);
            identity && std::find(keep_out.begin(), keep_out.end(), *identity) != keep_out.end())
            return refused(INVALID_HANDLE_VALUE, EACCES, OpenRefusal::access_denied, true);
    }
    // No sharing at all: while we hold the file no one else may open it, and
    // while anyone has it open this open is refused. Read, to keep the old
    // bytes; delete, to take away a file this run made and could not fill.
    // OPEN_ALWAYS creates a missing file and never empties an existing one.
    HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return refused(INVALID_HANDLE_VALUE, win32::error_number(error), classify_open_error(static_cast<int>(error)));
    }
    const bool created = ::GetLastError() != ERROR_ALREADY_EXISTS;
    auto refuse_made = [&](int error, OpenRefusal refusal, bool board_file = false) {
        if (created) delete_on_close(file);
        return refused(file, error, refusal, board_file);
    };
    // One of the board's files may have been put in its place since the look.
    if (!keep_out.empty()) {
        FileIdentity identity;
        if (!identity_of(file, identity)) return refuse_made(win32::last_error_number(), OpenRefusal::other);
        if (std::find(keep_out.begin(), keep_out.end(), identity) != keep_out.end())
            return refuse_made(EACCES, OpenRefusal::access_denied, true);
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
    if (fd < 0) return refuse_made(EMFILE, OpenRefusal::too_many_files);
    return LockedOpen{fd, OpenRefusal::none, 0, created};
}

ReplaceResult replace_contents(int fd, const std::vector<std::string_view>& pieces) {
    hold_the_ending_events();
    ::EnterCriticalSection(&replacing);
    const ReplaceResult result = replace_held(handle_of(fd), pieces);
    ::LeaveCriticalSection(&replacing);
    return result;
}

void remove_if_same(const std::string& path, int fd) {
    FileIdentity open_file;
    if (fd < 0 || !identity_of(handle_of(fd), open_file)) return;
    // Our handle shares nothing, so no one else can delete the file: ours
    // does it, at the close.
    if (identity_of_path(path) == open_file) delete_on_close(handle_of(fd));
}

bool close_checked(int fd, int* error) {
    if (fd < 0) return true;
    if (::_close(fd) == 0) return true;
    if (error != nullptr) *error = errno;
    return false;
}

}  // namespace zental::platform
