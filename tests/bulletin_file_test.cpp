#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bulletin/bulletin_file.h"
#include "platform/locked_file.h"
#include "rooms.h"
#include "test_support.h"

namespace zental {
namespace {

using platform::OpenRefusal;
using testing::TempDir;

// ---- The same file, whole, at the close -------------------------------------

struct FileFacts {
    ino_t inode;
    mode_t mode;
    nlink_t links;
    time_t modified;
};

FileFacts facts_of(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) throw std::runtime_error("cannot stat " + path);
    return {info.st_ino, info.st_mode, info.st_nlink, info.st_mtime};
}

TEST(BulletinWrite, NothingReachesTheFileUntilTheWholeBulletinGoesInAtTheClose) {
    // Rows that cross the pieces the bytes are kept in, and old contents
    // shorter, longer and much longer than the new.
    std::string rows;
    for (int i = 0; rows.size() < 3 * bulletin_piece_size; ++i) rows += "row " + std::to_string(i) + "\n";
    const auto stored = [](const std::string& text) {
        std::string bytes;
        for (char ch : text) bytes += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        return bytes;
    };
    // Yesterday's bulletin where most stretches already hold today's bytes.
    std::string mostly_same = stored(rows) + "yesterday's longer tail\r\n";
    mostly_same[3] = '#';
    mostly_same[bulletin_piece_size + 40000] = '#';
    struct Case {
        const char* label;
        std::string old_contents;
        std::string new_text;
    };
    const Case cases[] = {
        {"no old contents", "", "one line\n"},
        {"longer than the old", "old\r\n", rows},
        {"shorter than the old: the tail goes", std::string(5000, 'o'), "short\n"},
        {"nothing new at all", "old bulletin\r\n", ""},
        {"much shorter than a long old one", std::string(4 * bulletin_piece_size + 7, 'o'), rows.substr(0, 70001)},
        {"the same bytes in most places", mostly_same, rows},
        {"the same bytes, shorter", stored(rows.substr(0, 90000)), rows},
        {"the very same bytes", stored(rows), rows},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string path = dir / "BLT";
        testing::write_file(path, c.old_contents);
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        ASSERT_EQ(::link(path.c_str(), (dir / "BLT.LNK").c_str()), 0);
        // Dated in the year 2000, so that a bulletin left undated shows.
        const struct timespec long_ago[2] = {{946684800, 0}, {946684800, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), long_ago, 0), 0);
        const FileFacts before = facts_of(path);

        const auto opened = platform::open_locked_for_writing(path);
        ASSERT_EQ(opened.refusal, OpenRefusal::none);
        EXPECT_FALSE(opened.created);
        BulletinFile bulletin = testing::gathering_bulletin();
        bulletin.fd = opened.fd;
        bulletin.path = path;
        for (std::size_t at = 0; at < c.new_text.size(); at += 4093) {
            bulletin_write(bulletin, std::string_view(c.new_text).substr(at, 4093));
        }
        const std::string expected = stored(c.new_text);
        EXPECT_EQ(testing::read_file(path), c.old_contents) << "nothing written while the reports are gathered";

                EXPECT_FALSE(close_bulletin_file(bulletin));
        EXPECT_EQ(testing::read_file(path), expected);
        EXPECT_EQ(testing::read_file(dir / "BLT.LNK"), expected) << "the same file, so its other names see it too";
        const FileFacts after = facts_of(path);
        EXPECT_GT(after.modified, before.modified) << "dated as written now";
        EXPECT_EQ(after.inode, before.inode);
        EXPECT_EQ(after.mode, before.mode);
        EXPECT_EQ(after.links, 2u);
    }
}

// ---- Opening under the lock --------------------------------------------------

