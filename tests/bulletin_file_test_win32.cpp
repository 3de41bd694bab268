// Opening the bulletin under Windows share modes, and the retries while
// another process holds it: the Windows form of bulletin_file_test.cpp.
#include <gtest/gtest.h>

#include <windows.h>
#include <io.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "bulletin/bulletin_file.h"
#include "platform/files.h"
#include "platform/locked_file.h"
#include "test_support.h"
#include "win32_support.h"

namespace zental {
namespace {

using platform::OpenRefusal;
using testing::TempDir;

// ---- Opening under the share modes ---------------------------------------------

TEST(OpenLockedForWriting, ClassifiesTheCausesOfARefusal) {
    struct Case {
        int error;
        OpenRefusal refusal;
    };
    const Case cases[] = {
        {0, OpenRefusal::none},
        {ERROR_FILE_NOT_FOUND, OpenRefusal::not_found},
        {ERROR_PATH_NOT_FOUND, OpenRefusal::not_found},
        {ERROR_INVALID_DRIVE, OpenRefusal::not_found},
        {ERROR_BAD_NETPATH, OpenRefusal::not_found},
        {ERROR_TOO_MANY_OPEN_FILES, OpenRefusal::too_many_files},
        {ERROR_SHARING_VIOLATION, OpenRefusal::locked},
        {ERROR_LOCK_VIOLATION, OpenRefusal::locked},
        {ERROR_ACCESS_DENIED, OpenRefusal::access_denied},
        {ERROR_WRITE_PROTECT, OpenRefusal::access_denied},
        {ERROR_DISK_FULL, OpenRefusal::other},
        {ERROR_INVALID_NAME, OpenRefusal::other},
        {ERROR_NOT_READY, OpenRefusal::other},
    };
    // The error number is streamed after each check, so a failing row names itself without a
    // description column.
    for (const auto& c : cases) EXPECT_EQ(platform::classify_open_error(c.error), c.refusal) << c.error;
}

// Reads the present attributes first and turns just the read-only bit on or off, so the file's
// other attributes survive. The file must already exist, as the new value is built from the old
// one.
void set_read_only(const std::string& path, bool read_only) {
    const std::wstring wide = testing::widen(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    ::SetFileAttributesW(wide.c_str(), read_only ? attributes | FILE_ATTRIBUTE_READONLY
                                                 : attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

// The steps share one folder but each has its own file name, so what one open leaves behind cannot
// sway the next.
TEST(OpenLockedForWriting, CreatesOrLeavesAsItIsAndTellsCausesApart) {
    TempDir dir;
    const auto created = platform::open_locked_for_writing(dir / "NEW");
    // An assertion that ends the test, because the steps below use the descriptor, which is of use
    // only after a successful open.
    ASSERT_EQ(created.refusal, OpenRefusal::none);
    EXPECT_TRUE(created.created);
    // The contents come as pieces written one after another: "a" and "\r\n" must read back as the
    // three bytes "a\r\n", with no newline translation.
    EXPECT_TRUE(platform::replace_contents(created.fd, {"a", "\r\n"}).replaced);
    EXPECT_TRUE(platform::close_checked(created.fd));
    // Read back after the close, since the open descriptor keeps every other opener out, this
    // process included.
    EXPECT_EQ(testing::read_file(dir / "NEW"), "a\r\n");
    EXPECT_EQ(::GetFileAttributesW(testing::widen(dir / "NEW").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);

    testing::write_file(dir / "OLD", "last week's bulletin\r\n");
    const auto held = platform::open_locked_for_writing(dir / "OLD");
    ASSERT_EQ(held.refusal, OpenRefusal::none);
    // The file was there before, so the open must not claim to have made it. That flag separates
    // this case from UNFILLED below, which vanishes when closed unfilled.
    EXPECT_FALSE(held.created);
    EXPECT_TRUE(platform::close_checked(held.fd));
    EXPECT_EQ(testing::read_file(dir / "OLD"), "last week's bulletin\r\n") << "held, not emptied";

    // A file this run made and must not leave behind.
    const auto made = platform::open_locked_for_writing(dir / "MADE");
    ASSERT_EQ(made.refusal, OpenRefusal::none);
    // Takes the path together with the still open descriptor, so it must come before the close.
    // The file has to be gone once the descriptor is closed.
    platform::remove_if_same(dir / "MADE", made.fd);
    EXPECT_TRUE(platform::close_checked(made.fd));
    EXPECT_FALSE(testing::file_exists(dir / "MADE"));

    struct Case {
        const char* what;
        std::string path;
        OpenRefusal refusal;
    };
    // Must exist before the table is run, or the open of ADIR would simply create a file of that
    // name.
    std::filesystem::create_directory(dir / "ADIR");
    const Case cases[] = {
        {"missing folder", dir / "missing/BLT", OpenRefusal::not_found},
        {"missing folder, backslashes", dir.path + "\\missing\\BLT", OpenRefusal::not_found},
        {"no path", "", OpenRefusal::not_found},
        // A folder stays one: refused for good, not retried.
        {"a folder in its place", dir / "ADIR", OpenRefusal::other},
        // Only a file on disk is ever the bulletin.
        {"the NUL device", "NUL", OpenRefusal::other},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::open_locked_for_writing(c.path).refusal, c.refusal) << c.what;
    // The refusal is a coarse class, while the error number beside it yields the wording shown to
    // the user. Both are checked, as one could be right and the other wrong.
    EXPECT_EQ(platform::error_text(platform::open_locked_for_writing(dir / "missing/BLT").error),
              "No such file or directory");
    EXPECT_EQ(platform::error_text(platform::open_locked_for_writing(dir / "ADIR").error), "Is a directory");
    // For a device the explanation is carried in the detail text instead of being derived from an
    // error number.
    EXPECT_EQ(platform::open_locked_for_writing("NUL").detail, "is a device, not a file");

    // A file made and then closed without its bulletin (the run ended
    // before) is not left behind.
    const auto unfilled = platform::open_locked_for_writing(dir / "UNFILLED");
    // Unlike OLD, this file did not exist before the open. Closing it without replace_contents
    // makes it disappear, so a run that stops early leaves no empty bulletin.
    ASSERT_EQ(unfilled.refusal, OpenRefusal::none);
    EXPECT_TRUE(platform::close_checked(unfilled.fd));
    EXPECT_FALSE(testing::file_exists(dir / "UNFILLED"));

    testing::write_file(dir / "RO", "read-only bulletin\r\n");
    // Set after the contents are written, because a read-only file can no longer be opened for
    // writing.
    set_read_only(dir / "RO", true);
    const auto read_only = platform::open_locked_for_writing(dir / "RO");
    EXPECT_EQ(read_only.refusal, OpenRefusal::access_denied);
    EXPECT_EQ(platform::error_text(read_only.error), "Permission denied");
    // The attribute comes off before the folder is cleaned up, since Windows can refuse to delete
    // a read-only file.
    set_read_only(dir / "RO", false);
    EXPECT_EQ(testing::read_file(dir / "RO"), "read-only bulletin\r\n");
}

// Both other openers offer to share everything, so nothing in their own request can cause the
// refusal. It has to come from the share mode of the handle already held.
TEST(OpenLockedForWriting, NoOneElseMayOpenTheFileWhileItIsHeld) {
    TempDir dir;
    const auto opened = platform::open_locked_for_writing(dir / "BLT");
    ASSERT_EQ(opened.refusal, OpenRefusal::none);
    struct Case {
        const char* what;
        DWORD access;
        DWORD share;
    };
    const Case cases[] = {
        {"a reader sharing everything", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
        {"a writer sharing everything", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
    };
    for (const auto& c : cases) {
        HANDLE other = ::CreateFileW(testing::widen(dir / "BLT").c_str(), c.access, c.share, nullptr, OPEN_EXISTING,
                                     0, nullptr);
        EXPECT_EQ(other, INVALID_HANDLE_VALUE) << c.what;
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << c.what;
        // Reached with a valid handle just when the check above has failed; closing it keeps the
        // stray handle from holding the file any longer.
        if (other != INVALID_HANDLE_VALUE) ::CloseHandle(other);
    }
    platform::close_checked(opened.fd);
}

// Two spellings of one name reach the same file where the file system ignores case. The refusal
// therefore has to rest on the file's identity, not on comparing path text.
TEST(OpenLockedForWriting, KeepsOutTheBoardsFilesWhateverTheirNameIsSpeltLike) {
    TempDir dir;
    testing::write_file(dir / "PCBOARD.DAT", "the board's own\r\n");
    const auto keep_out = platform::identities_of({}, {dir / "PCBOARD.DAT"});
    // With an empty list the opens below would go through, and the failures would point at the
    // wrong function.
    ASSERT_EQ(keep_out.size(), 1u);
    for (const std::string& name : {std::string("PCBOARD.DAT"), std::string("pcboard.dat")}) {
        const auto attempt = platform::open_locked_for_writing(dir / name, keep_out);
        EXPECT_EQ(attempt.refusal, OpenRefusal::access_denied) << name;
        EXPECT_TRUE(attempt.board_file) << name;
        EXPECT_EQ(testing::read_file(dir / "PCBOARD.DAT"), "the board's own\r\n") << name;
    }
    // The counterpart: a list that is not empty must still let a file that is not on it be opened.
    const auto other = platform::open_locked_for_writing(dir / "BLT", keep_out);
    EXPECT_EQ(other.refusal, OpenRefusal::none);
    platform::close_checked(other.fd);
}

// The bulletin's date tells the board and the sysop when it was last
// written, also where not one byte of it changed (a quiet day).
TEST(ReplaceContents, DatesTheFileAsWrittenNowEvenWhereNoByteChanged) {
    struct Case {
        const char* what;
        std::string old_contents;
    };
    // The text written below is "top callers\r\n", 13 bytes. The first row already holds exactly
    // that; the second holds 15 bytes, so it also shows that the old tail is cut off.
    const Case cases[] = {{"the very same bytes", "top callers\r\n"}, {"other bytes", "top uploaders\r\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        testing::write_file(dir / "BLT", c.old_contents);
        const auto opened = platform::open_locked_for_writing(dir / "BLT");
        ASSERT_EQ(opened.refusal, OpenRefusal::none);
        // Borrowed from the descriptor, which still owns it: close_checked ends both, so there is
        // no CloseHandle here. The times go through this handle because the held file cannot be
        // opened a second time.
        const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(opened.fd));
        // 1 January 2000, so that a bulletin left undated shows.
        ULARGE_INTEGER long_ago{};
        // FILETIME counts steps of 100 nanoseconds from 1 January 1601. The 399 years up to 2000
        // are 145731 days, or 12591158400 seconds, and ten million steps a second gives this
        // value. The union then splits it into the two 32-bit halves.
        long_ago.QuadPart = 125911584000000000ULL;
        const FILETIME then{long_ago.LowPart, long_ago.HighPart};
        // The two null pointers leave the creation and access times alone; the last argument is
        // the time of the last write.
        ASSERT_TRUE(::SetFileTime(handle, nullptr, nullptr, &then));
        EXPECT_TRUE(platform::replace_contents(opened.fd, {"top callers", "\r\n"}).replaced);
        FILETIME written{};
        ASSERT_TRUE(::GetFileTime(handle, nullptr, nullptr, &written));
        EXPECT_TRUE(platform::close_checked(opened.fd));
        EXPECT_EQ(testing::read_file(dir / "BLT"), "top callers\r\n");
        EXPECT_GT(::CompareFileTime(&written, &then), 0) << "dated as written now";
    }
}

// ---- Another process holding the bulletin ---------------------------------------

// hold_file.exe holding a file until told to let go.
struct Holder {
    HANDLE process = nullptr;
    HANDLE release = nullptr;  // closing it lets go
};

// Starts the holder and returns once it has reported that the file is held, so a caller can try
// its own open at once without sleeping. The caller must pass the result to let_go.
Holder hold(const std::string& mode, const std::string& path) {
    testing::ChildPipes pipes = testing::make_child_pipes(true);
    Holder holder;
    holder.process = testing::start_child(testing::quote_argument(testing::widen(ZENTAL_HOLD_FILE_BINARY)) + L" " +
                                              testing::widen(mode) + L" " +
                                              testing::quote_argument(testing::widen(path)),
                                          "", pipes, nullptr);
    holder.release = pipes.in_write;
    std::string said;
    // Blocks until the holder has written a whole line, so a failure message is complete when it
    // goes into the exception.
    testing::read_until(pipes.out_read, said, "\n");
    ::CloseHandle(pipes.out_read);
    ::CloseHandle(pipes.err_read);
    // rfind with position 0 tests for a prefix: the line must begin with "held", and anything else
    // is taken as the reason for failing.
    if (said.rfind("held", 0) != 0) throw std::runtime_error("the holder could not hold " + path + ": " + said);
    return holder;
}

// The pipe is closed before the wait; the other way round, the holder would never be told to go
// and the wait would not end. Once the process has exited, Windows has closed its handles, so the
// file is free on return. Clearing the process makes a second call do nothing.
void let_go(Holder& holder) {
    if (holder.process == nullptr) return;
    ::CloseHandle(holder.release);
    testing::wait_for_exit(holder.process);
    holder.process = nullptr;
}

// Passed as the first argument to the holder. Tests loop over the list because different ways of
// holding a file must all come out as the same refusal.
const char* const holder_modes[] = {"exclusive", "reading", "locked"};

TEST(OpenLockedForWriting, RefusesWhileAnotherProcessHoldsTheFileAndLeavesIt) {
    for (const char* mode : holder_modes) {
        TempDir dir;
        const std::string path = dir / "BLT";
        testing::write_file(path, "held bulletin\r\n");
        Holder holder = hold(mode, path);
        const auto attempt = platform::open_locked_for_writing(path);
        EXPECT_EQ(attempt.refusal, OpenRefusal::locked) << mode;
        EXPECT_EQ(attempt.fd, -1) << mode;
        // Let go before the read below, which an exclusive holder would keep out.
        let_go(holder);
        EXPECT_EQ(testing::read_file(path), "held bulletin\r\n") << mode;
        // The same path opens now, which shows that the refusal came from the holder and not from
        // the file or the folder.
        const auto after = platform::open_locked_for_writing(path);
        EXPECT_EQ(after.refusal, OpenRefusal::none) << mode << ", once let go";
        EXPECT_TRUE(platform::replace_contents(after.fd, {"new\r\n"}).replaced) << mode;
        platform::close_checked(after.fd);
        EXPECT_EQ(testing::read_file(path), "new\r\n") << mode << ", once let go";
    }
}

// ---- Through the real binary -----------------------------------------------------

// zental started with standard output and error on one pipe read as it runs.
struct Running {
    HANDLE process = nullptr;
    HANDLE out = nullptr;
    std::string seen;
};

// Returns while the program is still running, so that a test can act in the middle of its
// countdown. Callers end with finish.
Running start_zental(const std::string& cwd) {
    testing::ChildPipes pipes = testing::make_child_pipes(false, true);
    Running run;
    run.process = testing::start_child(testing::quote_argument(testing::widen(ZENTAL_BINARY)), cwd, pipes, nullptr);
    run.out = pipes.out_read;
    return run;
}

// Drains the output before waiting, since a child blocked on a full pipe would never exit. The
// text is added to what read_until has already taken, so seen holds the whole output in order.
int finish(Running& run) {
    run.seen += testing::drain(run.out);
    return testing::wait_for_exit(run.process);
}

// Each search resumes one character after the last hit, so overlapping hits count too: "aa" is
// found twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(OpenBulletinFile, GivesUpAfterTheRetriesWhileAnotherProcessHoldsTheFile) {
    for (const char* mode : holder_modes) {
        TempDir dir;
        testing::write_board(dir.path, testing::small_board());
        testing::write_file(dir / "BLT1", "held bulletin\r\n");
        Holder holder = hold(mode, dir / "BLT1");
        // Returns after the program has ended, so the file stays held through every retry.
        const auto result = testing::run_zental({}, dir.path);
        let_go(holder);

        EXPECT_EQ(result.exit_status, 1) << mode;
        const std::string& out = result.out;
        const auto denied = out.find("Could not open BULLETIN file.  Access denied.");
        const auto retry1 = out.find("Retry #1");
        const auto retry2 = out.find("Retry #2");
        const auto gave_up = out.find("Maximum number of retries reached.  Exiting.");
        EXPECT_NE(denied, std::string::npos) << mode << ":\n" << out;
        EXPECT_NE(gave_up, std::string::npos) << mode << ":\n" << out;
        // A missing text gives npos, the largest value, so a lost "Retry" line breaks the chain. A
        // lost last message would still satisfy it, hence the separate check on gave_up above.
        EXPECT_TRUE(denied < retry1 && retry1 < retry2 && retry2 < gave_up) << mode << ":\n" << out;
        EXPECT_EQ(out.find("Retry #3"), std::string::npos) << mode;
        EXPECT_EQ(out.find("Writing Top"), std::string::npos) << mode << ": no report without the file";
        EXPECT_NE(result.err.find("BLT1: locked by another program; gave up after 2 retries\n"), std::string::npos)
            << mode << ":\n" << result.err;
        EXPECT_EQ(testing::read_file(dir / "BLT1"), "held bulletin\r\n") << mode;
    }
}

TEST(OpenBulletinFile, OpensTheFileOnceTheHolderLetsGoDuringTheSecondCountdown) {
    // An undisturbed run on the same board supplies the expected bulletin, so the delayed run can
    // be compared byte for byte.
    TempDir reference;
    testing::write_board(reference.path, testing::small_board());
    ASSERT_EQ(testing::run_zental({}, reference.path).exit_status, 0);
    const std::string complete = testing::read_file(reference / "BLT1");
    // Guards the comparison at the end: two equally empty bulletins would match as well.
    ASSERT_NE(complete.find("Most Active Callers"), std::string::npos);

    TempDir dir;
    testing::TestBoard board = testing::small_board();
    // Leaves a third retry in reserve, so the absence of "Retry #3" shows that the second one
    // opened the file, not that the limit was reached.
    board.max_retries = "3";
    testing::write_board(dir.path, board);
    testing::write_file(dir / "BLT1", "held bulletin\r\n");
    Holder holder = hold("exclusive", dir / "BLT1");
    Running run = start_zental(dir.path);
    // The second countdown is a whole second long: plenty for the holder to go.
    const bool saw_retry_2 = testing::read_until(run.out, run.seen, "Retry #2");
    let_go(holder);
    const int status = finish(run);

    // Checked after finish, so a failure here does not leave the program or the holder running.
    EXPECT_TRUE(saw_retry_2) << run.seen;
    EXPECT_EQ(status, 0) << run.seen;
    EXPECT_EQ(run.seen.find("Retry #3"), std::string::npos) << run.seen;
    EXPECT_EQ(run.seen.find("Maximum number of retries"), std::string::npos) << run.seen;
    EXPECT_EQ(testing::read_file(dir / "BLT1"), complete);
}

TEST(OpenBulletinFile, EndsOrRetriesByTheCauseOfTheRefusal) {
    struct Case {
        const char* what;
        std::string bulletin_path;
        bool read_only_file;
        const char* message;
        const char* reason;  // the end of the line on standard error
        std::size_t retries;
    };
    // Only another program holding the file is worth waiting for.
    const Case cases[] = {
        {"missing folder", "NOSUCHDIR\\BLT1", false, "Could not open BULLETIN file.  Directory may not exist.",
         ": No such file or directory\n", 0},
        {"a folder in its place", "ADIR", false, "Could not open BULLETIN file.", ": Is a directory\n", 0},
        {"read-only attribute", "BLT1", true, "Could not open BULLETIN file.  Access denied.", ": Permission denied\n",
         0},
        {"the USERS file, held open by zental itself", "USERS", false, "Could not open BULLETIN file.  Access denied.",
         ": is one of the board's own files\n", 0},
    };
    for (const auto& c : cases) {
        TempDir dir;
        testing::TestBoard board = testing::small_board();
        board.bulletin_path = c.bulletin_path;
        testing::write_board(dir.path, board);
        std::filesystem::create_directory(dir / "ADIR");
        if (c.read_only_file) {
            testing::write_file(dir / "BLT1", "read-only bulletin\r\n");
            set_read_only(dir / "BLT1", true);
        }
        const auto result = testing::run_zental({}, dir.path);
        EXPECT_EQ(result.exit_status, 1) << c.what;
        // The folder's message is also the beginning of the other three, so this check alone would
        // not tell the causes apart; the reason on standard error does.
        EXPECT_NE(result.out.find(c.message), std::string::npos) << c.what << ":\n" << result.out;
        EXPECT_EQ(count_of(result.out, "Retry #"), c.retries) << c.what << ":\n" << result.out;
        const std::string reason = c.reason;
        EXPECT_TRUE(result.err.size() >= reason.size() && result.err.ends_with(reason)) << c.what << ":\n" << result.err;
        EXPECT_EQ(result.out.find("Writing Top"), std::string::npos) << c.what;
        // The refusal must not create the missing folder on the way.
        EXPECT_FALSE(testing::file_exists(dir / "NOSUCHDIR")) << c.what;
        if (c.read_only_file) {
            set_read_only(dir / "BLT1", false);
            EXPECT_EQ(testing::read_file(dir / "BLT1"), "read-only bulletin\r\n") << c.what;
        }
    }
}

}  // namespace
}  // namespace zental
