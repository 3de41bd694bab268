// zental on a real terminal (tmux), with its output in a pipe, and the
// signal handlers that put the terminal back in order.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "console/console.h"
#include "console/presenter.h"
#include "console/status_screen.h"
#include "platform/terminal.h"
#include "test_support.h"

namespace zental {
namespace {

using testing::RunResult;
using testing::TempDir;
using testing::TestBoard;

// ------------------------------------------------------------- the signals

struct ChildOutcome {
    std::string out;
    bool signalled = false;
    int signal_number = 0;
    int exit_code = -1;
};

// Runs `body` in a child process whose standard output is a pipe.
template <typename Body>
ChildOutcome in_child(Body body) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) ADD_FAILURE() << "pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        body();
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    ChildOutcome outcome;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) outcome.out.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    outcome.signalled = WIFSIGNALED(status);
    if (outcome.signalled) outcome.signal_number = WTERMSIG(status);
    if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
    return outcome;
}

TEST(TerminalSignals, RestoreThenEndAsTheSignalWould) {
    for (int signal_number : {SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signal_number);
        const ChildOutcome outcome = in_child([signal_number] {
            platform::take_terminal("RESTORED");
            ::raise(signal_number);
            platform::write_terminal("survived");
        });
        EXPECT_EQ(outcome.out, "RESTORED");
        EXPECT_TRUE(outcome.signalled);
        EXPECT_EQ(outcome.signal_number, signal_number);
    }
}

TEST(TerminalSignals, ASignalIgnoredAtStartStaysIgnored) {
    const ChildOutcome outcome = in_child([] {
        std::signal(SIGHUP, SIG_IGN);  // as under nohup
        platform::take_terminal("RESTORED");
        ::raise(SIGHUP);
        platform::write_terminal("alive");
    });
    EXPECT_EQ(outcome.out, "alive");
    EXPECT_FALSE(outcome.signalled);
    EXPECT_EQ(outcome.exit_code, 0);
}

TEST(TerminalSignals, RemovedHandlersRestoreNothing) {
    const ChildOutcome outcome = in_child([] {
        platform::take_terminal("RESTORED");
        platform::release_terminal();
        ::raise(SIGTERM);
    });
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(outcome.signalled);
    EXPECT_EQ(outcome.signal_number, SIGTERM);
}

// ------------------------------------------------------------ the board

TestBoard small_board() {
    TestBoard board;
    board.board_name = "Zental Test BBS";
    board.users = {
        {"SYSOP", "HOME", "261201", 900, 5, 7, 300000, 20000},
        {"ALICE ARCHER", "ALBANY", "261130", 40, 3, 10, 500000, 70000},
        {"BOB BAKER", "BOSTON", "261129", 12, 0, 4, 90000, 0},
        {"CAROL CLARK", "CHICAGO", "261128", 77, 9, 1, 1000, 880000},
    };
    return board;
}

// ------------------------------------------------------- output to a pipe

const std::regex elapsed_line(R"(Time Elapsed: \d+ min\. \d+ sec\.)");

TEST(TerminalPlainOutput, StatusMessagesBecomePlainLines) {
    TempDir dir;
    const TestBoard board = small_board();
    testing::write_board(dir.path, board);
    const RunResult result = testing::run_zental({}, dir.path);
    ASSERT_EQ(result.exit_status, 0) << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << "an escape sequence went to the pipe";
    for (const auto& user : board.users) EXPECT_EQ(result.out.find(user.name), std::string::npos) << user.name;
    EXPECT_EQ(result.out.find(board.board_name), std::string::npos);

    ASSERT_FALSE(result.out.empty());
    ASSERT_EQ(result.out.back(), '\n');
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < result.out.size();) {
        const std::size_t end = result.out.find('\n', start);
        lines.push_back(result.out.substr(start, end - start));
        start = end + 1;
    }
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Program Execution Finished. ");
    EXPECT_TRUE(std::regex_match(lines.back(), elapsed_line)) << lines.back();

    // Every line is one of the run's messages, in the run's order: which of
    // them appear depends on the phases built, never their order.
    const std::vector<std::string> run_order = {
        "Initializing program workspace.",
        "Opening USERS file READ-ONLY.",
        "Reading and Sorting USERS file.",
        "Writing Top Uploaders Report.",
        "Writing Top Downloaders Report.",
        "Writing Top Zero Byte Uploaders Report.",
        "Writing Top Callers Report.",
        "Program Execution Finished. ",
    };
    std::size_t next = 0;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        while (next < run_order.size() && run_order[next] != lines[i]) ++next;
        ASSERT_LT(next, run_order.size()) << "line out of place or unknown: \"" << lines[i] << "\"";
        ++next;
    }
}

// ------------------------------------------------------------- tmux

