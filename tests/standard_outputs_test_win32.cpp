// Standard output sent by the parent into the bulletin or one of the board's
// files, through a handle as cmd's `>` and `>>` give one: refused before one
// byte goes in. And no standard handles at all.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "test_support.h"
#include "win32_support.h"

namespace zental {
namespace {

using testing::TempDir;

TEST(StandardOutputs, IntoTheBulletinOrABoardFileAreRefusedAndTheFileIsLeftAsItWas) {
    struct Case {
        const char* file;     // standard output goes to the end of it
        const char* message;  // on standard error, before the line naming it
        const char* what;
    };
    const Case cases[] = {
        {"BLT1", "Could not open BULLETIN file.  Access denied.\n", "goes into the bulletin file"},
        {"USERS", "Could not open USERS file.\n", "goes into one of the board's files"},
        {"PCBOARD.DAT", "Could not open USERS file.\n", "goes into one of the board's files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        testing::write_board(dir.path, testing::small_board());
        if (!testing::file_exists(dir / "BLT1")) testing::write_file(dir / "BLT1", "last week's bulletin\r\n");
        const std::string before = testing::read_file(dir / c.file);

        testing::ChildPipes pipes = testing::make_child_pipes();
        ::CloseHandle(pipes.out_read);
        ::CloseHandle(pipes.out_write);
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        pipes.out_read = nullptr;
        pipes.out_write = ::CreateFileW(testing::widen(dir / c.file).c_str(), FILE_APPEND_DATA,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(pipes.out_write, INVALID_HANDLE_VALUE);
        const HANDLE process =
            testing::start_child(testing::quote_argument(testing::widen(ZENTAL_BINARY)), dir.path, pipes, nullptr);
        const std::string err = testing::zental_lines(testing::drain(pipes.err_read));
        EXPECT_EQ(testing::wait_for_exit(process), 1);
        EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
        EXPECT_NE(err.find(std::string(c.file) + ": " + c.what + "\n"), std::string::npos) << err;
        EXPECT_EQ(testing::read_file(dir / c.file), before);
    }
}

// Started with no standard handles at all (as a service may start it): the
// bulletin is still written whole, and none of the status lines go into it.
TEST(StandardOutputs, NoneAtAllStillGiveTheWholeBulletin) {
    TempDir reference;
    testing::write_board(reference.path, testing::small_board());
    ASSERT_EQ(testing::run_zental({}, reference.path).exit_status, 0);
    const std::string complete = testing::read_file(reference / "BLT1");

    TempDir dir;
    testing::write_board(dir.path, testing::small_board());
    testing::ChildPipes none;
    const HANDLE process =
        testing::start_child(testing::quote_argument(testing::widen(ZENTAL_BINARY)), dir.path, none, nullptr);
    EXPECT_EQ(testing::wait_for_exit(process), 0);
    EXPECT_EQ(testing::read_file(dir / "BLT1"), complete);
}

}  // namespace
}  // namespace zental
