/*
 * Replaces a file by writing the pieces to one beside it, flushing that to the disk and moving it
 * over the old name. The order matters: a flush after the move could leave the name on bytes not
 * yet stored. The file beside is opened unshared, so its handle is closed before it is moved or
 * deleted. Failures after it is created go through one lambda, which records the step and removes
 * it.
 */
#include "platform/replace_file.h"

#include <algorithm>
#include <chrono>

#include "platform/win32_text.h"

namespace zental::platform {

namespace {

std::int64_t microseconds_now() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string replacement_path(const std::string& path) { return path + ".new"; }

// Windows swaps no two files at once: the file beside is always made afresh.
FileReplace replace_file(const std::string& path, const std::vector<std::span<const std::uint8_t>>& pieces,
                         SpareFile) {
    FileReplace result;
    const std::wstring beside = win32::widen(replacement_path(path));
    const auto fail = [&](const char* step, HANDLE file) {
        // Read first, since closing and deleting may overwrite the thread's last error.
        result.error = win32::last_error_number();
        result.step = step;
        if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
        ::DeleteFileW(beside.c_str());
        return result;
    };
    // CREATE_ALWAYS replaces one left by a run that was stopped.
    HANDLE file = ::CreateFileW(beside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Nothing was created, so this returns without the deletion in `fail`.
    if (file == INVALID_HANDLE_VALUE) {
        result.error = win32::last_error_number();
        result.step = "create";
        return result;
    }
    for (auto piece : pieces) {
        while (!piece.empty()) {
            // WriteFile counts in 32 bits, so a 3 GiB piece goes out in three chunks of 1 GiB.
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(piece.size(), 1u << 30));
            DWORD written = 0;
            // A write that takes no bytes counts as failed, or the loop would never end.
            if (!::WriteFile(file, piece.data(), chunk, &written, nullptr) || written == 0) return fail("write", file);
            piece = piece.subspan(written);
        }
    }
    const std::int64_t started = microseconds_now();
    if (!::FlushFileBuffers(file)) return fail("sync", file);
    result.sync_microseconds = microseconds_now() - started;
    ::CloseHandle(file);
    // Written through: the move is on the disk when the call returns.
    if (!::MoveFileExW(beside.c_str(), win32::widen(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail("rename", INVALID_HANDLE_VALUE);
    // Set only after the move, so every earlier return reports false.
    result.replaced = true;
    return result;
}

bool rename_over(const std::string& path, const std::string& new_path, int* error) {
    if (::MoveFileExW(win32::widen(path).c_str(), win32::widen(new_path).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    if (error != nullptr) *error = win32::last_error_number();
    return false;
}

}  // namespace zental::platform