TEST(OpenLockedForWriting, ClassifiesTheCausesOfARefusal) {
    struct Case {
        int error;
        OpenRefusal refusal;
    };
    const Case cases[] = {
        {ENOENT, OpenRefusal::not_found},       {ENOTDIR, OpenRefusal::not_found},
        {EMFILE, OpenRefusal::too_many_files},  {ENFILE, OpenRefusal::too_many_files},
        {EACCES, OpenRefusal::access_denied},   {EPERM, OpenRefusal::access_denied},
        {EROFS, OpenRefusal::access_denied},    {ETXTBSY, OpenRefusal::access_denied},
        {EAGAIN, OpenRefusal::locked},          {EISDIR, OpenRefusal::other},
        {ENOSPC, OpenRefusal::other},           {EIO, OpenRefusal::other},
        {ENAMETOOLONG, OpenRefusal::other},     {ENOLCK, OpenRefusal::other},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::classify_open_error(c.error), c.refusal) << c.error;
}

TEST(OpenLockedForWriting, CreatesOrKeepsAndTellsCausesApart) {
    TempDir dir;
    const mode_t old_mask = ::umask(027);
    const auto created = platform::open_locked_for_writing(dir / "NEW");
    ::umask(old_mask);
    ASSERT_EQ(created.refusal, OpenRefusal::none);
    EXPECT_TRUE(created.created);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "NEW").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u) << "0666 less the umask";
    EXPECT_NE(::fcntl(created.fd, F_GETFD) & FD_CLOEXEC, 0) << "not handed to child processes";
    EXPECT_TRUE(platform::close_checked(created.fd));

    testing::write_file(dir / "OLD", "last week's bulletin\r\n");
    const auto kept = platform::open_locked_for_writing(dir / "OLD");
    ASSERT_EQ(kept.refusal, OpenRefusal::none);
    EXPECT_FALSE(kept.created);
    EXPECT_EQ(testing::read_file(dir / "OLD"), "last week's bulletin\r\n") << "opening changes nothing";
    EXPECT_TRUE(platform::close_checked(kept.fd));

    EXPECT_EQ(platform::open_locked_for_writing(dir / "missing/BLT").refusal, OpenRefusal::not_found);
    EXPECT_EQ(platform::open_locked_for_writing(dir / "OLD/BLT").refusal, OpenRefusal::not_found);  // ENOTDIR
    EXPECT_EQ(platform::open_locked_for_writing(dir.path).refusal, OpenRefusal::other);             // EISDIR
    EXPECT_EQ(platform::open_locked_for_writing("").refusal, OpenRefusal::not_found);
    // A name ending in a slash names a folder: no file is made or opened by it.
    EXPECT_EQ(platform::open_locked_for_writing(dir / "OLD/").refusal, OpenRefusal::not_found);  // ENOTDIR
    EXPECT_EQ(platform::open_locked_for_writing(dir / "NOSUCH/").refusal, OpenRefusal::not_found);
    EXPECT_FALSE(testing::file_exists(dir / "NOSUCH"));
    EXPECT_EQ(platform::open_locked_for_writing(dir.path + "/").refusal, OpenRefusal::other);  // EISDIR

    // A link to nowhere makes its target, as any open would.
    std::filesystem::create_symlink("TARGET", dir / "DANGLING");
    const auto through_link = platform::open_locked_for_writing(dir / "DANGLING");
    ASSERT_EQ(through_link.refusal, OpenRefusal::none);
    EXPECT_TRUE(testing::file_exists(dir / "TARGET"));
    platform::close_checked(through_link.fd);
}

TEST(OpenLockedForWriting, RefusesTheBoardsFilesAndFilesWithoutAWriteBit) {
    TempDir dir;
    testing::write_file(dir / "USERS", "board file");
    testing::write_file(dir / "RO", "read-only bulletin");
    ASSERT_EQ(::chmod((dir / "RO").c_str(), 0444), 0);
    std::filesystem::create_symlink("USERS", dir / "users-link");
    const auto keep_out = platform::identities_of({}, {dir / "USERS"});
    for (const char* name : {"USERS", "users-link"}) {
        const auto attempt = platform::open_locked_for_writing(dir / name, keep_out);
        EXPECT_EQ(attempt.refusal, OpenRefusal::access_denied) << name;
    }
    // Whoever runs it, root included: a file without any write bit stays as it is.
    EXPECT_EQ(platform::open_locked_for_writing(dir / "RO").refusal, OpenRefusal::access_denied);
    EXPECT_EQ(testing::read_file(dir / "USERS"), "board file");
    EXPECT_EQ(testing::read_file(dir / "RO"), "read-only bulletin");
    // A new file that would get no write bit (umask 0222) is refused and not left behind.
    const mode_t old_mask = ::umask(0222);
    const auto unwritable = platform::open_locked_for_writing(dir / "NEW");
    ::umask(old_mask);
    EXPECT_EQ(unwritable.refusal, OpenRefusal::access_denied);
    EXPECT_FALSE(testing::file_exists(dir / "NEW"));
}

