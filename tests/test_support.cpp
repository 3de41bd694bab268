#include "test_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zental::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zental-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

std::string replaced(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [key, value] : values) {
        for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
            text.replace(at, key.size(), value);
        }
    }
    return text;
}

std::string numbered_lines(int count, const std::map<int, std::string>& lines, const std::string& line_end) {
    std::string text;
    for (int n = 1; n <= count; ++n) {
        auto it = lines.find(n);
        text += it != lines.end() ? it->second : "; line " + std::to_string(n);
        text += line_end;
    }
    return text;
}

std::string mbf_bytes(std::uint64_t value) {
    std::string bytes(8, '\0');
    if (value == 0) return bytes;
    // value = 0.1fff... (binary) x 2^(e-128): find the bit length.
    int bits = 0;
    while (bits < 64 && (value >> bits) != 0) ++bits;
    const int exponent = 128 + bits;
    // 56-bit significand with the leading 1 at bit 55.
    std::uint64_t significand = bits <= 56 ? value << (56 - bits) : value >> (bits - 56);
    for (int i = 0; i < 6; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>((significand >> (8 * i)) & 0xFF);
    bytes[6] = static_cast<char>((significand >> 48) & 0x7F);  // the sign bit stays clear
    bytes[7] = static_cast<char>(exponent);
    return bytes;
}

namespace {

void put(std::string& record, std::size_t offset, const std::string& bytes) { record.replace(offset, bytes.size(), bytes); }

std::string padded(const std::string& text, std::size_t width) {
    std::string out = text.substr(0, width);
    out.resize(width, ' ');
    return out;
}

std::string word(std::uint16_t value) {
    return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

}  // namespace

std::string user_record(const TestUser& user) {
    std::string record(400, 'x');
    put(record, 0, padded(user.name, 25));
    put(record, 25, padded(user.city, 24));
    put(record, 87, padded(user.last_on, 6));
    put(record, 108, word(user.times_on));
    put(record, 111, word(user.uploads));
    put(record, 113, word(user.downloads));
    put(record, 208, mbf_bytes(user.bytes_downloaded));
    put(record, 216, mbf_bytes(user.bytes_uploaded));
    record[224] = user.delete_flag;
    return record;
}

std::string users_file(const std::vector<TestUser>& users) {
    std::string data;
    for (const auto& user : users) data += user_record(user);
    return data;
}

TestBoard small_board() {
    TestBoard board;
    board.max_retries = "2";
    board.retry_wait = "1";
    board.users = {
        {"SYSOP", "HOME", "261201", 900, 9, 9, 900, 900},
        {"JOHN DOE", "SPRINGFIELD, IL", "950321", 42, 7, 310, 1234567, 10},
        {"ALICE", "LONGVIEW, TX", "991231", 123, 40, 5, 32212, 21474},
    };
    return board;
}

void write_board(const std::string& dir, const TestBoard& board) {
    write_file(dir + "/PCBOARD.DAT", numbered_lines(94, {{29, board.users_path}, {94, board.board_name}}));
    write_file(dir + "/ZENTAL.CFG", numbered_lines(59, {{14, board.bulletin_path},
                                                        {19, board.list_size},
                                                        {24, board.frame_color},
                                                        {29, board.title_color},
                                                        {34, board.heading_color},
                                                        {39, board.data_color},
                                                        {44, board.report_prefix},
                                                        {49, board.report_separator},
                                                        {54, board.max_retries},
                                                        {59, board.retry_wait}}));
    write_file(dir + "/USERS", users_file(board.users));
}

namespace {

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
        if (value.empty()) variables.erase(name);
        else variables[name] = value;
    }
    std::vector<std::string> env_strings;
    for (const auto& [name, value] : variables) env_strings.push_back(name + "=" + value);

    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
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
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execve(program.c_str(), argv_ptrs.data(), env_ptrs.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    RunResult result;
    std::thread err_reader([&] { result.err = drain(err_pipe[0]); });
    result.out = drain(out_pipe[0]);
    err_reader.join();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

RunResult run_zental(const std::vector<std::string>& args, const std::string& cwd,
                     const std::map<std::string, std::string>& env) {
    return run_program(ZENTAL_BINARY, args, cwd, env);
}

}  // namespace zental::testing
