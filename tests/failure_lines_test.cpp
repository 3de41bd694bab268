// Each failure through the real program: the plain status lines on standard
// output, and one line on standard error naming the path and the reason. Of a
// POSIX host: devices, write locks, a shell's file-size limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"

namespace zental {
namespace {

using testing::TempDir;

// Resolves links, so that the expected text matches the resolved paths the program prints even
// where the temporary folder is reached through a link. It throws if the path does not exist, so
// call it while the folder is still there.
std::string real_path(const std::string& path) { return std::filesystem::canonical(path).string(); }

// ---- each failure through the real program ----------------------------------

const std::string workspace = "Initializing program workspace.\nOpening USERS file READ-ONLY.\n";
// The status lines build on each other in the order the program prints them. Constants in one file
// are set up in order of definition, so workspace must stay above this one.
const std::string scanned = workspace + "Reading and Sorting USERS file.\n";
const std::string reports =
    "Writing Top Uploaders Report.\n"
    "Writing Top Downloaders Report.\n"
    "Writing Top Zero Byte Uploaders Report.\n"
    "Writing Top Callers Report.\n";
const std::string no_file = ": No such file or directory\n";
// Holds a single retry, which fits the max_retries of "1" that the test loop sets; changing one
// means changing the other.
const std::string given_up = "Could not open BULLETIN file.  Access denied.\nRetry #1\n"
                             "Maximum number of retries reached.  Exiting.\n";

// Holds a POSIX write lock on a file for as long as it lives, as another
// zental would.
struct HeldLock {
    // A write lock needs a descriptor open for writing, and O_CREAT makes the file when the board
    // has no bulletin yet.
    explicit HeldLock(const std::string& path) : fd(::open(path.c_str(), O_RDWR | O_CREAT, 0644)) {
        // The braces zero the remaining fields: start 0 and length 0 cover the file from its first
        // byte to its end, however far it grows.
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        // F_SETLK fails at once if the lock is taken, where F_SETLKW would wait and hang the test.
        if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0) throw std::runtime_error("cannot lock " + path);
    }
    // Closing gives the lock up. POSIX drops a process's locks on a file when it closes any
    // descriptor of that file, so the test must not open and close the bulletin itself while this
    // object lives.
    ~HeldLock() { ::close(fd); }
    // A copy would close the same descriptor a second time and end the lock early.
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    int fd;
};

// Standard output keeps the plain status lines it has always had (no
// terminal here); standard error gets one line per failure, after any
// warning. <DIR> is the board's folder.
TEST(FailureDiagnostics, NameThePathAndTheReasonOnStandardError) {
    struct Case {
        const char* label;
        // Changes the board's settings before they are written, and may put folders into its
        // directory that stand in the way of a file.
        std::function<void(testing::TestBoard&, const std::string& dir)> prepare;
        std::vector<std::string> args;
        // Expected text with marks for what differs from run to run: <T> is the elapsed time, and
        // in err <DIR> and <OUT> are the two temporary folders.
        std::string out;
        std::string err;
        int status = 1;
        bool hold_bulletin = false;   // another program holds a lock on BLT1
        const char* shell = nullptr;  // run under sh with this line before zental
        // Done once the board is written; <OUT> is a folder outside the board.
        std::function<void(const std::string& dir, const std::string& outside)> after = nullptr;
    };
    // `count` lines; after a DOS end-of-file marker, a whole PCBOARD.DAT that
    // must not count.
    const auto pcboard_of = [](int count, bool marker = false) {
        // With the marker, 94 complete lines follow the 0x1A byte. A reader that went past it
        // would find the USERS line and the board name and report nothing, so the expected message
        // still counts 5 or 30 lines. Used as an after step, it replaces the PCBOARD.DAT that
        // write_board made.
        return [count, marker](const std::string& dir, const std::string&) {
            const std::string rest = marker ? "\x1A" + testing::numbered_lines(94, {{29, "USERS"}}) : "";
            testing::write_file(dir + "/PCBOARD.DAT", testing::numbered_lines(count, {{29, "USERS"}}) + rest);
        };
    };
    const auto users_at = [](std::string path) {
        // Captures the path by value, since the returned function is called long after users_at
        // has ended.
        return [path](testing::TestBoard& board, const std::string&) { board.users_path = path; };
    };
    const auto bulletin_at = [](std::string path) {
        return [path](testing::TestBoard& board, const std::string&) { board.bulletin_path = path; };
    };
    // Strings with a zero byte are given with their length, 7 for "USERS\0x" and 6 for "BLT1\0x",
    // or they would end at that byte. Control bytes must come out as text such as \x1b, so that a
    // path from the configuration cannot steer the terminal that shows the message.
    const Case cases[] = {
        {"a run that works says nothing", [](auto&, auto&) {}, {}, scanned + reports +
         "Program Execution Finished. \nTime Elapsed: <T>\n", "", 0},
        {"USERS missing", users_at("MISSING"), {}, workspace + "Could not open USERS file.\n",
         "zental: USERS file <DIR>/MISSING" + no_file},
        {"USERS at an absolute path", users_at("/nonexistent/USERS"), {}, workspace + "Could not open USERS file.\n",
         "zental: USERS file /nonexistent/USERS" + no_file},
        {"USERS is a folder",
         [](testing::TestBoard& board, const std::string& dir) {
             board.users_path = "SUB";
             std::filesystem::create_directory(dir + "/SUB");
         },
         {}, workspace + "Could not open USERS file.\n", "zental: USERS file <DIR>/SUB: Is a directory\n"},
        {"USERS path with a zero byte", users_at(std::string("USERS\0x", 7)), {},
         workspace + "Could not open USERS file.\n", "zental: USERS file <DIR>/USERS\\x00x: the name holds a zero byte\n"},
        {"bulletin path with a zero byte", bulletin_at(std::string("BLT1\0x", 6)), {},
         scanned + "Could not open BULLETIN file.\n", "zental: bulletin file <DIR>/BLT1\\x00x: Invalid argument\n"},
        {"USERS is a device", users_at("/dev/zero"), {}, workspace + "Could not open USERS file.\n",
         "zental: USERS file /dev/zero: is a device, not a file\n"},
        {"bulletin names the USERS file", bulletin_at("USERS"), {},
         scanned + "Could not open BULLETIN file.  Access denied.\n",
         "zental: bulletin file <DIR>/USERS: is one of the board's own files\n"},
        {"USERS path with control bytes", users_at("U\x1b]0;owned\x07"), {},
         workspace + "Could not open USERS file.\n", "zental: USERS file <DIR>/U\\x1b]0;owned\\x07" + no_file},
        {"DOS path to USERS, as resolved and as written",
         [](testing::TestBoard& board, const std::string& dir) {
             // No /DRIVE: is given, so C: is guessed as the board's folder and the names are
             // matched without regard to case. The message shows the resolved path first and the
             // written one in brackets.
             board.users_path = "C:\\MAIN\\USERS";
             std::filesystem::create_directories(dir + "/main/users");
         },
         {}, workspace + "Could not open USERS file.\n",
         "zental: USERS file <DIR>/main/users (C:\\MAIN\\USERS): Is a directory\n"},
        {"an unknown option, then the failure", users_at("MISSING"), {"/NOCLL", "/FILE:x.cfg"},
         workspace + "Could not open USERS file.\n",
         "zental: ignoring unknown option '/NOCLL'\nzental: ignoring unknown option '/FILE:x.cfg'\n"
         "zental: USERS file <DIR>/MISSING" + no_file},
        {"bulletin folder missing", bulletin_at("NODIR/BLT1"), {},
         scanned + "Could not open BULLETIN file.  Directory may not exist.\n",
         "zental: bulletin file <DIR>/NODIR/BLT1" + no_file},
        {"bulletin DOS path without a host path", bulletin_at("C:\\NOWHERE\\BLT5"), {},
         scanned + "Could not open BULLETIN file.  Directory may not exist.\n",
         "zental: bulletin file C:\\NOWHERE\\BLT5: no host path for this DOS path\n"},
        {"bulletin held by another program past the retries", [](auto&, auto&) {}, {}, scanned + given_up,
         "zental: bulletin file <DIR>/BLT1: locked by another program; gave up after 1 retry\n", 1, true},
        {"bulletin is a folder",
         [](testing::TestBoard& board, const std::string& dir) {
             // Two retries are allowed, yet no "Retry" line is expected: a folder in the
             // bulletin's place is a final failure, unlike a lock that may go away.
             board.max_retries = "2";
             std::filesystem::create_directory(dir + "/BLT1");
         },
         {}, scanned + "Could not open BULLETIN file.\n", "zental: bulletin file <DIR>/BLT1: Is a directory\n"},
        {"bulletin cut short by a file-size limit", [](auto&, auto&) {}, {},
         scanned + reports + "Could not write BULLETIN file.\n", "zental: bulletin file <DIR>/BLT1: File too large\n",
         1, false, "ulimit -f 2"},
        {"PCBOARD.DAT too short for the USERS file", [](auto&, auto&) {}, {}, workspace + "Could not open USERS file.\n",
         "zental: PCBOARD.DAT <DIR>/PCBOARD.DAT: line 29 (USERS file) is missing: the file has 5 lines\n", 1, false,
         nullptr, pcboard_of(5)},
        {"PCBOARD.DAT too short for the board name", [](auto&, auto&) {}, {},
         scanned + reports + "Program Execution Finished. \nTime Elapsed: <T>\n",
         "zental: PCBOARD.DAT <DIR>/PCBOARD.DAT: line 94 (board name) is missing: the file has 30 lines; the board "
         "name is left blank\n",
         0, false, nullptr, pcboard_of(30)},
        {"PCBOARD.DAT ended by 0x1A before the USERS file", [](auto&, auto&) {}, {},
         workspace + "Could not open USERS file.\n",
         "zental: PCBOARD.DAT <DIR>/PCBOARD.DAT: line 29 (USERS file) is missing: the file has 5 lines\n", 1, false,
         nullptr, pcboard_of(5, true)},
        {"PCBOARD.DAT ended by 0x1A before the board name", [](auto&, auto&) {}, {},
         scanned + reports + "Program Execution Finished. \nTime Elapsed: <T>\n",
         "zental: PCBOARD.DAT <DIR>/PCBOARD.DAT: line 94 (board name) is missing: the file has 30 lines; the board "
         "name is left blank\n",
         0, false, nullptr, pcboard_of(30, true)},
        {"USERS file with a partial record at its end", [](auto&, auto&) {}, {},
         scanned + reports + "Program Execution Finished. \nTime Elapsed: <T>\n",
         "zental: USERS file <DIR>/USERS: 1300 bytes is not a whole number of 400-byte records: the last 100 bytes "
         "are part of a record\n",
         0, false, nullptr,
         [](const std::string& dir, const std::string&) {
             // The small board's file is 1200 bytes, three records of 400, and 100 more make the
             // 1300 of the message. The partial record brings a warning, and the run still ends
             // with status 0.
             testing::write_file(dir + "/USERS", testing::read_file(dir + "/USERS") + std::string(100, 'x'));
         }},
        {"a DOS path led out of its drive by a link to a folder outside",
         [](testing::TestBoard& board, const std::string&) {
             // USERS exists in the board's folder, so this path fixes C: there; without that the
             // bulletin would fail for an unknown drive before the link is looked at.
             board.users_path = "C:\\USERS";
             board.bulletin_path = "C:\\GEN\\BLT5";
         },
         {}, scanned + "Could not open BULLETIN file.  Directory may not exist.\n",
         "zental: C:\\GEN\\BLT5: the link <DIR>/GEN leads to <OUT>, outside the drive's folder <DIR>: refused\n"
         "zental: bulletin file C:\\GEN\\BLT5: no host path for this DOS path\n",
         1, false, nullptr,
         [](const std::string& dir, const std::string& outside) {
             std::filesystem::create_symlink(outside, dir + "/GEN");
         }},
        {"a DOS path led out of its drive by a link to /",
         [](testing::TestBoard& board, const std::string&) {
             board.users_path = "C:\\USERS";
             // Through the link to "/" this names a folder that does exist, so the refusal comes
             // from the link and not from a missing folder.
             board.bulletin_path = "C:\\SLASH\\<OUTSIDE>\\BLT5";
         },
         {}, scanned + "Could not open BULLETIN file.  Directory may not exist.\n",
         "zental: C:\\SLASH\\<OUTSIDE>\\BLT5: the link <DIR>/SLASH leads to /, outside the drive's folder <DIR>: "
         "refused\n"
         "zental: bulletin file C:\\SLASH\\<OUTSIDE>\\BLT5: no host path for this DOS path\n",
         1, false, nullptr,
         [](const std::string& dir, const std::string&) { std::filesystem::create_symlink("/", dir + "/SLASH"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        TempDir empty_path;
        TempDir outside;
        // The outside folder as a DOS path from "/" gives: TMP\ZENTAL-TEST-...
        std::string outside_dos = real_path(outside.path).substr(1);
        std::replace(outside_dos.begin(), outside_dos.end(), '/', '\\');
        testing::TestBoard board = testing::small_board();
        // Set before prepare, so that a case can still choose its own number, as the one with a
        // folder for a bulletin does.
        board.max_retries = "1";
        c.prepare(board, dir.path);
        // The mark is filled in here because prepare is given the board's folder but not the
        // outside one.
        board.bulletin_path = testing::replaced(board.bulletin_path, {{"<OUTSIDE>", outside_dos}});
        testing::write_board(dir.path, board);
        // Must follow write_board, since these steps rewrite or extend the files it made.
        if (c.after) c.after(dir.path, outside.path);
        // Lives until the end of this pass, so the lock covers the whole run. Being declared after
        // dir, it is released before that folder's object is destroyed.
        std::optional<HeldLock> held;
        if (c.hold_bulletin) held.emplace(dir / "BLT1");
        testing::RunResult result;
        if (c.shell != nullptr) {
            // After -c and its line, sh takes the next argument as $0 and the rest as "$@", so the
            // binary and its options pass through without being split. The exec puts zental in the
            // shell's place: the file-size limit stays in force and the exit status is zental's
            // own.
            std::vector<std::string> args = {"-c", std::string(c.shell) + "; exec \"$0\" \"$@\"", ZENTAL_BINARY};
            args.insert(args.end(), c.args.begin(), c.args.end());
            // The shell needs its full path, as PATH names an empty folder; ulimit and exec are
            // built into it.
            result = testing::run_program("/bin/sh", args, dir.path, {{"PATH", empty_path.path}});
        } else {
            result = testing::run_zental(c.args, dir.path, {{"PATH", empty_path.path}});
        }
        const std::regex elapsed(R"(Time Elapsed: \d+ min\. \d+ sec\.)");
        EXPECT_EQ(std::regex_replace(result.out, elapsed, "Time Elapsed: <T>"), c.out);
        // The whole of standard error is compared, so an extra warning fails a case as surely as a
        // missing line.
        EXPECT_EQ(result.err, testing::replaced(c.err, {{"<DIR>", real_path(dir.path)},
                                                        {"<OUT>", real_path(outside.path)},
                                                        {"<OUTSIDE>", outside_dos}}));
        // Checked in every case, as a bulletin that followed a link out of the drive would turn up
        // here even if the messages were right.
        EXPECT_TRUE(std::filesystem::is_empty(outside.path)) << "nothing written outside the board";
        EXPECT_EQ(result.exit_status, c.status);
    }
}

}  // namespace
}  // namespace zental