// A child process that holds a classic POSIX lock on `path` until told to let go.
struct LockHolder {
    pid_t pid = -1;
    int release_fd = -1;  // write a byte (or close) to let go
};

LockHolder hold_lock(const std::string& path, short type, off_t start, off_t length) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        const int fd = ::open(path.c_str(), type == F_RDLCK ? O_RDONLY : O_RDWR);
        struct flock lock {};
        lock.l_type = type;
        lock.l_whence = SEEK_SET;
        lock.l_start = start;
        lock.l_len = length;
        const char status = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 'L' : 'E';
        (void)!::write(ready[1], &status, 1);
        char byte;
        while (::read(release[0], &byte, 1) < 0 && errno == EINTR) {
        }
        lock.l_type = F_UNLCK;
        ::fcntl(fd, F_SETLK, &lock);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char status = 0;
    while (::read(ready[0], &status, 1) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    if (status != 'L') throw std::runtime_error("the holder could not take its lock");
    return {pid, release[1]};
}

void let_go(LockHolder& holder) {
    if (holder.pid < 0) return;
    (void)!::write(holder.release_fd, "x", 1);
    ::close(holder.release_fd);
    int status = 0;
    while (::waitpid(holder.pid, &status, 0) < 0 && errno == EINTR) {
    }
    holder.pid = -1;
}

// The lock DOSBox-X takes for a deny-write open: a read lock on one byte.
constexpr off_t dosbox_share_byte = 0x100000000LL;

// A lock another process holds on the bulletin.
struct HeldLock {
    const char* holder;
    short type;
    off_t start;
    off_t length;
};

TEST(OpenLockedForWriting, RefusesWhileAnotherProcessHoldsALockAndLeavesTheFile) {
    const HeldLock cases[] = {
        {"classic write lock on the whole file", F_WRLCK, 0, 0},
        {"read lock on the share byte", F_RDLCK, dosbox_share_byte, 1},
        {"write lock on one record", F_WRLCK, 400, 400},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = dir / "BLT";
        testing::write_file(path, "held bulletin\r\n");
        LockHolder holder = hold_lock(path, c.type, c.start, c.length);
        const auto attempt = platform::open_locked_for_writing(path);
        EXPECT_EQ(attempt.refusal, OpenRefusal::locked) << c.holder;
        EXPECT_EQ(attempt.fd, -1) << c.holder;
        EXPECT_EQ(testing::read_file(path), "held bulletin\r\n") << c.holder;
        let_go(holder);
        const auto after = platform::open_locked_for_writing(path);
        EXPECT_EQ(after.refusal, OpenRefusal::none) << c.holder << ", once let go";
        EXPECT_EQ(testing::read_file(path), "held bulletin\r\n") << c.holder << ", once let go";
        platform::close_checked(after.fd);
    }
}

TEST(OpenLockedForWriting, ItsLockCoversTheShareByteOfAnEmulatedBoard) {
    TempDir dir;
    const std::string path = dir / "BLT";
    const auto opened = platform::open_locked_for_writing(path);
    ASSERT_EQ(opened.refusal, OpenRefusal::none);
    // What a board under DOSBox-X tests before its own open: the share byte.
    for (const short type : {F_RDLCK, F_WRLCK}) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int fd = ::open(path.c_str(), O_RDWR);
            struct flock probe {};
            probe.l_type = type;
            probe.l_whence = SEEK_SET;
            probe.l_start = dosbox_share_byte;
            probe.l_len = 1;
            const bool refused = fd >= 0 && ::fcntl(fd, F_SETLK, &probe) != 0 && (errno == EAGAIN || errno == EACCES);
            ::_exit(refused ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "lock type " << type;
    }
    platform::close_checked(opened.fd);
}

// ---- Through the real binary -------------------------------------------------

