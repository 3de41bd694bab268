// What zental must never do to a board, whatever its settings or its
// surroundings: write over the board's own files, hang on a FIFO, or leave
// an empty bulletin because its output went away.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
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
    seek_record(users, 2);
    read_field(users, name, sizeof name);
    EXPECT_EQ(std::string(name, name + 6), "SECOND");
    // The board renames the user meanwhile.
    testing::write_file(path, testing::users_file({named("FIRST"), named("THIRD!")}));
    seek_record(users, 2);
    read_field(users, name, sizeof name);
    EXPECT_EQ(std::string(name, name + 6), "SECOND") << "still buffered";
    discard_buffer(users);
    seek_record(users, 2);
    read_field(users, name, sizeof name);
    EXPECT_EQ(std::string(name, name + 6), "THIRD!");
    close_users(users);
}

}  // namespace
}  // namespace zental