std::string find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string directories = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= directories.size();) {
        std::size_t end = directories.find(':', start);
        if (end == std::string::npos) end = directories.size();
        const std::string candidate = directories.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

// A tmux server of our own on a private socket; killed with everything in it
// when the object goes.
struct TmuxServer {
    std::string tmux;
    std::string socket;
    std::string dir;

    // Commands that may start or stop the server. The server keeps whatever
    // descriptors its client had, so the client gets no pipe of ours: its
    // output goes to a log file, everything else is closed.
    int command(const std::vector<std::string>& args) const {
        std::vector<std::string> argv_strings = {tmux, "-u", "-S", socket, "-f", "/dev/null"};
        argv_strings.insert(argv_strings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_strings) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string log = dir + "/tmux.log";
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null_fd = ::open("/dev/null", O_RDONLY);
            const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(null_fd, STDIN_FILENO);
            ::dup2(log_fd, STDOUT_FILENO);
            ::dup2(log_fd, STDERR_FILENO);
            for (int fd = 3; fd < 1024; ++fd) ::close(fd);
            ::setenv("LC_ALL", "C.UTF-8", 1);
            ::unsetenv("TMUX");
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Commands whose output we read; the server is already running.
    RunResult query(std::vector<std::string> args) const {
        args.insert(args.begin(), {"-u", "-S", socket, "-f", "/dev/null"});
        return testing::run_program(tmux, args, dir, {{"LC_ALL", "C.UTF-8"}, {"TMUX", ""}});
    }
    ~TmuxServer() { command({"kill-server"}); }
};

struct ShownCell {
    std::string ch = " ";
    int fg = 39;  // SGR numbers; 39 and 49 for the terminal's defaults
    int bg = 49;
};

// capture-pane -e output: text with SGR sequences, the colours carried on
// from one line to the next.
std::vector<std::vector<ShownCell>> parse_capture(const std::string& capture, int columns) {
    std::vector<std::vector<ShownCell>> rows;
    int fg = 39, bg = 49;
    std::size_t i = 0;
    while (i < capture.size()) {
        std::vector<ShownCell> row;
        while (i < capture.size() && capture[i] != '\n') {
            if (capture[i] == '\x1b' && i + 1 < capture.size() && capture[i + 1] == '[') {
                std::size_t end = i + 2;
                while (end < capture.size() && capture[end] != 'm') ++end;
                std::string params = capture.substr(i + 2, end - i - 2);
                std::vector<int> numbers;
                for (std::size_t p = 0; p <= params.size();) {
                    std::size_t q = params.find(';', p);
                    if (q == std::string::npos) q = params.size();
                    numbers.push_back(q > p ? std::stoi(params.substr(p, q - p)) : 0);
                    p = q + 1;
                }
                for (std::size_t k = 0; k < numbers.size(); ++k) {
                    const int n = numbers[k];
                    if (n == 0) fg = 39, bg = 49;
                    else if ((n >= 30 && n <= 37) || (n >= 90 && n <= 97) || n == 39) fg = n;
                    else if ((n >= 40 && n <= 47) || n == 49) bg = n;
                    else if (n == 38 || n == 48) k += 2;  // 256-colour forms: not ours
                }
                i = end + 1;
                continue;
            }
            const unsigned char c = static_cast<unsigned char>(capture[i]);
            const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            row.push_back({capture.substr(i, length), fg, bg});
            i += length;
        }
        ++i;
        row.resize(static_cast<std::size_t>(columns));
        rows.push_back(row);
    }
    return rows;
}

std::string row_text(const std::vector<ShownCell>& row, int from, int to) {
    std::string text;
    for (int column = from; column <= to; ++column) text += row[static_cast<std::size_t>(column - 1)].ch;
    return text;
}

struct TerminalCase {
    std::string label;
    std::vector<std::string> args;
    int columns;
    int rows;
    bool full_screen;
};

void PrintTo(const TerminalCase& c, std::ostream* out) { *out << c.label; }

class TerminalScreen : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(TerminalScreen, FinalScreenAndCursor) {
    const TerminalCase& c = GetParam();
    const std::string tmux = find_on_path("tmux");
    if (tmux.empty()) GTEST_SKIP() << "tmux is not installed";

    TempDir dir;
    const TestBoard board = small_board();
    testing::write_board(dir.path, board);
    TmuxServer server{tmux, dir / "tmux.socket", dir.path};

    // The shell keeps the pane open after zental, without writing a byte,
    // and tells its exit status through a file.
    std::vector<std::string> start = {"new-session", "-d", "-s", "zt", "-x", std::to_string(c.columns),
                                      "-y", std::to_string(c.rows), "-c", dir.path,
                                      "sh", "-c", "\"$0\" \"$@\"; echo $? > status.txt; exec sleep 120",
                                      ZENTAL_BINARY};
    start.insert(start.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(server.command(start), 0) << testing::read_file(dir / "tmux.log");

    for (int i = 0; i < 1200 && !testing::file_exists(dir / "status.txt"); ++i) ::usleep(50'000);
    ASSERT_TRUE(testing::file_exists(dir / "status.txt")) << "zental did not finish in the pane";
    EXPECT_EQ(testing::read_file(dir / "status.txt"), "0\n");

    const RunResult captured = server.query({"capture-pane", "-p", "-e", "-N", "-t", "zt"});
    ASSERT_EQ(captured.exit_status, 0) << captured.err;
    const RunResult cursor = server.query({"display-message", "-p", "-t", "zt", "#{cursor_x},#{cursor_y},#{cursor_flag}"});
    ASSERT_EQ(cursor.exit_status, 0) << cursor.err;
    const auto screen = parse_capture(captured.out, c.columns);

    if (!c.full_screen) {
        EXPECT_EQ(captured.out.find('\x1b'), std::string::npos) << "no colours on a small terminal";
        EXPECT_NE(captured.out.find("Program Execution Finished."), std::string::npos) << captured.out;
        EXPECT_NE(captured.out.find("Time Elapsed: "), std::string::npos) << captured.out;
        return;
    }

    ASSERT_GE(screen.size(), 12u) << captured.out;
    EXPECT_EQ(cursor.out, "0,11,1\n") << "cursor visible at column 1 of row 12";

    // Row 10 tells the seconds the run took; the rest is known beforehand.
    const std::string elapsed = row_text(screen[9], 27, 80);
    std::smatch found;
    ASSERT_TRUE(std::regex_search(elapsed, found, std::regex(R"(^Time Elapsed: (\d+) min\. (\d+) sec\.)"))) << elapsed;
    const std::int64_t seconds = std::stoll(found[1]) * 60 + std::stoll(found[2]);

    Console expected = make_memory_console(80, 25);
    draw_status_screen(expected, "Zentally 1.00");
    show_board_name(expected, board.board_name);
    show_status(expected, "Program Execution Finished. ");
    show_elapsed(expected, seconds);
    clear_progress(expected);

    for (int row = 1; row <= 11; ++row) {
        for (int column = 1; column <= 80; ++column) {
            const Cell& want = cell_at(expected, column, row);
            const ShownCell& got = screen[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)];
            SCOPED_TRACE("column " + std::to_string(column) + " row " + std::to_string(row));
            ASSERT_EQ(got.ch, cp437_to_utf8(want.ch));
            ASSERT_EQ(got.bg, ansi_background(want.bg));
            if (want.ch != ' ') {
                ASSERT_EQ(got.fg, ansi_foreground(want.fg));
            }
        }
    }

    // The same screen told in the terminal's own terms.
    EXPECT_EQ(row_text(screen[0], 33, 45), "Zentally 1.00");
    EXPECT_EQ(screen[0][32].fg, 97);
    EXPECT_EQ(screen[0][32].bg, 43);
    EXPECT_EQ(row_text(screen[1], 32, 46), "Zental Test BBS");  // (80 - 15) / 2
    EXPECT_EQ(screen[1][31].fg, 34);
    EXPECT_EQ(row_text(screen[2], 1, 3), "┌──");
    EXPECT_EQ(row_text(screen[2], 19, 22), "─┐┌─");
    EXPECT_EQ(screen[2][0].fg, 90);
    EXPECT_EQ(screen[2][0].bg, 47);
    EXPECT_EQ(row_text(screen[3], 1, 22), "│  Operation Status││[");
    EXPECT_EQ(screen[3][2].fg, 31);
    EXPECT_EQ(row_text(screen[3], 23, 50), "Program Execution Finished. ");
    EXPECT_EQ(screen[3][22].fg, 34);
    EXPECT_EQ(row_text(screen[3], 79, 80), "]│");
    EXPECT_EQ(row_text(screen[8], 79, 80), "─┘");
    EXPECT_EQ(screen[9][26].fg, 31);
    EXPECT_EQ(screen[10][0].bg, 43);
    for (std::size_t row = 11; row < screen.size(); ++row)
        for (const ShownCell& cell : screen[row]) ASSERT_EQ(cell.ch, " ") << "row " << row + 1;
}

INSTANTIATE_TEST_SUITE_P(Modes, TerminalScreen,
                         ::testing::Values(TerminalCase{"direct", {}, 80, 25, true},
                                           TerminalCase{"bios", {"/BIOS"}, 80, 25, true},
                                           TerminalCase{"wide", {}, 100, 30, true},
                                           TerminalCase{"narrow", {}, 79, 25, false},
                                           TerminalCase{"short", {"/BIOS"}, 80, 11, false}),
                         [](const ::testing::TestParamInfo<TerminalCase>& info) { return info.param.label; });

}  // namespace
}  // namespace zental
