#pragma once
// File services for reading: plain descriptors behind small functions, so the
// rest of the program never includes a system header.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zental::platform {

// Opens an existing regular file (links followed) for reading only. Never
// creates it, takes no lock, and so denies nothing to other programs. Anything
// else (a directory, a device, a FIFO, a socket) is refused unopened. On a
// refusal `reason`, when given, gets the system's words for it ("No such file
// or directory", "Is a directory").
std::optional<int> open_read_only(const std::string& path, std::string* reason = nullptr);

// The system's words for an errno value ("Permission denied").
std::string error_text(int error);

// Reads up to `size` bytes at `offset`; returns the count read (0 at the end,
// -1 on an error). Retries after interruptions and short reads.
std::int64_t read_at(int fd, void* buffer, std::size_t size, std::int64_t offset);

// Reads up to `size` bytes at the current position; 0 at the end, -1 on error.
std::int64_t read_some(int fd, void* buffer, std::size_t size);

// The file's current length, measured now; -1 when it cannot be measured.
std::int64_t file_length(int fd);

void close_file(int fd);

// Tells the system the file will be read front to back (more read-ahead).
// Only a hint: failures are of no consequence.
void advise_sequential(int fd);

// True when `path` names an entry of any kind.
bool entry_exists(const std::string& path);

// True when `path` names a directory.
bool is_directory(const std::string& path);

// Where `path` leads with every link on it followed: an absolute path
// without links, "." or "..", for a file that does not exist yet (or a link
// to nowhere) where it would be made. Nothing when a folder on the way is
// missing. On Windows the path made absolute (links there take an
// administrator to make).
std::optional<std::string> resolved_path(const std::string& path);

// Names in a directory, "." and ".." left out; empty when it cannot be read.
std::vector<std::string> directory_entries(const std::string& path);

// How the system writes paths, for the code that builds and compares them.
// A path in the form the rest of the program compares: '/' between folders
// (Windows takes "C:/PCB" as "C:\PCB"); unchanged on POSIX.
std::string generic_path(std::string path);
// The other way, for messages: the system's own separator ('\\' on
// Windows); unchanged on POSIX.
std::string display_path(std::string path);
// "/x" on POSIX; "C:\x", "\x" or "\\server\x" on Windows.
bool is_absolute_path(std::string_view path);
// What separates the folders of PATH: ':' on POSIX, ';' on Windows.
char path_list_separator();
// True where the system itself opens "C:\PCB\USERS" (Windows): such a path
// is then translated only for a drive that a mapping sends elsewhere.
bool dos_paths_are_native();

}  // namespace zental::platform
