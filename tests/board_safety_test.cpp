// What zental must never do to a board, whatever its settings or its
// surroundings: write over the board's own files, hang on a FIFO, or leave
// an empty bulletin because its output went away.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "rooms.h"
#include "test_support.h"
#include "users/users_file.h"

namespace zental {
namespace {

using testing::TempDir;

testing::TestBoard small_board() {
    testing::TestBoard board = testing::small_board();
    board.max_retries = "1";
    return board;
}

TEST(BoardSafety, TheBulletinNeverGoesOverTheBoardsOwnFiles) {
    struct Case {
        const char* bulletin_path;
        const char* kept;  // the file that must come through unchanged
    };
    const Case cases[] = {
        {"USERS", "USERS"},
        {"./USERS", "USERS"},
        {"users-link", "USERS"},  // another name for it
        {"ZENTAL.CFG", "ZENTAL.CFG"},
        {"PCBOARD.DAT", "PCBOARD.DAT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bulletin_path);
        TempDir dir;
        testing::TestBoard board = small_board();
        board.bulletin_path = c.bulletin_path;
        testing::write_board(dir.path, board);
        std::filesystem::create_symlink("USERS", dir / "users-link");
        const std::string before = testing::read_file(dir / c.kept);
        TempDir empty_path;
        const auto run = testing::run_zental({}, dir.path, {{"PATH", empty_path.path}});
        EXPECT_EQ(run.exit_status, 1);
        // A setting that cannot mend itself: refused at once, without retries.
        EXPECT_NE(run.out.find("Reading and Sorting USERS file.\nCould not open BULLETIN file.  Access denied.\n"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find("Retry #"), std::string::npos) << run.out;
        EXPECT_EQ(testing::read_file(dir / c.kept), before);
    }
}

TEST(BoardSafety, AFifoInAFilesPlaceIsRefusedNotWaitedOn) {
    for (const char* name : {"USERS", "ZENTAL.CFG"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        testing::write_board(dir.path, small_board());
        std::filesystem::remove(dir / name);
        ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0);
        TempDir empty_path;
        const auto run = testing::run_zental({}, dir.path, {{"PATH", empty_path.path}});
        EXPECT_EQ(run.exit_status, 1);
        const std::string expected =
            std::string(name) == "USERS" ? "Could not open USERS file.\n" : "Error opening 'ZENTAL.CFG'.";
        EXPECT_NE(run.out.find(expected), std::string::npos) << run.out;
    }
}

// Run through bash so that zental's output can go to a reader that leaves at
// once, or the run can get a file-size limit.
testing::RunResult run_in_shell(const std::string& dir, const std::string& script) {
    TempDir empty_path;
    return testing::run_program("/bin/bash", {"-c", script, "bash", ZENTAL_BINARY}, dir,
                                {{"PATH", empty_path.path + ":/usr/bin:/bin"}});
}

TEST(BoardSafety, OutputThatGoesAwayStillLeavesAWholeBulletin) {
    TempDir dir;
    testing::write_board(dir.path, small_board());
    TempDir reference;
    testing::write_board(reference.path, small_board());
    TempDir empty_path;
    ASSERT_EQ(testing::run_zental({}, reference.path, {{"PATH", empty_path.path}}).exit_status, 0);

    testing::write_file(dir / "BLT1", "the bulletin of yesterday");
    // The reader has gone before zental writes its first line.
    const auto run = run_in_shell(dir.path, R"("$1" | (exec 0<&-; sleep 0.2); exit "${PIPESTATUS[0]}")");
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_EQ(testing::read_file(dir / "BLT1"), testing::read_file(reference / "BLT1"));
}

TEST(BoardSafety, AFileSizeLimitIsReportedNotFatal) {
    TempDir dir;
    testing::TestBoard board = small_board();
    for (int i = 0; i < 300; ++i) board.users.push_back({"USER " + std::to_string(i), "TOWN", "261101",
                                                         static_cast<std::uint16_t>(i + 1), 1, 1,
                                                         static_cast<std::uint64_t>(1000 + i), 0});
    board.list_size = "999";
    testing::write_board(dir.path, board);
    // 4 blocks of 1 KiB: the bulletin of some 300 rows a report cannot fit.
    const auto run = run_in_shell(dir.path, R"(ulimit -f 4; exec "$1")");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.out.find("Could not write BULLETIN file.\n"), std::string::npos) << run.out;
}

// The bulletin of a board run from start to end, for comparing.
std::string complete_bulletin(const testing::TestBoard& board) {
    TempDir reference;
    testing::write_board(reference.path, board);
    TempDir empty_path;
    const auto run = testing::run_zental({}, reference.path, {{"PATH", empty_path.path}});
    EXPECT_EQ(run.exit_status, 0) << run.out;
    return testing::read_file(reference / "BLT1");
}

TEST(BoardSafety, ClosedStandardDescriptorsNeverBecomeTheBulletin) {
    const std::string expected = complete_bulletin(small_board());
    for (const char* closing : {"<&- >&- 2>&-", ">&-", "<&- >&-", "2>&-"}) {
        SCOPED_TRACE(closing);
        TempDir dir;
        testing::write_board(dir.path, small_board());
        const auto run = run_in_shell(dir.path, std::string(R"(exec "$1" )") + closing);
        EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
        EXPECT_EQ(testing::read_file(dir / "BLT1"), expected);
    }
}

TEST(BoardSafety, StandardOutputIntoTheBulletinOrABoardFileIsRefused) {
    struct Case {
        const char* redirection;
        const char* file;        // the file the output goes into
        const char* message;     // on standard error; empty: standard error is that file
        bool truncated_by_shell;
    };
    const Case cases[] = {
        {"> BLT1", "BLT1", "Could not open BULLETIN file.  Access denied.\n", true},
        {">> BLT1", "BLT1", "Could not open BULLETIN file.  Access denied.\n", false},
        {">> bulletin-link", "BLT1", "Could not open BULLETIN file.  Access denied.\n", false},
        {"2>> BLT1", "BLT1", "", false},
        {">> BLT1 2>&1", "BLT1", "", false},
        {">> USERS", "USERS", "Could not open USERS file.\n", false},
        {"2>> USERS", "USERS", "", false},
        {">> PCBOARD.DAT", "PCBOARD.DAT", "Could not open USERS file.\n", false},
        {">> ZENTAL.CFG", "ZENTAL.CFG", "Could not open USERS file.\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.redirection);
        TempDir dir;
        testing::write_board(dir.path, small_board());
        testing::write_file(dir / "BLT1", "yesterday's bulletin\r\n");
        std::filesystem::create_symlink("BLT1", dir / "bulletin-link");
        const std::string before = testing::read_file(dir / c.file);
        const auto run = run_in_shell(dir.path, std::string(R"(exec "$1" )") + c.redirection);
        EXPECT_EQ(run.exit_status, 1);
        if (*c.message == '\0') {
            EXPECT_EQ(run.err, "");
        } else {
            // The message, then the line that says which file the output goes into.
            const std::string which = std::string(c.file) == "BLT1" ? "the bulletin file" : "one of the board's files";
            const std::string named = std::string(c.file) == "BLT1" ? "BLT1" : c.file;
            EXPECT_EQ(run.err.substr(0, std::string(c.message).size()), c.message);
            EXPECT_NE(run.err.find("zental: standard output /"), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("/" + named + ": goes into " + which + "\n"), std::string::npos) << run.err;
        }
        EXPECT_EQ(testing::read_file(dir / c.file), c.truncated_by_shell ? "" : before) << "not one byte written";
        if (std::string(c.file) != "BLT1") {
            EXPECT_EQ(testing::read_file(dir / "BLT1"), "yesterday's bulletin\r\n");
        }
    }
}

TEST(BoardSafety, ADeviceInAnInputsPlaceIsRefusedAtOnce) {
    struct Case {
        const char* label;
        std::vector<std::string> args;
        const char* replaced;  // the file made a link to the device
        const char* message;
    };
    const Case cases[] = {
        {"PCBOARD.DAT", {}, "PCBOARD.DAT", "\nCould not open PCBOARD.DAT file.\n"},
        {"configuration file by /F:", {"/F:/dev/zero"}, nullptr, "Error opening '/dev/zero'."},
        {"configuration file", {}, "ZENTAL.CFG", "Error opening 'ZENTAL.CFG'."},
        {"USERS file", {}, "USERS", "Could not open USERS file.\n"},
    };
    for (const char* device : {"/dev/zero", "/dev/null"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.label) + " as " + device);
            TempDir dir;
            testing::write_board(dir.path, small_board());
            std::vector<std::string> args = c.args;
            if (c.replaced != nullptr) {
                std::filesystem::remove(dir / c.replaced);
                std::filesystem::create_symlink(device, dir / c.replaced);
            } else {
                args = {std::string("/F:") + device};
            }
            TempDir empty_path;
            // A run that hangs on the device is cut off, and fails the test.
            std::vector<std::string> timed = {"20", ZENTAL_BINARY};
            timed.insert(timed.end(), args.begin(), args.end());
            const auto run = testing::run_program("/usr/bin/timeout", timed, dir.path, {{"PATH", empty_path.path}});
            EXPECT_EQ(run.exit_status, 1) << run.out;
            const std::string message =
                c.replaced == nullptr ? std::string("Error opening '") + device + "'." : std::string(c.message);
            EXPECT_NE(run.out.find(message), std::string::npos) << run.out;
            EXPECT_FALSE(testing::file_exists(dir / "BLT1"));
        }
    }
}

// Only a regular file is ever the bulletin: a device or FIFO in its place,
// reached by a link or not, is refused at once and gets nothing.
TEST(BoardSafety, ADeviceOrFifoAsTheBulletinIsRefusedAtOnce) {
    struct Case {
        const char* what;
        std::string bulletin_path;
        const char* kind;  // as the line on standard error says it
    };
    TempDir dir;
    std::vector<Case> cases = {{"/dev/null", "/dev/null", "is a device"},
                               {"/dev/full", "/dev/full", "is a device"},
                               {"a link to /dev/null", dir / "null-link", "is a device"},
                               {"a FIFO with a reader", dir / "FIFO", "is a FIFO"}};
    std::filesystem::create_symlink("/dev/null", dir / "null-link");
    ASSERT_EQ(::mkfifo((dir / "FIFO").c_str(), 0600), 0);
    const int reader = ::open((dir / "FIFO").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // A block device over a file of the test's own, when one can be made.
    TempDir backing;
    const std::string image = backing / "image";
    testing::write_file(image, std::string(1 << 20, '\0'));
    std::string loop;
    if (FILE* p = ::popen(("losetup --find --show " + image + " 2>/dev/null").c_str(), "r")) {
        char line[256] = {};
        if (std::fgets(line, sizeof line, p) != nullptr) loop = std::string(line, std::strcspn(line, "\n"));
        ::pclose(p);
    }
    if (!loop.empty()) cases.push_back({"a loop device", loop, "is a device"});
    else std::cout << "no loop device could be attached (needs root and losetup): that case is left out\n";

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir board_dir;
        testing::TestBoard board = small_board();
        board.bulletin_path = c.bulletin_path;
        testing::write_board(board_dir.path, board);
        const auto run = testing::run_zental({}, board_dir.path);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_NE(run.out.find("Reading and Sorting USERS file.\nCould not open BULLETIN file.\n"), std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find("Retry #"), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(c.kind), std::string::npos) << run.err;
    }
    char byte;
    EXPECT_LE(::read(reader, &byte, 1), 0) << "nothing reached the FIFO's reader";
    ::close(reader);
    if (!loop.empty()) {
        (void)!std::system(("losetup -d " + loop).c_str());
        EXPECT_EQ(testing::read_file(image), std::string(1 << 20, '\0')) << "nothing written onto the device";
    }
}

// zental started in `dir` with its outputs on /dev/null and no core dumps.
pid_t start_quietly(const std::string& dir) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd) ::dup2(null_fd, fd);
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::execl(ZENTAL_BINARY, ZENTAL_BINARY, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

long long file_size(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

// Every signal that ends a run by default, sent while the bulletin is going
// in (seen from outside as the file growing past its old length): the run
// still ends by that signal, but only once the whole new bulletin is in.
TEST(BoardSafety, EverySignalThatEndsTheRunWaitsForTheWholeBulletin) {
    testing::TestBoard board = small_board();
    // Colour texts of 256 KiB: a bulletin of some 25 MB, long enough to be
    // caught going in.
    board.frame_color = "@X0B" + std::string(1 << 18, 'F');
    board.data_color = "@X07" + std::string(1 << 18, 'D');
    const std::string complete = complete_bulletin(board);
    ASSERT_GT(complete.size(), 20u << 20);
    const std::string old_contents = "yesterday's bulletin\r\n";
    const int signals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,  SIGPWR,    SIGVTALRM,
                           SIGPROF, SIGIO,  SIGXCPU, SIGSYS,  SIGTRAP, SIGSTKFLT, SIGRTMIN + 2, SIGSEGV,
                           SIGBUS,  SIGABRT, SIGFPE, SIGILL};
    int caught_going_in = 0;
    for (const int signal_number : signals) {
        SCOPED_TRACE(::strsignal(signal_number));
        TempDir dir;
        testing::write_board(dir.path, board);
        testing::write_file(dir / "BLT1", old_contents);
        const pid_t pid = start_quietly(dir.path);
        ASSERT_GT(pid, 0);
        int status = 0;
        bool sent = false;
        // Looked at without pause until the file grows or the run is over.
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (file_size(dir / "BLT1") > static_cast<long long>(old_contents.size())) {
                // Stopped, the run is seen where it is: on a loaded machine
                // this test may lose the processor between seeing the file
                // grow and signalling, long enough for the run to end.
                ASSERT_EQ(::kill(pid, SIGSTOP), 0);
                ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
                if (!WIFSTOPPED(status)) break;  // it ended first
                sent = file_size(dir / "BLT1") < static_cast<long long>(complete.size());
                ASSERT_EQ(::kill(pid, signal_number), 0);
                ASSERT_EQ(::kill(pid, SIGCONT), 0);
                ASSERT_EQ(::waitpid(pid, &status, 0), pid);
                break;
            }
        }
        const std::string left = testing::read_file(dir / "BLT1");
        EXPECT_TRUE(left == complete) << left.size() << " bytes left of " << complete.size();
        if (sent) {
            ++caught_going_in;
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << "status " << status;
        }
    }
    std::cout << "caught going in " << caught_going_in << " of " << std::size(signals) << " times\n";
    EXPECT_GT(caught_going_in, 0);
}

// Outside the commit, a signal ends the run at once: the old bulletin is
// kept, and one this run made is taken away again.
TEST(BoardSafety, ASignalBeforeTheCommitKeepsTheOldBulletinOrNone) {
    testing::TestBoard board = small_board();
    board.frame_color = "@X0B" + std::string(1 << 18, 'F');
    board.data_color = "@X07" + std::string(1 << 18, 'D');
    const std::string complete = complete_bulletin(board);
    int removed = 0;
    for (const int signal_number : {SIGTERM, SIGHUP, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(::strsignal(signal_number));
        TempDir dir;
        testing::write_board(dir.path, board);
        const pid_t pid = start_quietly(dir.path);
        ASSERT_GT(pid, 0);
        int status = 0;
        bool sent = false;
        // The moment the new bulletin exists, still empty: the reports are
        // being gathered.
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (file_size(dir / "BLT1") == 0) {
                ASSERT_EQ(::kill(pid, signal_number), 0);
                sent = true;
                break;
            }
        }
        if (sent) {
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        }
        const bool absent = !testing::file_exists(dir / "BLT1");
        EXPECT_TRUE(absent || testing::read_file(dir / "BLT1") == complete) << "never a new empty bulletin";
        if (sent) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << "status " << status;
        }
        removed += absent;
    }
    std::cout << "the made bulletin was removed " << removed << " of 4 times\n";
}

testing::TestUser named(const char* name) {
    testing::TestUser user;
    user.name = name;
    return user;
}

TEST(UsersFileBuffer, DiscardedBytesAreFetchedAfresh) {
    TempDir dir;
    const std::string path = dir / "USERS";
    testing::write_file(path, testing::users_file({named("FIRST"), named("SECOND")}));
    UsersFile users = users_from_descriptor(*platform::open_read_only(path));
    std::uint8_t name[6];
    testing::seek_record(users, 2);
    read_field(users, name, sizeof name);
    EXPECT_EQ(std::string(name, name + 6), "SECOND");
    // The board renames the user meanwhile.
    testing::write_file(path, testing::users_file({named("FIRST"), named("THIRD!")}));
    testing::seek_record(users, 2);
    read_field(users, name, sizeof name);
    EXPECT_EQ(std::string(name, name + 6), "SECOND") << "still buffered";
    testing::discard_buffer(users);
    testing::seek_record(users, 2);
    read_field(users, name, sizeof name);
    EXPECT_EQ(std::string(name, name + 6), "THIRD!");
    close_users(users);
}

}  // namespace
}  // namespace zental
