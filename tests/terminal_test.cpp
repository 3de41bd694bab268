// zental on a real terminal (tmux), with its output in a pipe, and the
// signal handlers that put the terminal back in order.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <sys/ioctl.h>
#include <termios.h>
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
#include "platform/ending.h"
#include "platform/terminal.h"
#include "screen_support.h"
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
    for (int signal_number : {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU, SIGRTMIN + 1}) {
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

// A signal sent while the bulletin goes in waits for it; a fault of the
// program itself does not wait, and still puts the terminal back.
TEST(TerminalSignals, AFaultOfTheProgramEndsItEvenDuringTheCommit) {
    const ChildOutcome sent = in_child([] {
        platform::take_terminal("RESTORED");
        platform::hold_ending_signals();
        ::raise(SIGUSR1);
        platform::write_terminal("held;");
        platform::release_ending_signals();
        platform::write_terminal("survived");
    });
    EXPECT_EQ(sent.out, "held;RESTORED");
    EXPECT_TRUE(sent.signalled && sent.signal_number == SIGUSR1);

    const ChildOutcome fault = in_child([] {
        platform::take_terminal("RESTORED");
        platform::hold_ending_signals();
        // Not a null pointer the compiler could see: the kernel's fault.
        volatile int* const nowhere = reinterpret_cast<volatile int*>(std::uintptr_t{64});
        *nowhere = 1;
        platform::write_terminal("survived");
    });
    EXPECT_EQ(fault.out.substr(0, 8), "RESTORED");
    EXPECT_EQ(fault.out.find("survived"), std::string::npos);
    // The sanitizers report the fault themselves and exit.
    EXPECT_TRUE((fault.signalled && fault.signal_number == SIGSEGV) || fault.exit_code > 0);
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

// The status screen a run of `board` leaves when it ends normally: the model
// of the console drawn in memory, and the same told in the terminal's terms.
// Row 10 tells the seconds the run took; the rest is known beforehand.
void expect_final_screen(const std::vector<std::vector<ShownCell>>& screen, const TestBoard& board) {
    ASSERT_GE(screen.size(), 12u);
    const std::string elapsed = row_text(screen[9], 27, 80);
    std::smatch found;
    ASSERT_TRUE(std::regex_search(elapsed, found, std::regex(R"(^Time Elapsed: (\d+) min\. (\d+) sec\.)"))) << elapsed;
    const std::int64_t seconds = std::stoll(found[1]) * 60 + std::stoll(found[2]);

    StatusScreen expected = testing::memory_screen(80, 25);
    draw_status_screen(expected, "Zentally 1.00");
    show_board_name(expected, board.board_name);
    show_status(expected, "Program Execution Finished. ");
    show_elapsed(expected, seconds);
    clear_progress(expected);

    for (int row = 1; row <= 11; ++row) {
        for (int column = 1; column <= 80; ++column) {
            const Cell& want = testing::cell_at(expected, column, row);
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

    expect_final_screen(screen, board);
}

// A failure on the full screen: the screen keeps its message, and the lines
// for standard error (the same terminal here) come below it, not inside it
// nor wiped by it.
TEST(TerminalDiagnostics, ComeBelowTheScreenOnceItIsLeft) {
    const std::string tmux = find_on_path("tmux");
    if (tmux.empty()) GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    TestBoard board = small_board();
    board.users_path = "GONE";
    testing::write_board(dir.path, board);
    TmuxServer server{tmux, dir / "tmux.socket", dir.path};
    ASSERT_EQ(server.command({"new-session", "-d", "-s", "zt", "-x", "80", "-y", "25", "-c", dir.path, "sh", "-c",
                              "\"$0\" /NOCLL; echo $? > status.txt; exec sleep 120", ZENTAL_BINARY}),
              0)
        << testing::read_file(dir / "tmux.log");
    for (int i = 0; i < 1200 && !testing::file_exists(dir / "status.txt"); ++i) ::usleep(50'000);
    ASSERT_TRUE(testing::file_exists(dir / "status.txt")) << "zental did not finish in the pane";
    EXPECT_EQ(testing::read_file(dir / "status.txt"), "1\n");

    const RunResult captured = server.query({"capture-pane", "-p", "-N", "-t", "zt"});
    ASSERT_EQ(captured.exit_status, 0) << captured.err;
    const auto screen = parse_capture(captured.out, 80);
    ASSERT_GE(screen.size(), 14u) << captured.out;
    EXPECT_EQ(row_text(screen[0], 33, 45), "Zentally 1.00") << captured.out;
    EXPECT_EQ(row_text(screen[3], 23, 48), "Could not open USERS file.") << captured.out;
    EXPECT_EQ(row_text(screen[11], 1, 40), "zental: ignoring unknown option '/NOCLL'") << captured.out;
    const std::string users_line = "zental: USERS file " + std::filesystem::canonical(dir.path).string() +
                                   "/GONE: No such file or directory";
    std::string row_13;
    for (std::size_t row = 12; row < screen.size() && row_13.size() < users_line.size(); ++row) {
        row_13 += row_text(screen[row], 1, 80);  // a long temporary path wraps
    }
    EXPECT_EQ(row_13.substr(0, users_line.size()), users_line) << captured.out;
}

INSTANTIATE_TEST_SUITE_P(Modes, TerminalScreen,
                         ::testing::Values(TerminalCase{"direct", {}, 80, 25, true},
                                           TerminalCase{"bios", {"/BIOS"}, 80, 25, true},
                                           TerminalCase{"wide", {}, 100, 30, true},
                                           TerminalCase{"narrow", {}, 79, 25, false},
                                           TerminalCase{"short", {"/BIOS"}, 80, 11, false}),
                         [](const ::testing::TestParamInfo<TerminalCase>& info) { return info.param.label; });

// zental-view in the tmux pane "zv" of `columns` x `rows`, under
// `sh -c script` in `dir` ("$0" in the script is the view).
bool start_view_pane(const TmuxServer& server, const std::string& dir, int columns, int rows, const std::string& script) {
    return server.command({"new-session", "-d", "-s", "zv", "-x", std::to_string(columns), "-y", std::to_string(rows),
                           "-c", dir, "sh", "-c", script, ZENTAL_VIEW_BINARY}) == 0;
}

// zental-view on a terminal: the screen cleared, a prompt at each pause that
// is gone once answered, q ending the view with the terminal as it was.
TEST(ViewOnATerminal, PausesClearsAndStops) {
    const std::string tmux = find_on_path("tmux");
    if (tmux.empty()) GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    testing::write_file(dir / "BLT1", "@CLS@@X1Ffirst\r\n@MORE@\r\nsecond\r\n@MORE@\r\nthird\r\n");
    TmuxServer server{tmux, dir / "tmux.socket", dir.path};
    ASSERT_TRUE(start_view_pane(server, dir.path, 80, 25,
                                "echo BEFORE; \"$0\" BLT1; echo $? > status.txt; stty -a > stty.txt; exec sleep 120"))
        << testing::read_file(dir / "tmux.log");
    const std::string prompt = "-- More: Enter goes on, q stops --";
    // The rows of the pane once `ready` holds for them.
    const auto screen_when = [&](auto ready) {
        std::vector<std::string> rows;
        for (int i = 0; i < 200; ++i) {
            const RunResult captured = server.query({"capture-pane", "-p", "-t", "zv"});
            rows.clear();
            std::size_t start = 0;
            for (std::size_t end; (end = captured.out.find('\n', start)) != std::string::npos; start = end + 1)
                rows.push_back(captured.out.substr(start, end - start));
            rows.resize(25);
            if (ready(rows)) break;
            ::usleep(50'000);
        }
        return rows;
    };

    auto rows = screen_when([&](const auto& r) { return r[1] == prompt; });
    EXPECT_EQ(rows[0], "first");
    EXPECT_EQ(rows[1], prompt);
    EXPECT_EQ(rows[2], "");  // BEFORE was cleared away

    server.command({"send-keys", "-t", "zv", "Enter"});
    rows = screen_when([&](const auto& r) { return r[3] == prompt; });
    EXPECT_EQ(rows[0], "first");
    EXPECT_EQ(rows[1], "") << "the first prompt is erased";
    EXPECT_EQ(rows[2], "second");
    EXPECT_EQ(rows[3], prompt);

    server.command({"send-keys", "-t", "zv", "q"});
    for (int i = 0; i < 200 && !testing::file_exists(dir / "stty.txt"); ++i) ::usleep(50'000);
    EXPECT_EQ(testing::read_file(dir / "status.txt"), "0\n");
    rows = screen_when([](const auto&) { return true; });
    EXPECT_EQ(rows[3], "") << "the second prompt is erased";
    for (const std::string& row : rows) EXPECT_EQ(row.find("third"), std::string::npos);
    const std::string stty = testing::read_file(dir / "stty.txt");
    EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
    EXPECT_NE(stty.find(" echo "), std::string::npos) << stty;
}

// On a terminal narrower than the prompt, the prompt keeps to one row, and
// erasing it leaves nothing of it behind.
TEST(ViewOnATerminal, APromptWiderThanTheTerminalIsCutToOneRow) {
    const std::string tmux = find_on_path("tmux");
    if (tmux.empty()) GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    testing::write_file(dir / "BLT1", "a\r\n@MORE@\r\nb\r\n");
    TmuxServer server{tmux, dir / "tmux.socket", dir.path};
    ASSERT_TRUE(start_view_pane(server, dir.path, 20, 6, "\"$0\" BLT1; exec sleep 120"))
        << testing::read_file(dir / "tmux.log");
    const auto rows_when = [&](const std::string& wanted) {
        std::string captured;
        for (int i = 0; i < 200; ++i) {
            captured = server.query({"capture-pane", "-p", "-t", "zv"}).out;
            if (captured.find(wanted) != std::string::npos) break;
            ::usleep(50'000);
        }
        return captured;
    };
    const std::string prompted = "a\n-- More: Enter goes\n\n";
    EXPECT_EQ(rows_when("-- More:").substr(0, prompted.size()), prompted);
    server.command({"send-keys", "-t", "zv", "Enter"});
    const std::string answered = "a\n\nb\n\n";
    EXPECT_EQ(rows_when("b\n").substr(0, answered.size()), answered);
}

// ------------------------------------------- owning the terminal (tmux)

// Waits up to `seconds` for `done`, looking every 50 ms: the machine may be
// loaded, so the limits are generous and nothing sleeps a fixed time.
template <typename Condition>
bool wait_until(Condition done, double seconds = 60) {
    for (int i = 0; i < static_cast<int>(seconds * 20); ++i) {
        if (done()) return true;
        ::usleep(50'000);
    }
    return done();
}

// Another program holding the bulletin, so that the run counts down its
// retries: a classic POSIX lock, which zental's lock conflicts with.
struct BulletinLock {
    int fd = -1;
    explicit BulletinLock(const std::string& path) {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0) ADD_FAILURE() << "could not lock " << path;
    }
    void release() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    ~BulletinLock() { release(); }
};

char process_state(pid_t pid) {
    const std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
}

// The child of `parent` (zental under the pane's shell), or 0.
pid_t child_of(pid_t parent) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = testing::read_file(entry.path() / "stat");
        const std::size_t paren = stat.rfind(')');
        if (paren == std::string::npos) continue;
        std::istringstream fields(stat.substr(paren + 2));
        char state = 0;
        pid_t ppid = 0;
        fields >> state >> ppid;
        if (ppid == parent) return static_cast<pid_t>(std::stoi(name));
    }
    return 0;
}

// zental in a tmux pane. The pane's shell (sh -c, which reads no input of
// its own) notes the terminal's settings before and after the run, then
// keeps for a second whatever typed input is still waiting for a reader.
struct Pane {
    TmuxServer server;
    std::string dir;

    Pane(const std::string& tmux, const std::string& directory)
        : server{tmux, directory + "/tmux.socket", directory}, dir(directory) {}

    bool start(const std::vector<std::string>& args, int columns = 80, int rows = 25) {
        std::vector<std::string> command = {
            "new-session", "-d", "-s", "zt", "-x", std::to_string(columns), "-y", std::to_string(rows), "-c", dir,
            "sh", "-c",
            "stty -g > before.txt; \"$0\" \"$@\"; echo $? > code.txt; stty -g > after.txt; "
            "timeout --foreground 1 cat > leftover.txt; echo > status.txt; exec sleep 120",
            ZENTAL_BINARY};
        command.insert(command.end(), args.begin(), args.end());
        return server.command(command) == 0;
    }
    std::string text() const { return server.query({"capture-pane", "-p", "-t", "zt"}).out; }
    std::vector<std::vector<ShownCell>> screen() const {
        return parse_capture(server.query({"capture-pane", "-p", "-e", "-N", "-t", "zt"}).out, 80);
    }
    std::string show(const std::string& format) const {
        std::string out = server.query({"display-message", "-p", "-t", "zt", format}).out;
        if (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    void keys(const std::vector<std::string>& keys) const {
        std::vector<std::string> args = {"send-keys", "-t", "zt"};
        args.insert(args.end(), keys.begin(), keys.end());
        server.query(args);
    }
    bool shows(const std::string& text_on_screen) const { return text().find(text_on_screen) != std::string::npos; }
    bool finished() const { return testing::file_exists(dir + "/status.txt"); }
    pid_t zental() const { return child_of(static_cast<pid_t>(std::stoi(show("#{pane_pid}")))); }
};

// Everything a sysop might type while the screen is up: text, Ctrl-C, and
// sixteen Enters, more than the rows below the screen.
void type_everything(const Pane& pane) {
    pane.keys({"-l", "hello"});
    pane.keys({"C-c"});
    for (int i = 0; i < 16; ++i) pane.keys({"Enter"});
}

// The run's end as a sysop sees it: the exact final screen, nothing below
// it, the settings as before, no typed key left for the shell.
void expect_clean_end(const Pane& pane, const TestBoard& board) {
    ASSERT_TRUE(wait_until([&] { return pane.finished(); })) << pane.text();
    EXPECT_EQ(testing::read_file(pane.dir + "/code.txt"), "0\n");
    EXPECT_EQ(testing::read_file(pane.dir + "/after.txt"), testing::read_file(pane.dir + "/before.txt"));
    EXPECT_EQ(testing::read_file(pane.dir + "/leftover.txt"), "") << "typed keys reached the shell";
    const auto screen = pane.screen();
    expect_final_screen(screen, board);
    for (std::size_t row = 11; row < screen.size(); ++row)
        for (const ShownCell& cell : screen[row]) ASSERT_EQ(cell.ch, " ") << "row " << row + 1;
    EXPECT_EQ(pane.show("#{cursor_x},#{cursor_y},#{cursor_flag}"), "0,11,1");
}

TEST(TerminalOwned, TypedKeysDuringTheCountdownLeaveTheScreenAndTheSettingsAlone) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"/BIOS"}}) {
        SCOPED_TRACE(args.empty() ? "direct" : "bios");
        const std::string tmux = find_on_path("tmux");
        if (tmux.empty()) GTEST_SKIP() << "tmux is not installed";
        TempDir dir;
        TestBoard board = small_board();
        board.retry_wait = "2";
        board.max_retries = "30";
        testing::write_board(dir.path, board);
        BulletinLock lock(dir / board.bulletin_path);
        Pane pane(tmux, dir.path);
        ASSERT_TRUE(pane.start(args)) << testing::read_file(dir / "tmux.log");
        ASSERT_TRUE(wait_until([&] { return pane.shows("Retry #1"); })) << pane.text();
        type_everything(pane);
        // Once the countdown has moved on, every key has been through the terminal.
        ASSERT_TRUE(wait_until([&] { return pane.shows("Retry #2"); })) << pane.text();
        const std::string during = pane.text();
        EXPECT_EQ(during.find("hello"), std::string::npos) << during;
        EXPECT_EQ(during.find("^C"), std::string::npos) << during;
        EXPECT_NE(during.find("Zentally 1.00"), std::string::npos) << "the title row scrolled away:\n" << during;
        lock.release();
        expect_clean_end(pane, board);
    }
}

TEST(TerminalOwned, TypedKeysDuringTheScanLeaveTheScreenAndTheSettingsAlone) {
    const std::string tmux = find_on_path("tmux");
    if (tmux.empty()) GTEST_SKIP() << "tmux is not installed";
    // "/BIOS" on a board of 100,000 users: the scan lasts a second or more.
    TempDir dir;
    const RunResult made =
        testing::run_program(ZENTAL_MKBOARD_BINARY, {dir.path, "--users", "100000", "--seed", "3"}, dir.path);
    ASSERT_EQ(made.exit_status, 0) << made.err;

    // The same run untouched, for the screen it leaves.
    TempDir quiet_dir;
    std::filesystem::copy(dir.path, quiet_dir.path, std::filesystem::copy_options::recursive |
                                                        std::filesystem::copy_options::overwrite_existing);
    std::vector<std::vector<ShownCell>> untouched;
    {
        Pane quiet(tmux, quiet_dir.path);
        ASSERT_TRUE(quiet.start({"/BIOS"}));
        ASSERT_TRUE(wait_until([&] { return quiet.finished(); })) << quiet.text();
        untouched = quiet.screen();
    }

    Pane pane(tmux, dir.path);
    ASSERT_TRUE(pane.start({"/BIOS"}));
    ASSERT_TRUE(wait_until([&] { return pane.shows("Reading and Sorting"); }, 120)) << pane.text();
    // Stopped in the middle of the scan, however fast or slow the machine:
    // every key is typed while zental owns the terminal, and waits in its
    // input until zental goes on.
    pid_t zental = 0;
    ASSERT_TRUE(wait_until([&] { return (zental = pane.zental()) > 0; }));
    ASSERT_EQ(::kill(zental, SIGSTOP), 0);
    ASSERT_TRUE(wait_until([&] { return process_state(zental) == 'T'; }));
    ASSERT_FALSE(pane.shows("Writing")) << "the scan was over before the test could stop it:\n" << pane.text();
    const std::string tty = pane.show("#{pane_tty}");
    const int input = ::open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(input, 0) << tty;
    type_everything(pane);
    constexpr int typed = 5 + 1 + 16;  // "hello", Ctrl-C, the Enters
    EXPECT_TRUE(wait_until([&] {
        int waiting = 0;
        return ::ioctl(input, FIONREAD, &waiting) == 0 && waiting >= typed;
    })) << "the keys never reached the terminal";
    ::close(input);
    ASSERT_EQ(::kill(zental, SIGCONT), 0);
    ASSERT_TRUE(wait_until([&] { return pane.finished(); }, 120)) << pane.text();
    EXPECT_EQ(testing::read_file(dir / "code.txt"), "0\n");
    EXPECT_EQ(testing::read_file(dir / "after.txt"), testing::read_file(dir / "before.txt"));
    EXPECT_EQ(testing::read_file(dir / "leftover.txt"), "") << "typed keys reached the shell";
    const auto screen = pane.screen();
    ASSERT_EQ(screen.size(), untouched.size());
    for (std::size_t row = 0; row < screen.size(); ++row) {
        // Row 10 holds the seconds, which may differ.
        const int last = row == 9 ? 26 : 80;
        for (int column = 1; column <= last; ++column) {
            const ShownCell& got = screen[row][static_cast<std::size_t>(column - 1)];
            const ShownCell& want = untouched[row][static_cast<std::size_t>(column - 1)];
            SCOPED_TRACE("column " + std::to_string(column) + " row " + std::to_string(row + 1));
            ASSERT_EQ(got.ch, want.ch);
            ASSERT_EQ(got.bg, want.bg);
            ASSERT_EQ(got.fg, want.fg);
        }
    }
    EXPECT_EQ(pane.show("#{cursor_x},#{cursor_y},#{cursor_flag}"), "0,11,1");
}

TEST(TerminalOwned, CtrlZAndFgRepaintTheScreenAndTheCountdownGoesOn) {
    const std::string tmux = find_on_path("tmux");
    const std::string bash = find_on_path("bash");
    if (tmux.empty() || bash.empty()) GTEST_SKIP() << "tmux or bash is not installed";
    TempDir dir;
    TestBoard board = small_board();
    board.retry_wait = "5";
    board.max_retries = "2";
    testing::write_board(dir.path, board);
    BulletinLock lock(dir / board.bulletin_path);

    // An interactive shell with job control, as a sysop has: no prompt, no
    // line editing, so that it draws nothing of its own but its job reports.
    Pane pane(tmux, dir.path);
    ASSERT_EQ(pane.server.command({"new-session", "-d", "-s", "zt", "-x", "80", "-y", "25", "-c", dir.path, "env",
                                   "PS1=", "HISTFILE=/dev/null", bash, "--norc", "--noprofile", "--noediting", "-i"}),
              0);
    // zental alone on its command line: the shell goes on with the rest of
    // a list as soon as a job in it stops.
    pane.keys({"-l", "stty -g > before.txt"});
    pane.keys({"Enter"});
    ASSERT_TRUE(wait_until([&] { return testing::file_exists(dir / "before.txt"); }));
    pane.keys({"-l", std::string("'") + ZENTAL_BINARY + "'"});
    pane.keys({"Enter"});
    ASSERT_TRUE(wait_until([&] { return pane.shows("[ 5]  Retry #1"); })) << pane.text();
    pid_t zental = 0;
    ASSERT_TRUE(wait_until([&] { return (zental = child_of(static_cast<pid_t>(std::stoi(pane.show("#{pane_pid}"))))) > 0; }));
    pane.keys({"C-z"});
    ASSERT_TRUE(wait_until([&] { return process_state(zental) == 'T' && pane.shows("Stopped"); }))
        << "Ctrl-Z did not stop zental:\n" << pane.text();

    // Stopped: the shell's report went below the screen, in the terminal's
    // own colours, and the cursor is shown.
    const auto stopped = pane.screen();
    std::size_t report_row = 0;
    for (std::size_t row = 11; row < stopped.size(); ++row)
        if (row_text(stopped[row], 1, 4) == "[1]+") report_row = row;
    ASSERT_GE(report_row, 11u) << pane.text();
    EXPECT_EQ(stopped[report_row][0].fg, 39);
    EXPECT_EQ(stopped[report_row][0].bg, 49);
    EXPECT_EQ(pane.show("#{cursor_flag}"), "1");
    const int countdown_stopped = std::stoi(row_text(stopped[10], 18, 19));

    // Longer than the whole countdown: a wait that counted the stopped time
    // would retry at once.
    ::sleep(6);
    pane.keys({"-l", "fg"});
    pane.keys({"Enter"});
    ASSERT_TRUE(wait_until([&] { return !pane.shows("Stopped") && !pane.shows("fg"); }))
        << "no repaint:\n" << pane.text();
    const auto continued = pane.screen();
    EXPECT_EQ(row_text(continued[3], 23, 67), "Could not open BULLETIN file.  Access denied.");
    EXPECT_EQ(row_text(continued[10], 20, 31), "]  Retry #1 ") << "retried early";
    EXPECT_LE(std::stoi(row_text(continued[10], 18, 19)), countdown_stopped);
    lock.release();

    ASSERT_TRUE(wait_until([&] { return ::kill(zental, 0) != 0; })) << pane.text();
    const auto screen = pane.screen();
    expect_final_screen(screen, board);
    for (std::size_t row = 11; row < screen.size(); ++row)
        for (const ShownCell& cell : screen[row]) ASSERT_EQ(cell.ch, " ") << "row " << row + 1;
    EXPECT_EQ(pane.show("#{cursor_x},#{cursor_y},#{cursor_flag}"), "0,11,1");
    pane.keys({"-l", "echo $? > code.txt; stty -g > after.txt"});
    pane.keys({"Enter"});
    ASSERT_TRUE(wait_until([&] { return testing::file_exists(dir / "after.txt"); }));
    ASSERT_TRUE(wait_until([&] { return testing::read_file(dir / "after.txt").size() > 1; }));
    EXPECT_EQ(testing::read_file(dir / "code.txt"), "0\n");
    EXPECT_EQ(testing::read_file(dir / "after.txt"), testing::read_file(dir / "before.txt"));
}

TEST(TerminalOwned, AResizeAndBackLeavesTheExactScreen) {
    const std::string tmux = find_on_path("tmux");
    if (tmux.empty()) GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    TestBoard board = small_board();
    board.retry_wait = "2";
    board.max_retries = "30";
    testing::write_board(dir.path, board);
    BulletinLock lock(dir / board.bulletin_path);
    Pane pane(tmux, dir.path);
    ASSERT_TRUE(pane.start({}));
    ASSERT_TRUE(wait_until([&] { return pane.shows("Retry #1"); })) << pane.text();
    pane.server.query({"resize-window", "-t", "zt", "-x", "60", "-y", "10"});
    ASSERT_TRUE(wait_until([&] { return pane.show("#{pane_width}x#{pane_height}") == "60x10"; }));
    // Cut at the right edge, nothing wrapped onto the next row.
    ASSERT_TRUE(wait_until([&] {
        const std::string text = pane.text();
        return text.rfind("                                Zentally 1.00", 0) == 0 &&
               text.find("\n" + std::string(31, ' ') + "Zental Test BBS\n") != std::string::npos &&
               text.find("\n\xe2\x94\x82 Reading User Name\xe2\x94\x82\xe2\x94\x82[") != std::string::npos;
    })) << pane.text();
    pane.server.query({"resize-window", "-t", "zt", "-x", "80", "-y", "25"});
    ASSERT_TRUE(wait_until([&] { return pane.show("#{pane_width}x#{pane_height}") == "80x25"; }));
    ASSERT_TRUE(wait_until([&] { return pane.shows("Retry #2"); })) << pane.text();
    lock.release();
    expect_clean_end(pane, board);
}

// ----------------------------------- owning the terminal (a pseudo-terminal)

// zental on a pseudo-terminal of our own, 80x25, as its controlling
// terminal. The slave stays open here too, to read its settings.
struct PtyRun {
    int master = -1;
    int slave = -1;
    pid_t pid = -1;
    termios before{};
    std::mutex mutex;
    std::string output;
    std::thread reader;

    // `job`: zental runs in a process group of its own under a parent that
    // waits for it, as a job of a shell does; only then does Ctrl-Z stop it.
    // `pid` is that parent. Started in the background, the job is brought to
    // the foreground once it stops, as `fg` would, after the parent writes
    // `stopped_mark`.
    enum class Job { none, foreground, background };
    static constexpr std::string_view stopped_mark = "[stopped in the background]";
    PtyRun(const std::string& dir, const std::vector<std::string>& args, bool read_output, Job job_control = Job::none,
           const std::string& program = ZENTAL_BINARY) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return;
        }
        const std::string name = ::ptsname(master);
        slave = ::open(name.c_str(), O_RDWR | O_NOCTTY);
        winsize size{};
        size.ws_col = 80;
        size.ws_row = 25;
        ::ioctl(slave, TIOCSWINSZ, &size);
        ::tcgetattr(slave, &before);
        std::vector<std::string> argv_strings = {program};
        argv_strings.insert(argv_strings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_strings) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid = ::fork();
        if (pid == 0) {
            ::setsid();
            const int tty = ::open(name.c_str(), O_RDWR);  // becomes the controlling terminal
            for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(tty, fd);
            for (int fd = 3; fd < 1024; ++fd) ::close(fd);
            rlimit no_core{0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            ::setenv("TERM", "xterm", 1);
            // The sanitizers must leave the fatal signals to the program.
            ::setenv("ASAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_abort=0:detect_leaks=0", 1);
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            if (job_control != Job::none) {
                const bool foreground = job_control == Job::foreground;
                std::signal(SIGTTOU, SIG_IGN);  // handing the terminal over from here
                const pid_t job = ::fork();
                if (job == 0) {
                    ::setpgid(0, 0);
                    if (foreground) ::tcsetpgrp(STDIN_FILENO, ::getpid());
                    std::signal(SIGTTOU, SIG_DFL);
                    ::execv(argv[0], argv.data());
                    ::_exit(127);
                }
                ::setpgid(job, job);
                if (foreground) ::tcsetpgrp(STDIN_FILENO, job);
                int status = 0;
                while (::waitpid(job, &status, foreground ? 0 : WUNTRACED) < 0 && errno == EINTR) {
                }
                if (!foreground && WIFSTOPPED(status)) {
                    if (::write(STDOUT_FILENO, stopped_mark.data(), stopped_mark.size()) < 0) ::_exit(125);
                    ::tcsetpgrp(STDIN_FILENO, job);
                    ::kill(-job, SIGCONT);
                    while (::waitpid(job, &status, 0) < 0 && errno == EINTR) {
                    }
                }
                ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        if (read_output) {
            reader = std::thread([this] {
                char buffer[4096];
                for (;;) {
                    const ssize_t n = ::read(master, buffer, sizeof buffer);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) break;
                    std::lock_guard<std::mutex> hold(mutex);
                    output.append(buffer, static_cast<std::size_t>(n));
                }
            });
        }
    }
    std::string seen() {
        std::lock_guard<std::mutex> hold(mutex);
        return output;
    }
    // The wait status, or nothing when the process still runs after `seconds`.
    std::optional<int> wait_for_end(double seconds) {
        int status = 0;
        const bool ended = wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, seconds);
        if (!ended) return std::nullopt;
        pid = -1;
        return status;
    }
    ~PtyRun() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (slave >= 0) ::close(slave);  // the reader then sees the end
        if (reader.joinable()) {
            ::close(master);
            master = -1;
            reader.join();
        }
        if (master >= 0) ::close(master);
    }
};

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Waits up to `seconds` for the run to exit with `exit_status`, its
// terminal's settings as before it.
::testing::AssertionResult exits_restored(PtyRun& run, int seconds, int exit_status) {
    const std::optional<int> status = run.wait_for_end(seconds);
    if (!status) return ::testing::AssertionFailure() << "still running";
    if (!WIFEXITED(*status)) return ::testing::AssertionFailure() << "ended by signal, status " << *status;
    if (WEXITSTATUS(*status) != exit_status)
        return ::testing::AssertionFailure() << "exit status " << WEXITSTATUS(*status) << ", not " << exit_status;
    termios after{};
    ::tcgetattr(run.slave, &after);
    if (!same_settings(after, run.before)) return ::testing::AssertionFailure() << "settings not restored";
    return ::testing::AssertionSuccess();
}

// The terminal's output ends with the restoring bytes: colours reset, the
// cursor shown below the screen.
bool ends_restored(const std::string& out) {
    const std::string restore = restore_sequence();
    return out.size() >= restore.size() && out.compare(out.size() - restore.size(), std::string::npos, restore) == 0;
}

struct EndingCase {
    std::string label;
    int signal_number;
    bool typed;  // Ctrl-\ typed on the terminal instead of kill
};

TEST(TerminalOwnedPty, EveryEndingSignalRestoresTheSettingsAndDiscardsTypedKeys) {
    const std::vector<EndingCase> cases = {
        {"SIGTERM", SIGTERM, false}, {"SIGHUP", SIGHUP, false},   {"SIGQUIT", SIGQUIT, false},
        {"Ctrl-\\", SIGQUIT, true},  {"SIGBUS", SIGBUS, false},   {"SIGSEGV", SIGSEGV, false},
        {"SIGABRT", SIGABRT, false}, {"SIGUSR1", SIGUSR1, false}, {"SIGPWR", SIGPWR, false},
        {"a real-time signal", SIGRTMIN + 3, false},
    };
    for (const EndingCase& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        TestBoard board = small_board();
        board.retry_wait = "2";
        board.max_retries = "30";
        testing::write_board(dir.path, board);
        BulletinLock lock(dir / board.bulletin_path);
        PtyRun run(dir.path, {}, true);
        ASSERT_GT(run.pid, 0);
        // The retry line has begun (only changed cells go out, so its words come apart).
        ASSERT_TRUE(wait_until([&] { return run.seen().find("System") != std::string::npos; })) << run.seen();
        termios during{};
        ::tcgetattr(run.slave, &during);
        EXPECT_EQ(during.c_lflag & (ECHO | ICANON), 0u) << "echo or line editing still on";
        EXPECT_EQ(during.c_cc[VINTR], _POSIX_VDISABLE) << "Ctrl-C still signals";

        const std::string typed = "hello\x03\r\r";
        ASSERT_EQ(::write(run.master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
        // The keys are in: the terminal holds them for a reader.
        ASSERT_TRUE(wait_until([&] {
            int waiting = 0;
            return ::ioctl(run.slave, FIONREAD, &waiting) == 0 && waiting == static_cast<int>(typed.size());
        }));
        const std::size_t before_signal = run.seen().size();
        if (c.typed) {
            ASSERT_EQ(::write(run.master, "\x1c", 1), 1);
        } else {
            ASSERT_EQ(::kill(run.pid, c.signal_number), 0);
        }
        const std::optional<int> status = run.wait_for_end(30);
        ASSERT_TRUE(status.has_value()) << "still running";
        ASSERT_TRUE(WIFSIGNALED(*status)) << *status;
        EXPECT_EQ(WTERMSIG(*status), c.signal_number);

        termios after{};
        ::tcgetattr(run.slave, &after);
        EXPECT_TRUE(same_settings(after, run.before)) << "settings not restored";
        int waiting = -1;
        ASSERT_EQ(::ioctl(run.slave, FIONREAD, &waiting), 0);
        EXPECT_EQ(waiting, 0) << "typed keys left for the shell";
        ASSERT_TRUE(wait_until([&] { return ends_restored(run.seen()); }))
            << "no restoring bytes at the end: " << run.seen().substr(before_signal);
    }
}

// zental-view at its prompt: whatever signal ends it, the terminal gets its
// echo and line editing back and the prompt is taken away.
TEST(ViewOnATerminal, ASignalAtThePromptRestoresTheSettings) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGUSR1", SIGUSR1}, {"SIGALRM", SIGALRM}};
    for (const auto& [label, signal_number] : cases) {
        SCOPED_TRACE(label);
        TempDir dir;
        testing::write_file(dir / "BLT1", "first\r\n@MORE@\r\nsecond\r\n");
        PtyRun run(dir.path, {"BLT1"}, true, PtyRun::Job::none, ZENTAL_VIEW_BINARY);
        ASSERT_GT(run.pid, 0);
        ASSERT_TRUE(wait_until([&] { return run.seen().find("-- More:") != std::string::npos; })) << run.seen();
        // The prompt is written before its keys are read: the settings come
        // a moment after it (and the signal handling before them).
        ASSERT_TRUE(wait_until([&] {
            termios during{};
            ::tcgetattr(run.slave, &during);
            return (during.c_lflag & (ECHO | ICANON)) == 0;
        })) << "the prompt reads keys unechoed";
        ASSERT_EQ(::kill(run.pid, signal_number), 0);
        const std::optional<int> status = run.wait_for_end(30);
        ASSERT_TRUE(status.has_value()) << "still running";
        ASSERT_TRUE(WIFSIGNALED(*status)) << *status;
        EXPECT_EQ(WTERMSIG(*status), signal_number);
        termios after{};
        ::tcgetattr(run.slave, &after);
        EXPECT_TRUE(same_settings(after, run.before)) << "settings not restored";
        EXPECT_TRUE(wait_until([&] { return run.seen().ends_with("\x1b" "8\x1b[K"); })) << run.seen();
    }
}

TEST(TerminalOwnedPty, AnEarlyEndRestoresTheSettingsAndDiscardsTypedKeys) {
    TempDir dir;
    TestBoard board = small_board();
    board.retry_wait = "2";
    board.max_retries = "1";  // the run gives up after one retry
    testing::write_board(dir.path, board);
    BulletinLock lock(dir / board.bulletin_path);
    PtyRun run(dir.path, {}, true);
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(wait_until([&] { return run.seen().find("System") != std::string::npos; })) << run.seen();
    const std::string typed = "hello\x03\r\r";
    ASSERT_EQ(::write(run.master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    ASSERT_TRUE(exits_restored(run, 60, 1));
    int waiting = -1;
    ASSERT_EQ(::ioctl(run.slave, FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, 0) << "typed keys left for the shell";
    // The restoring bytes, and below the screen only the line that says why.
    const std::string why = "zental: bulletin file " + std::filesystem::canonical(dir / board.bulletin_path).string() +
                            ": locked by another program; gave up after 1 retry\r\n";
    ASSERT_TRUE(wait_until([&] {
        const std::string seen = run.seen();
        return seen.size() > why.size() && seen.ends_with(why) && ends_restored(seen.substr(0, seen.size() - why.size()));
    })) << "cursor and colours not restored: " << run.seen().substr(run.seen().size() > 200 ? run.seen().size() - 200 : 0);
}

// Ctrl-Z gives the terminal back until the run is continued. A SIGSTOP,
// which cannot be caught, gives nothing back, and the shell puts its own
// settings on the terminal meanwhile. Either way the continued run takes
// the screen's settings again (no echo, no line editing) and repaints.
TEST(TerminalOwnedPty, StoppedThenContinuedItTakesTheSettingsAgain) {
    for (const bool ctrl_z : {true, false}) {
        SCOPED_TRACE(ctrl_z ? "Ctrl-Z" : "SIGSTOP");
        TempDir dir;
        TestBoard board = small_board();
        board.retry_wait = "2";
        board.max_retries = "30";
        testing::write_board(dir.path, board);
        BulletinLock lock(dir / board.bulletin_path);
        PtyRun run(dir.path, {}, true, ctrl_z ? PtyRun::Job::foreground : PtyRun::Job::none);
        ASSERT_GT(run.pid, 0);
        ASSERT_TRUE(wait_until([&] { return run.seen().find("System") != std::string::npos; })) << run.seen();
        pid_t zental = run.pid;
        if (ctrl_z) {
            ASSERT_TRUE(wait_until([&] { return (zental = child_of(run.pid)) > 0; }));
        }

        if (ctrl_z) {
            ASSERT_EQ(::write(run.master, "\x1a", 1), 1);
        } else {
            ASSERT_EQ(::kill(zental, SIGSTOP), 0);
        }
        ASSERT_TRUE(wait_until([&] { return process_state(zental) == 'T'; })) << "zental did not stop";
        if (ctrl_z) {
            termios stopped{};
            ::tcgetattr(run.slave, &stopped);
            EXPECT_TRUE(same_settings(stopped, run.before)) << "the terminal was not given back";
            ASSERT_TRUE(wait_until([&] { return ends_restored(run.seen()); })) << "cursor and colours not given back";
        } else {
            ASSERT_EQ(::tcsetattr(run.slave, TCSANOW, &run.before), 0);  // the shell's own settings
        }

        const std::size_t mark = run.seen().size();
        ASSERT_EQ(::kill(zental, SIGCONT), 0);
        ASSERT_TRUE(wait_until([&] { return run.seen().find(clear_sequence(), mark) != std::string::npos; }))
            << "no repaint after continuing";
        termios continued{};
        ::tcgetattr(run.slave, &continued);
        EXPECT_EQ(continued.c_lflag & (ECHO | ICANON), 0u) << "the terminal was not taken again";

        lock.release();
        EXPECT_TRUE(exits_restored(run, 60, 0));
    }
}

// Started in the background (`zental &`), the run waits for the foreground
// before it touches the terminal's settings or draws, as a full-screen
// program does; the shell keeps its echo and its Ctrl-C meanwhile.
TEST(TerminalOwnedPty, StartedInTheBackgroundItWaitsForTheForeground) {
    TempDir dir;
    TestBoard board = small_board();
    testing::write_board(dir.path, board);
    PtyRun run(dir.path, {}, true, PtyRun::Job::background);
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(exits_restored(run, 30, 0));
    ASSERT_TRUE(wait_until([&] { return ends_restored(run.seen()); })) << run.seen();
    const std::string seen = run.seen();
    const std::size_t stopped = seen.find(PtyRun::stopped_mark);
    ASSERT_NE(stopped, std::string::npos) << "never stopped in the background: " << seen.substr(0, 200);
    EXPECT_EQ(stopped, 0u) << "drew before it had the terminal: " << seen.substr(0, stopped);
    EXPECT_NE(seen.find(clear_sequence(), stopped), std::string::npos) << "no screen once in the foreground";
    EXPECT_TRUE(std::filesystem::exists(dir / board.bulletin_path));
}

// A terminal that stops taking output: a reader that stops reading, or
// Ctrl-S. SIGTERM must not wait for it.
TEST(TerminalOwnedPty, SigtermEndsTheRunWhileTheTerminalTakesNoOutput) {
    TempDir dir;
    const RunResult made =
        testing::run_program(ZENTAL_MKBOARD_BINARY, {dir.path, "--users", "100000", "--seed", "4"}, dir.path);
    ASSERT_EQ(made.exit_status, 0) << made.err;
    for (const bool ctrl_s : {false, true}) {
        SCOPED_TRACE(ctrl_s ? "Ctrl-S" : "not reading");
        // "/BIOS" writes all the time, so its writes soon block.
        PtyRun run(dir.path, {"/BIOS"}, ctrl_s);
        ASSERT_GT(run.pid, 0);
        if (ctrl_s) {
            ASSERT_TRUE(wait_until([&] { return run.seen().find("Reading") != std::string::npos; })) << run.seen();
            ASSERT_EQ(::write(run.master, "\x13", 1), 1);
        }
        // The amount sent stops growing while the process waits.
        std::size_t last = 0;
        ASSERT_TRUE(wait_until([&] {
            int waiting = 0;
            ::ioctl(run.master, FIONREAD, &waiting);
            const std::size_t sent = static_cast<std::size_t>(waiting) + run.seen().size();
            const bool stuck = sent > 0 && sent == last && process_state(run.pid) == 'S';
            last = sent;
            return stuck;
        })) << "the terminal never stopped taking output";
        termios during{};
        ::tcgetattr(run.slave, &during);
        ASSERT_EQ(during.c_lflag & ECHO, 0u) << "the screen is not up yet";
        ASSERT_EQ(::kill(run.pid, SIGTERM), 0);
        const std::optional<int> status = run.wait_for_end(2);
        ASSERT_TRUE(status.has_value()) << "SIGTERM waited for the terminal";
        ASSERT_TRUE(WIFSIGNALED(*status));
        EXPECT_EQ(WTERMSIG(*status), SIGTERM);
        termios after{};
        ::tcgetattr(run.slave, &after);
        EXPECT_TRUE(same_settings(after, run.before)) << "settings not restored";
        // Output stopped by Ctrl-S flows again, and the restoring bytes come last.
        if (ctrl_s) {
            EXPECT_TRUE(wait_until([&] { return ends_restored(run.seen()); }));
        }
    }
}

}  // namespace
}  // namespace zental