// zental started with standard output (and error) on a pipe read as it runs.
struct Running {
    pid_t pid = -1;
    int out_fd = -1;
    std::string out;
};

// `as_user`, when not -1, is the user id zental runs as (set before exec, for root only).
Running start_zental(const std::string& cwd, rlim_t file_size_limit = RLIM_INFINITY, int as_user = -1,
                     rlim_t open_files_limit = RLIM_INFINITY) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_RDONLY);
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::close(null_fd);
        // Only the three standard descriptors go to zental, whatever runs the tests.
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
        if (file_size_limit != RLIM_INFINITY) {
            // A full disk, as far as zental can tell: writes past the limit fail with EFBIG.
            ::signal(SIGXFSZ, SIG_IGN);
            const struct rlimit limit {file_size_limit, file_size_limit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (open_files_limit != RLIM_INFINITY) {
            const struct rlimit limit {open_files_limit, open_files_limit};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        if (as_user >= 0 && (::setgid(static_cast<gid_t>(as_user)) != 0 || ::setuid(static_cast<uid_t>(as_user)) != 0))
            ::_exit(125);
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execl(ZENTAL_BINARY, ZENTAL_BINARY, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    return {pid, out[0], {}};
}

// Reads output until `text` has appeared; false at the end of the output.
bool read_until(Running& run, const std::string& text) {
    char buffer[4096];
    while (run.out.find(text) == std::string::npos) {
        const ssize_t n = ::read(run.out_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        run.out.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

int finish(Running& run) {
    read_until(run, std::string(1, '\0') + "never printed");
    ::close(run.out_fd);
    int status = 0;
    while (::waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(OpenBulletinFile, GivesUpAfterTheRetriesWhileAnotherProcessHoldsTheFile) {
    const HeldLock cases[] = {
        {"classic write lock on the whole file", F_WRLCK, 0, 0},
        {"read lock on the share byte", F_RDLCK, dosbox_share_byte, 1},
    };
    for (const auto& c : cases) {
        TempDir dir;
        testing::write_board(dir.path, testing::small_board());
        testing::write_file(dir / "BLT1", "held bulletin\r\n");
        LockHolder holder = hold_lock(dir / "BLT1", c.type, c.start, c.length);
        const auto result = testing::run_zental({}, dir.path);
        let_go(holder);

        EXPECT_EQ(result.exit_status, 1) << c.holder;
        const std::string& out = result.out;
        const auto denied = out.find("Could not open BULLETIN file.  Access denied.");
        const auto retry1 = out.find("Retry #1");
        const auto retry2 = out.find("Retry #2");
        const auto gave_up = out.find("Maximum number of retries reached.  Exiting.");
        EXPECT_NE(denied, std::string::npos) << c.holder << ":\n" << out;
        EXPECT_NE(gave_up, std::string::npos) << c.holder << ":\n" << out;
        EXPECT_TRUE(denied < retry1 && retry1 < retry2 && retry2 < gave_up) << c.holder << ":\n" << out;
        EXPECT_EQ(out.find("Retry #3"), std::string::npos) << c.holder;
        EXPECT_EQ(out.find("Writing Top"), std::string::npos) << c.holder << ": no report without the file";
        EXPECT_EQ(testing::read_file(dir / "BLT1"), "held bulletin\r\n") << c.holder;
    }
}

TEST(OpenBulletinFile, OpensTheFileOnceTheHolderLetsGoDuringTheSecondCountdown) {
    TempDir reference;
    testing::write_board(reference.path, testing::small_board());
    ASSERT_EQ(testing::run_zental({}, reference.path).exit_status, 0);
    const std::string complete = testing::read_file(reference / "BLT1");
    ASSERT_NE(complete.find("Most Active Callers"), std::string::npos);

    TempDir dir;
    testing::TestBoard board = testing::small_board();
    board.max_retries = "3";
    testing::write_board(dir.path, board);
    testing::write_file(dir / "BLT1", "held bulletin\r\n");
    LockHolder holder = hold_lock(dir / "BLT1", F_WRLCK, 0, 0);
    Running run = start_zental(dir.path);
    // The second countdown is a whole second long: plenty for the holder to go.
    const bool saw_retry_2 = read_until(run, "Retry #2");
    let_go(holder);
    const int status = finish(run);

    EXPECT_TRUE(saw_retry_2) << run.out;
    EXPECT_EQ(status, 0) << run.out;
    EXPECT_EQ(run.out.find("Retry #3"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Maximum number of retries"), std::string::npos) << run.out;
    EXPECT_EQ(testing::read_file(dir / "BLT1"), complete);
}

TEST(OpenBulletinFile, EndsAtOnceWhenTheDirectoryIsMissing) {
    TempDir dir;
    testing::TestBoard board = testing::small_board();
    board.bulletin_path = "NOSUCHDIR/BLT1";
    testing::write_board(dir.path, board);
    const auto result = testing::run_zental({}, dir.path);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.out.find("Could not open BULLETIN file.  Directory may not exist."), std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("Retry #"), std::string::npos) << result.out;
    EXPECT_FALSE(testing::file_exists(dir / "NOSUCHDIR"));
}

TEST(OpenBulletinFile, EndsAtOnceWhenNoFurtherFileCanBeOpened) {
    TempDir dir;
    testing::write_board(dir.path, testing::small_board());
    // Standard input, output and error, then the USERS file: the bulletin is one too many.
    Running run = start_zental(dir.path, RLIM_INFINITY, -1, 4);
    const int status = finish(run);
    EXPECT_EQ(status, 1) << run.out;
    EXPECT_NE(run.out.find("Could not open BULLETIN file.  Too many files open."), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Retry #"), std::string::npos) << run.out;
}

void run_and_expect_refusal(const TempDir& dir, const std::string& label, const char* message, int as_user);

// A refusal that waiting cannot mend ends the run at once, file untouched.
TEST(OpenBulletinFile, EndsAtOnceForACauseThatCannotGoAway) {
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* label;
        const char* message;
        std::function<void(const TempDir&)> arrange;
        int as_user;  // -1: whoever runs the tests
    };
    const auto read_only = [](const TempDir& dir) {
        testing::write_file(dir / "BLT1", "read-only bulletin\r\n");
        ASSERT_EQ(::chmod((dir / "BLT1").c_str(), 0444), 0);
    };
    // Root may write anything: "nobody" then plays the user without permission.
    const auto readable_by_all = [](const TempDir& dir) {
        ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
        for (const char* name : {"PCBOARD.DAT", "ZENTAL.CFG", "USERS"}) ASSERT_EQ(::chmod((dir / name).c_str(), 0644), 0);
    };
    std::vector<Case> cases = {
        {"a directory in its place", "Could not open BULLETIN file.\n",
         [](const TempDir& dir) { std::filesystem::create_directory(dir / "BLT1"); }, -1},
        {"no write bit in its mode (root too)", "Could not open BULLETIN file.  Access denied.\n", read_only, -1},
        {"not writable by the running user", "Could not open BULLETIN file.  Access denied.\n",
         [&](const TempDir& dir) {
             testing::write_file(dir / "BLT1", "someone else's bulletin\r\n");
             ASSERT_EQ(::chmod((dir / "BLT1").c_str(), root ? 0644 : 0400), 0);
             if (root) readable_by_all(dir);
         },
         root ? 65534 : -1},
        {"a folder that cannot take a new file", "Could not open BULLETIN file.  Access denied.\n",
         [&](const TempDir& dir) {
             if (root) readable_by_all(dir);
             else ASSERT_EQ(::chmod(dir.path.c_str(), 0555), 0);
         },
         root ? 65534 : -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        testing::write_board(dir.path, testing::small_board());
        c.arrange(dir);
        run_and_expect_refusal(dir, c.label, c.message, c.as_user);
    }
    // A read-only filesystem, where the test may mount one.
    TempDir dir;
    TempDir mounted;
    if (::mount("tmpfs", mounted.path.c_str(), "tmpfs", 0, "size=64k") != 0) {
        std::cout << "no tmpfs could be mounted: the read-only filesystem is not tried\n";
        return;
    }
    testing::write_file(mounted / "BLT1", "bulletin on a read-only disk\r\n");
    const bool remounted = ::mount("tmpfs", mounted.path.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k") == 0;
    if (remounted) {
        testing::TestBoard board = testing::small_board();
        board.bulletin_path = mounted / "BLT1";
        testing::write_board(dir.path, board);
        Running run = start_zental(dir.path);
        const int status = finish(run);
        EXPECT_EQ(status, 1) << run.out;
        EXPECT_NE(run.out.find("Reading and Sorting USERS file.\nCould not open BULLETIN file.  Access denied.\n"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find("Retry #"), std::string::npos) << run.out;
        EXPECT_EQ(testing::read_file(mounted / "BLT1"), "bulletin on a read-only disk\r\n");
    }
    ::umount2(mounted.path.c_str(), MNT_DETACH);
    EXPECT_TRUE(remounted) << "the tmpfs could be mounted but not made read-only";
}

void run_and_expect_refusal(const TempDir& dir, const std::string& label, const char* message, int as_user) {
    const std::string before = testing::file_exists(dir / "BLT1") && !std::filesystem::is_directory(dir / "BLT1")
                                   ? testing::read_file(dir / "BLT1")
                                   : "";
    Running run = start_zental(dir.path, RLIM_INFINITY, as_user);
    const int status = finish(run);
    ::chmod(dir.path.c_str(), 0755);  // so that it can be cleaned up
    ASSERT_NE(status, 125) << "could not become user " << as_user;
    EXPECT_EQ(status, 1) << run.out;
    EXPECT_NE(run.out.find(std::string("Reading and Sorting USERS file.\n") + message), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Retry #"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Writing Top"), std::string::npos) << run.out;
    if (!before.empty()) {
        EXPECT_EQ(testing::read_file(dir / "BLT1"), before);
    }
    if (label == "a folder that cannot take a new file") {
        EXPECT_FALSE(testing::file_exists(dir / "BLT1"));
    }
}

testing::TestBoard board_of_many_users(int users) {
    testing::TestBoard board = testing::small_board();
    board.list_size = "999";
    for (int i = static_cast<int>(board.users.size()); i < users; ++i)
        board.users.push_back({"USER " + std::to_string(i), "TOWN", "200101", static_cast<std::uint16_t>(i + 1), 1, 1,
                               static_cast<std::uint64_t>(1000 + i), static_cast<std::uint64_t>(i % 7)});
    return board;
}

// A file-size limit stops the writing part way: the bytes already written
// are put back, and a bulletin this run created is removed again.
TEST(CloseBulletinFile, AWriteStoppedByAFileSizeLimitLeavesTheOldBulletin) {
    struct Case {
        const char* label;
        int users;
        std::optional<std::string> old_contents;  // nothing: no bulletin before the run
    };
    const Case cases[] = {
        {"small new bulletin over a short old one", 3, "yesterday's bulletin\r\n"},
        {"a new bulletin of many rows", 1200, "yesterday's bulletin\r\n"},
        {"an old bulletin already past the limit", 1200, std::string(3000, 'o')},
        {"no bulletin before", 1200, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        testing::TestBoard board = board_of_many_users(c.users);
        board.frame_color = "@X0B" + std::string(400, 'F');  // past the limit even for three users
        testing::write_board(dir.path, board);
        if (c.old_contents) testing::write_file(dir / "BLT1", *c.old_contents);
        Running run = start_zental(dir.path, 1000);
        const int status = finish(run);
        EXPECT_EQ(status, 1) << run.out;
        EXPECT_NE(run.out.find("Writing Top Callers Report.\nCould not write BULLETIN file.\n"), std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find("Program Execution Finished."), std::string::npos);
        if (c.old_contents) {
            EXPECT_EQ(testing::read_file(dir / "BLT1"), *c.old_contents);
        } else {
            EXPECT_FALSE(testing::file_exists(dir / "BLT1"));
        }
    }

    // Yesterday's bulletin already holds today's bytes but near the start and
    // past the limit: the stretches between are left alone, and the one
    // written at the start goes back as well.
    TempDir dir;
    testing::write_board(dir.path, board_of_many_users(1200));
    ASSERT_EQ(testing::run_zental({}, dir.path).exit_status, 0);
    std::string yesterday = testing::read_file(dir / "BLT1");
    ASSERT_GT(yesterday.size(), 200000u);
    yesterday[10] = '#';
    yesterday[180000] = '#';
    testing::write_file(dir / "BLT1", yesterday);
    Running run = start_zental(dir.path, 65536);
    EXPECT_EQ(finish(run), 1) << run.out;
    EXPECT_NE(run.out.find("Could not write BULLETIN file.\n"), std::string::npos) << run.out;
    EXPECT_EQ(testing::read_file(dir / "BLT1"), yesterday);
}

// A tmpfs of 64 KiB mounted for the test, when the test may mount one.
struct SmallDisk {
    SmallDisk() { mounted = ::mount("tmpfs", dir.path.c_str(), "tmpfs", 0, "size=64k") == 0; }
    ~SmallDisk() {
        if (mounted) ::umount2(dir.path.c_str(), MNT_DETACH);
    }
    TempDir dir;
    bool mounted = false;
};

TEST(CloseBulletinFile, AFullDiskLeavesTheOldBulletin) {
    TempDir dir;
    testing::write_board(dir.path, board_of_many_users(1200));  // some 400 KB of bulletin
    SmallDisk disk;
    const std::string bulletin = disk.mounted ? disk.dir / "BLT1" : dir / "BLT1";
    testing::TestBoard board = board_of_many_users(1200);
    board.bulletin_path = bulletin;
    testing::write_board(dir.path, board);
    const std::string old_contents = "yesterday's bulletin\r\n" + std::string(20000, 'y');
    testing::write_file(bulletin, old_contents);
    // Without the right to mount, a file-size limit plays the full disk.
    if (!disk.mounted) std::cout << "no tmpfs could be mounted: a file-size limit stands in for the full disk\n";
    Running run = start_zental(dir.path, disk.mounted ? RLIM_INFINITY : 32768);
    const int status = finish(run);
    EXPECT_EQ(status, 1) << run.out;
    EXPECT_NE(run.out.find("Writing Top Callers Report.\nCould not write BULLETIN file.\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(testing::read_file(bulletin), old_contents);
    // Put back whole: the line on standard error does not say otherwise.
    EXPECT_EQ(run.out.find("could not be put back"), std::string::npos) << run.out;
}

// The board replaces its USERS file by rename while zental waits for the
// bulletin, and the bulletin's path now leads to the new USERS file: the
// next attempt must see that, not the files as they were at the start.
TEST(OpenBulletinFile, TheBoardsFilesAreLookedAtAfreshAtEveryAttempt) {
    TempDir dir;
    testing::TestBoard board = testing::small_board();
    board.max_retries = "3";
    testing::write_board(dir.path, board);
    testing::write_file(dir / "BLT1", "held bulletin\r\n");
    LockHolder holder = hold_lock(dir / "BLT1", F_WRLCK, 0, 0);
    Running run = start_zental(dir.path);
    const bool waiting = read_until(run, "Retry #1");
    const std::string new_users = testing::users_file(testing::small_board().users) + "new";
    testing::write_file(dir / "USERS.NEW", new_users);
    std::filesystem::rename(dir / "USERS.NEW", dir / "USERS");
    std::filesystem::remove(dir / "BLT1");
    std::filesystem::create_symlink("USERS", dir / "BLT1");
    let_go(holder);
    const int status = finish(run);

    EXPECT_TRUE(waiting) << run.out;
    EXPECT_EQ(status, 1) << run.out;
    EXPECT_NE(run.out.find("Retry #1\nCould not open BULLETIN file.  Access denied.\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("Retry #2"), std::string::npos) << "no more retries for it:\n" << run.out;
    EXPECT_EQ(testing::read_file(dir / "USERS"), new_users);
}

// A link in a folder of the board's user, planted by that user (`nobody`
// here) while zental runs as root: root must not follow it.
struct PlantedLink {
    TempDir dir;
    TempDir outside;  // root's own file, the link's target
    bool can_plant = false;
    std::string why_not;
    PlantedLink() {
        if (::geteuid() != 0) {
            why_not = "the test is not run as root";
            return;
        }
        const passwd* nobody = ::getpwnam("nobody");
        if (nobody == nullptr) {
            why_not = "there is no user nobody";
            return;
        }
        uid = nobody->pw_uid;
        can_plant = true;
    }
    // Makes `name` a link to `target`, owned by nobody.
    void plant(const std::string& name, const std::string& target) const {
        std::filesystem::remove(dir / name);
        std::filesystem::create_symlink(target, dir / name);
        ASSERT_EQ(::lchown((dir / name).c_str(), uid, static_cast<gid_t>(-1)), 0);
    }
    uid_t uid = 0;
};

TEST(OpenBulletinFile, ALinkPlantedByAnotherUserIsNotFollowed) {
    PlantedLink link;
    if (!link.can_plant) GTEST_SKIP() << link.why_not;
    struct Case {
        const char* what;
        const char* bulletin_path;  // configuration line 14
        const char* link;           // planted in the board's folder
        bool to_a_folder;           // the link stands for a folder of the path
    };
    const Case cases[] = {
        {"the bulletin itself", "BLT1", "BLT1", false},
        {"a folder on its path", "GEN/BLT1", "GEN", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TestBoard board = testing::small_board();
        board.bulletin_path = c.bulletin_path;
        testing::write_board(link.dir.path, board);
        const std::string target = c.to_a_folder ? link.outside.path : link.outside / "BLT1";
        testing::write_file(link.outside / "BLT1", "root's own file\n");
        link.plant(c.link, target);
        const auto run = testing::run_zental({}, link.dir.path);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_NE(run.out.find("Could not open BULLETIN file.  Access denied.\n"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Retry #"), std::string::npos) << "refused at once:\n" << run.out;
        EXPECT_NE(run.err.find("the symbolic link " + link.dir.path + "/" + c.link + " belongs to user " +
                               std::to_string(link.uid)),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(testing::read_file(link.outside / "BLT1"), "root's own file\n");
        // A dangling one makes nothing where it points.
        std::filesystem::remove(link.outside / "BLT1");
        EXPECT_EQ(testing::run_zental({}, link.dir.path).exit_status, 1);
        EXPECT_FALSE(testing::file_exists(link.outside / "BLT1"));
        std::filesystem::remove(link.dir / c.link);
    }
}

TEST(OpenBulletinFile, ALinkPlantedDuringTheLockWaitIsNotFollowed) {
    PlantedLink link;
    if (!link.can_plant) GTEST_SKIP() << link.why_not;
    testing::TestBoard board = testing::small_board();
    board.max_retries = "3";
    testing::write_board(link.dir.path, board);
    testing::write_file(link.dir / "BLT1", "held bulletin\r\n");
    testing::write_file(link.outside / "TARGET", "root's own file\n");
    LockHolder holder = hold_lock(link.dir / "BLT1", F_WRLCK, 0, 0);
    Running run = start_zental(link.dir.path);
    const bool waiting = read_until(run, "Retry #1");
    link.plant("BLT1", link.outside / "TARGET");
    let_go(holder);
    const int status = finish(run);
    EXPECT_TRUE(waiting) << run.out;
    EXPECT_EQ(status, 1) << run.out;
    EXPECT_NE(run.out.find("Retry #1\nCould not open BULLETIN file.  Access denied.\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("belongs to user " + std::to_string(link.uid)), std::string::npos) << run.out;
    EXPECT_EQ(testing::read_file(link.outside / "TARGET"), "root's own file\n");
}

// The sysop's own links (or root's) still lead where they point.
TEST(OpenBulletinFile, TheSysopsOwnLinksAreFollowed) {
    TempDir dir;
    TempDir elsewhere;
    std::filesystem::create_directory(elsewhere / "GEN");
    std::filesystem::create_symlink(elsewhere / "GEN", dir / "GEN");
    std::filesystem::create_symlink("REAL", elsewhere / "GEN/BLT1");  // dangling: made where it points
    testing::TestBoard board = testing::small_board();
    board.bulletin_path = "GEN/BLT1";
    testing::write_board(dir.path, board);
    const auto run = testing::run_zental({}, dir.path);
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_GT(testing::read_file(elsewhere / "GEN/REAL").size(), 100u);
}

}  // namespace
}  // namespace zental
