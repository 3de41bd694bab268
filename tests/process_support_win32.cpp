// The Windows form of process_support.cpp: temporary folders and running a
// program with CreateProcessW, its outputs captured through pipes.
#include <gtest/gtest.h>
#include <windows.h>

#include <cwctype>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <thread>

#include "test_support.h"
#include "win32_support.h"

namespace zental::testing {

// LF for each CR LF, failing the test at a line feed without its CR.
std::string zental_lines(const std::string& text) {
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before an LF is dropped, so "a\r\r\n" keeps its first CR and comes
        // out as "a\r\n".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        // Looks back in text, not in lines, where the CR of a pair has already been left out.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            ADD_FAILURE() << "a redirected line ends in LF alone: " << text;
        lines += text[i];
    }
    return lines;
}

TempDir::TempDir() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    // CreateDirectoryW fails on a name that is taken, so the next attempt number is tried; after
    // 1000 failures of whatever kind the constructor throws.
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        const std::filesystem::path candidate =
            base / ("zental-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                    std::to_string(::GetTickCount64() % 100000) + "-" + std::to_string(attempt));
        if (::CreateDirectoryW(candidate.wstring().c_str(), nullptr)) {
            path = candidate.generic_string();
            return;
        }
    }
    throw std::runtime_error("no temporary folder could be made");
}

TempDir::~TempDir() {
    // With an error_code, a folder that can't be removed is left behind instead of raising a
    // filesystem_error from the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

namespace {

// Windows takes variable names without regard to case: with this order PATH in `env` replaces an
// inherited Path instead of standing beside it, and the block comes out sorted by name.
struct NoCaseLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
        return ::_wcsicmp(a.c_str(), b.c_str()) < 0;
    }
};

// The environment block for the child: ours, with `env` applied.
std::wstring environment_block(const std::map<std::string, std::string>& env) {
    std::map<std::wstring, std::wstring, NoCaseLess> variables;
    wchar_t* strings = ::GetEnvironmentStringsW();
    // Each entry ends in a NUL and an empty entry ends the list, hence the step of its length plus
    // one.
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        const std::wstring text = entry;
        const auto eq = text.find(L'=', 1);  // "=C:=C:\..." entries start with '='
        if (eq != std::wstring::npos) variables[text.substr(0, eq)] = text.substr(eq + 1);
    }
    ::FreeEnvironmentStringsW(strings);
    for (const auto& [name, value] : env) {
        // An empty value takes the variable away from the child.
        if (value.empty()) {
            variables.erase(widen(name));
        } else {
            variables[widen(name)] = widen(value);
        }
    }
    std::wstring block;
    for (const auto& [name, value] : variables) block += name + L"=" + value + L'\0';
    block += L'\0';
    return block;
}

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                      const std::map<std::string, std::string>& env) {
    ChildPipes pipes = make_child_pipes();
    std::wstring command_line = quote_argument(widen(program));
    for (const std::string& arg : args) command_line += L" " + quote_argument(widen(arg));
    std::wstring block = environment_block(env);
    const HANDLE process = start_child(command_line, cwd, pipes, block.data());
    RunResult result;
    // Both pipes are read at once, since a child that fills a pipe nobody reads would block and
    // never close the other. The join comes before result.err is handed back.
    std::thread err_reader([&] { result.err = drain(pipes.err_read); });
    result.out = drain(pipes.out_read);
    err_reader.join();
    result.exit_status = wait_for_exit(process);
    return result;
}

// No value removes the variable from this process; an empty string is passed on as a value.
void set_environment(const std::string& name, const std::optional<std::string>& value) {
    ::SetEnvironmentVariableW(widen(name).c_str(), value ? widen(*value).c_str() : nullptr);
}

}  // namespace zental::testing
