// How the USERS file is opened, as Windows holds it: read only, and the board
// left free to write, grow, shorten, rename and delete it meanwhile.
#include <gtest/gtest.h>

#include <windows.h>

#include <io.h>

#include <array>
#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/mapped_file.h"
#include "rooms.h"
#include "test_support.h"
#include "users/rankings.h"
#include "users/users_file.h"
#include "win32_support.h"

namespace zental {
namespace {

using testing::TempDir;
using testing::TestUser;

// Opens the file as a second program would. Windows checks sharing both ways, so asking for write
// access succeeds only if the handle already open allows others to write. OPEN_EXISTING never
// creates the file, and the caller closes the handle.
HANDLE board_open(const std::string& path) {
    return ::CreateFileW(testing::widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
}

TEST(OpenUsers, OpensReadOnlyAtTheStart) {
    TempDir dir;
    const std::string path = dir / "USERS";
    testing::write_file(path, testing::users_file({TestUser{.name = "SYSOP", .city = "HERE"}}));
    UsersFile users = std::move(*open_users(path).value);
    ASSERT_GE(users.fd, 0);
    EXPECT_EQ(users.position, 0);
    DWORD written = 0;
    // The handle still belongs to the descriptor, so it is only borrowed here and not closed.
    EXPECT_FALSE(::WriteFile(reinterpret_cast<HANDLE>(::_get_osfhandle(users.fd)), "x", 1, &written, nullptr))
        << "the handle may not write";
    std::array<std::uint8_t, 5> name{};
    read_field(users, name.data(), name.size());
    EXPECT_EQ(std::string(name.begin(), name.end()), "SYSOP");
    close_users(users);
    EXPECT_EQ(testing::read_file(path).substr(0, 5), "SYSOP");
}

TEST(OpenUsers, TheBoardMayWriteGrowShortenRenameAndDeleteTheFileMeanwhile) {
    TempDir dir;
    const std::string path = dir / "USERS";
    std::vector<TestUser> people;
    // Record n has n calls, so the ranking of callers shows directly which records the scan
    // reached.
    for (int i = 0; i < 600; ++i) people.push_back({"USER " + std::to_string(i), "TOWN", "261201",
                                                    static_cast<std::uint16_t>(i + 1)});
    testing::write_file(path, testing::users_file(people));
    UsersFile users = std::move(*open_users(path).value);
    std::uint8_t name[25];
    read_field(users, name, sizeof name);  // the pass has begun

    HANDLE board = board_open(path);
    ASSERT_NE(board, INVALID_HANDLE_VALUE) << "the board could not open it: " << ::GetLastError();
    DWORD written = 0;
    EXPECT_TRUE(::WriteFile(board, "SYSOP", 5, &written, nullptr)) << "write: " << ::GetLastError();
    LARGE_INTEGER cut{};
    cut.QuadPart = 300 * user_record_size;  // past the first block read
    // SetEndOfFile cuts at the file pointer, which the write above left at byte 5. Without this
    // move the file would shrink to five bytes, hence the ASSERT.
    ASSERT_TRUE(::SetFilePointerEx(board, cut, nullptr, FILE_BEGIN));
    EXPECT_TRUE(::SetEndOfFile(board)) << "shorten: " << ::GetLastError() << " (a mapped view forbids it)";
    ::CloseHandle(board);

    // The pass goes on and ends where the file now ends: the busiest callers
    // are the last ones left.
    testing::seek_record(users, 1);
    // Back at record 1, the scan finds 300 records left, so the top three callers are records 300,
    // 299 and 298.
    auto rankings = std::make_unique<Rankings>();
    clear_rankings(*rankings, 3);
    ScanHandOver hand_over = scan_users(users, *rankings, 3);
    release(hand_over);
    EXPECT_EQ(users.view.data, nullptr) << "no view of the file was mapped";
    EXPECT_EQ(rankings->callers.record_numbers[0], 300);
    EXPECT_EQ(rankings->callers.record_numbers[2], 298);

    const std::string moved = dir / "USERS.OLD";
    // The board's own handle is closed by now, so only the one in users could stand in the way.
    // Renaming and deleting work under an open handle only if it was opened with
    // FILE_SHARE_DELETE.
    EXPECT_TRUE(::MoveFileW(testing::widen(path).c_str(), testing::widen(moved).c_str()))
        << "rename: " << ::GetLastError();
    EXPECT_TRUE(::DeleteFileW(testing::widen(moved).c_str())) << "delete: " << ::GetLastError();
    close_users(users);
}

TEST(OpenUsers, RefusesWhatIsNotAFileOnDisk) {
    TempDir dir;
    // NUL and CON are device names, which Windows can open without any such file on disk, so they
    // have to be refused on purpose.
    for (const std::string& path : {dir.path, std::string("NUL"), std::string("CON"), dir / "MISSING", std::string()}) {
        const auto fd = platform::open_read_only(path);
        EXPECT_FALSE(fd.has_value()) << "'" << path << "'";
        // Reached only when the expectation above has failed; closing keeps a wrongly opened
        // descriptor from outliving its round.
        if (fd) platform::close_file(*fd);
    }
}

}  // namespace
}  // namespace zental
