/*
 * Starts a child program on Windows with its standard streams on pipes, gathers what it writes and
 * fetches its exit code. make_child_pipes prepares both ends of each stream, start_child hands the
 * child its ends and closes this process's copies, and read_until or drain reads what arrives.
 * Drain before waiting for the exit: a child that fills a pipe nobody reads blocks and never ends.
 */
#include "win32_support.h"

#include <stdexcept>

namespace zental::testing {

std::wstring widen(std::string_view text) {
    // MultiByteToWideChar fails on a length of zero, so empty text must not reach it.
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int wide = ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(wide), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, out.data(), wide);
    return out;
}

std::wstring quote_argument(const std::wstring& arg) {
    // An empty argument still needs its quotes, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

namespace {

void make_pipe(HANDLE& read_end, HANDLE& write_end, bool child_reads) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
    // Only the child's end is handed down.
    ::SetHandleInformation(child_reads ? write_end : read_end, HANDLE_FLAG_INHERIT, 0);
}

}  // namespace

ChildPipes make_child_pipes(bool with_input, bool errors_to_output) {
    ChildPipes pipes;
    if (with_input) {
        make_pipe(pipes.in_read, pipes.in_write, true);
    } else {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        pipes.in_read = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                      OPEN_EXISTING, 0, nullptr);
    }
    make_pipe(pipes.out_read, pipes.out_write, false);
    // A duplicate, not the same handle twice, because start_child closes the output and error ends
    // one by one.
    if (errors_to_output) {
        ::DuplicateHandle(::GetCurrentProcess(), pipes.out_write, ::GetCurrentProcess(), &pipes.err_write, 0, TRUE,
                          DUPLICATE_SAME_ACCESS);
    } else {
        make_pipe(pipes.err_read, pipes.err_write, false);
    }
    return pipes;
}

// The command line is taken by value because CreateProcessW may write into the buffer it is given.
HANDLE start_child(std::wstring command_line, const std::string& cwd, ChildPipes& pipes, wchar_t* environment) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = pipes.in_read;
    startup.hStdOutput = pipes.out_write;
    startup.hStdError = pipes.err_write;
    PROCESS_INFORMATION info{};
    const std::wstring folder = widen(cwd);
    const BOOL started =
        ::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                         CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment,
                         folder.empty() ? nullptr : folder.c_str(), &startup, &info);
    // Closed whether or not the start succeeded. While this process held a write end, a read would
    // never see the end of the output.
    for (HANDLE* end : {&pipes.in_read, &pipes.out_write, &pipes.err_write}) {
        if (*end != nullptr && *end != INVALID_HANDLE_VALUE) ::CloseHandle(*end);
        *end = nullptr;
    }
    if (!started) throw std::runtime_error("CreateProcessW failed: " + std::to_string(::GetLastError()));
    ::CloseHandle(info.hThread);
    return info.hProcess;
}

bool read_until(HANDLE pipe, std::string& seen, const std::string& text) {
    char buffer[4096];
    // The whole of seen is searched each time, so a text split across two reads is still found.
    while (seen.find(text) == std::string::npos) {
        DWORD got = 0;
        if (!::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) || got == 0) return false;
        seen.append(buffer, got);
    }
    return true;
}

std::string drain(HANDLE pipe) {
    std::string data;
    // A text the child is not expected to send keeps read_until going until the pipe ends or
    // fails.
    read_until(pipe, data, std::string(1, '\0') + "never sent");
    ::CloseHandle(pipe);
    return data;
}

int wait_for_exit(HANDLE process) {
    ::WaitForSingleObject(process, INFINITE);
    DWORD code = 1;
    ::GetExitCodeProcess(process, &code);
    ::CloseHandle(process);
    return static_cast<int>(code);
}

}  // namespace zental::testing
