// The parts of the tests' support that ask the system: temporary folders and
// running a program (POSIX form; process_support_win32.cpp is the Windows one).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "test_support.h"

// Runs a program as a child process and collects its output, errors and exit status, and gives
// tests temporary folders and control of their own environment. run_program prepares arguments and
// variables before it forks, then reads both pipes to their end before it waits for the child. It
// reads environ on each call, so what set_environment changed earlier reaches later children.
extern char** environ;

namespace zental::testing {

std::string zental_lines(const std::string& text) { return text; }

TempDir::TempDir() {
    // mkdtemp overwrites the X's in place, so it needs a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "zental-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempDir::~TempDir() {
    // With an error code, a failed removal doesn't throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

namespace {

// Reads until every write end of the pipe is closed, then closes fd. A read error other than EINTR
// also ends it, keeping what came before.
std::string drain(int fd) {
    std::string data;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                      const std::map<std::string, std::string>& env) {
    std::map<std::string, std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        if (eq != std::string::npos) variables[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
        // An empty value removes an inherited variable instead of passing it on empty.
        if (value.empty()) variables.erase(name);
        else variables[name] = value;
    }
    std::vector<std::string> env_strings;
    for (const auto& [name, value] : variables) env_strings.push_back(name + "=" + value);

    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    // These pointers borrow from argv_strings, which must not change until execve.
    std::vector<char*> argv_ptrs;
    for (auto& s : argv_strings) argv_ptrs.push_back(s.data());
    argv_ptrs.push_back(nullptr);
    std::vector<char*> env_ptrs;
    for (auto& s : env_strings) env_ptrs.push_back(s.data());
    env_ptrs.push_back(nullptr);

    int out_pipe[2];
    int err_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int null_fd = ::open("/dev/null", O_RDONLY);
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        // Only the duplicates stay open: a daemon the program starts must not
        // hold the pipes and keep the caller waiting.
        for (int fd : {null_fd, out_pipe[0], err_pipe[0], out_pipe[1], err_pipe[1]}) {
            if (fd > STDERR_FILENO) ::close(fd);
        }
        // The folder changes first, so a relative program path is resolved from cwd.
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execve(program.c_str(), argv_ptrs.data(), env_ptrs.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    RunResult result;
    // Both pipes are read at once: a child blocked on a full error pipe would never end its
    // output.
    std::thread err_reader([&] { result.err = drain(err_pipe[0]); });
    result.out = drain(out_pipe[0]);
    err_reader.join();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by signal 9 gives 137.
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// No value unsets the variable; an empty string sets it empty, unlike in run_program's env.
void set_environment(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

}  // namespace zental::testing
