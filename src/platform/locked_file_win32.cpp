#include "platform/locked_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <new>

#include "platform/ending.h"
#include "platform/file_names.h"
#include "platform/replace_policy.h"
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
    LockedOpen attempt;
    attempt.refusal = refusal;
    attempt.error = error;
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

// Keeps a file this run made: no longer deleted when its handle closes.
bool keep_on_close(HANDLE file) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = FALSE;
    return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

}  // namespace

// ---- The primitives of the replacement ------------------------------------------

namespace replacing {

namespace {
HANDLE handle_in(Target file) { return reinterpret_cast<HANDLE>(file.value); }
}  // namespace

int length_of(Target file, std::uint64_t& length) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle_in(file), &size)) return win32::last_error_number();
    length = static_cast<std::uint64_t>(size.QuadPart);
    return 0;
}

int read_at(Target file, char* bytes, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const std::size_t ask = std::min(size, largest_transfer);
        OVERLAPPED where = at_offset(offset);
        DWORD done = 0;
        if (!::ReadFile(handle_in(file), bytes, static_cast<DWORD>(ask), &done, &where))
            return win32::last_error_number();
        if (done == 0) return EIO;  // shorter than it said
        bytes += done;
        size -= done;
        offset += done;
    }
    return 0;
}

int write_at(Target file, const char* bytes, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const std::size_t ask = std::min(size, largest_transfer);
        OVERLAPPED where = at_offset(offset);
        DWORD done = 0;
        if (!::WriteFile(handle_in(file), bytes, static_cast<DWORD>(ask), &done, &where))
            return win32::last_error_number();
        if (done == 0) return EIO;
        bytes += done;
        size -= done;
        offset += done;
    }
    return 0;
}

int cut_to(Target file, std::uint64_t length) {
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(length);
    if (!::SetFilePointerEx(handle_in(file), end, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle_in(file)))
        return win32::last_error_number();
    return 0;
}

// An allocation below the length would cut the file, so only growth asks for one.
int reserve(Target file, std::uint64_t old_size, std::uint64_t new_size, bool& reserved) {
    reserved = new_size <= old_size;
    if (reserved) return 0;
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(new_size);
    if (::SetFileInformationByHandle(handle_in(file), FileAllocationInfo, &allocation, sizeof allocation)) {
        reserved = true;
        return 0;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) return win32::error_number(error);
    return 0;  // a filesystem that cannot reserve: the writing itself finds out
}

int flush(Target file) { return ::FlushFileBuffers(handle_in(file)) ? 0 : win32::last_error_number(); }

// The writes date the file, but where no byte changed there were none.
void touch(Target file) {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    ::SetFileTime(handle_in(file), nullptr, nullptr, &now);
}

}  // namespace replacing

namespace {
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
    switch (name_fault(path)) {
        case NameFault::empty: return refused(INVALID_HANDLE_VALUE, ENOENT, OpenRefusal::not_found);
        case NameFault::zero_byte: return refused(INVALID_HANDLE_VALUE, EINVAL, OpenRefusal::other);
        case NameFault::none: break;
    }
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
    // A file this run made goes again when its handle closes, however the
    // run ends, until the commit keeps it.
    if (created) delete_on_close(file);
    auto refuse_made = [&](int error, OpenRefusal refusal, bool board_file = false) {
        if (created) delete_on_close(file);
        return refused(file, error, refusal, board_file);
    };
    // A device (NUL, COM1) or a pipe is never the bulletin.
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        LockedOpen attempt = refuse_made(EINVAL, OpenRefusal::other);
        attempt.detail = "is a device, not a file";
        return attempt;
    }

    // One of the board's files may have been put in its place since the look.
    if (!keep_out.empty()) {
        FileIdentity identity;
        if (!identity_of(file, identity)) return refuse_made(win32::last_error_number(), OpenRefusal::other);
        if (std::find(keep_out.begin(), keep_out.end(), identity) != keep_out.end())
            return refuse_made(EACCES, OpenRefusal::access_denied, true);
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
    if (fd < 0) return refuse_made(EMFILE, OpenRefusal::too_many_files);
    LockedOpen held;
    held.fd = fd;
    held.created = created;
    return held;
}

ReplaceResult replace_contents(int fd, const std::vector<std::string_view>& pieces) {
    HANDLE file = handle_of(fd);
    if (::GetFileType(file) != FILE_TYPE_DISK) return {false, true, EINVAL};
    hold_ending_signals();
    ReplaceResult result = replacing::replace_whole({reinterpret_cast<std::intptr_t>(file)}, pieces);
    // Filled: a file this run made stays from now on.
    if (result.replaced) keep_on_close(file);
    release_ending_signals();
    return result;
}

std::optional<std::string> refused_link_on(const std::string&) {
    // Making a symbolic link takes an administrator (or developer mode) here:
    // no one below the sysop plants one.
    return std::nullopt;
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
