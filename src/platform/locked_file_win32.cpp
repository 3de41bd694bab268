#include "platform/locked_file.h"

#include <fcntl.h>
#include <io.h>

#include "platform/win32_text.h"

namespace zental::platform {

namespace {

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

constexpr std::size_t largest_write = std::size_t{1} << 30;

bool identity_of(HANDLE file, FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info)) return false;
    identity.device = info.dwVolumeSerialNumber;
    identity.inode = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

LockedOpen refused(HANDLE file, int error, OpenRefusal refusal) {
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    return LockedOpen{-1, refusal, error};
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
        // The read-only attribute, a folder's permissions, a write-protected
        // disk: the same message on Linux.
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
        if (path.empty()) continue;
        // No access asked: this open disturbs no one, whatever they share.
        HANDLE file = ::CreateFileW(win32::widen(path).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE) continue;
        if (identity_of(file, identity)) identities.push_back(identity);
        ::CloseHandle(file);
    }
    return identities;
}

LockedOpen open_locked_for_writing(const std::string& path, const std::vector<FileIdentity>& keep_out) {
    if (path.empty()) return refused(INVALID_HANDLE_VALUE, ERROR_PATH_NOT_FOUND, OpenRefusal::not_found);
    // The read-only attribute refuses any writer (an administrator, and Wine
    // run as root, would otherwise be let through).
    const DWORD attributes = ::GetFileAttributesW(win32::widen(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return refused(INVALID_HANDLE_VALUE, ERROR_ACCESS_DENIED, OpenRefusal::access_denied);
    // No sharing at all: while we hold the file no one else may open it, and
    // while anyone has it open this open is refused. OPEN_ALWAYS creates a
    // missing file and never truncates an existing one.
    HANDLE file = ::CreateFileW(win32::widen(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const int error = static_cast<int>(::GetLastError());
        // A folder in the bulletin's place stays one: no point in waiting.
        if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return refused(INVALID_HANDLE_VALUE, error, OpenRefusal::other);
        return refused(INVALID_HANDLE_VALUE, error, classify_open_error(error));
    }

    if (!keep_out.empty()) {
        FileIdentity identity;
        if (!identity_of(file, identity)) return refused(file, static_cast<int>(::GetLastError()), OpenRefusal::other);
        for (const FileIdentity& kept : keep_out) {
            if (kept == identity) return refused(file, ERROR_ACCESS_DENIED, OpenRefusal::access_denied);
        }
    }

    // Only a file on disk has contents to empty; a device such as NUL is
    // written as it is.
    if (::GetFileType(file) == FILE_TYPE_DISK) {
        LARGE_INTEGER start{};
        if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(file)) {
            const int error = static_cast<int>(::GetLastError());
            return refused(file, error, classify_open_error(error));
        }
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) return refused(file, ERROR_TOO_MANY_OPEN_FILES, OpenRefusal::too_many_files);
    return LockedOpen{fd, OpenRefusal::none, 0};
}

bool write_all(int fd, std::string_view bytes) {
    HANDLE file = handle_of(fd);
    while (!bytes.empty()) {
        const std::size_t ask = bytes.size() < largest_write ? bytes.size() : largest_write;
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), static_cast<DWORD>(ask), &written, nullptr) || written == 0) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

bool close_checked(int fd) {
    if (fd < 0) return true;
    return ::_close(fd) == 0;
}

}  // namespace zental::platform
