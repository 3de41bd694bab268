#pragma once
// Windows processes and handles for the tests built for Windows.
#include <windows.h>

#include <string>
#include <string_view>

namespace zental::testing {

std::wstring widen(std::string_view text);

// One argument as CommandLineToArgvW reads it back.
std::wstring quote_argument(const std::wstring& arg);

// Standard input from NUL (or a pipe we write), output and error to pipes we read.
struct ChildPipes {
    HANDLE in_read = nullptr, in_write = nullptr;  // in_write null: input from NUL
    HANDLE out_read = nullptr, out_write = nullptr;
    HANDLE err_read = nullptr, err_write = nullptr;
};
ChildPipes make_child_pipes(bool with_input = false, bool errors_to_output = false);

// Starts `command_line` in `cwd` with the pipes' child ends as its standard
// handles, and closes those ends here. `environment` may be null (ours).
HANDLE start_child(std::wstring command_line, const std::string& cwd, ChildPipes& pipes, wchar_t* environment);

// Reads the handle to its end and closes it.
std::string drain(HANDLE pipe);

// Reads from `pipe` into `seen` until `text` is in it; false at the end.
bool read_until(HANDLE pipe, std::string& seen, const std::string& text);

// Waits for the process and closes its handle; its exit code.
int wait_for_exit(HANDLE process);

}  // namespace zental::testing
