// DOS paths where the system opens them itself (Windows): used as written,
// unless /DRIVE: maps their drive to a host folder, as for an emulator.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "run/dos_paths.h"
#include "run/names.h"
#include "test_support.h"

namespace zental {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// An emulator's drive C: kept in a host folder.
struct EmulatedDrive {
    EmulatedDrive() {
        fs::create_directories(root / "c/PCB/MAIN");
        fs::create_directories(root / "c/PCB/GEN");
        write_file(root / "c/PCB/PCBOARD.DAT", "");
        write_file(root / "c/PCB/MAIN/USERS", "");
    }
    std::string c() const { return root / "c"; }
    std::string pcb() const { return root / "c/PCB"; }
    TempDir root;
};

TEST(DosPaths, StandAsWrittenUnlessTheirDriveIsMapped) {
    EmulatedDrive drive;
    const std::string c = drive.c();
    struct Case {
        const char* label;
        std::string path;
        bool mapped;
        bool may_be_missing;
        std::string host;  // "" for refused
    };
    const Case cases[] = {
        {"native path, no mapping", "C:\\PCB\\MAIN\\USERS", false, false, "C:\\PCB\\MAIN\\USERS"},
        {"another drive than the mapped one", "D:\\DATA\\USERS", true, false, "D:\\DATA\\USERS"},
        {"relative DOS path", "MAIN\\USERS", true, false, "MAIN\\USERS"},
        {"mapped drive", "C:\\PCB\\MAIN\\USERS", true, false, c + "/PCB/MAIN/USERS"},
        {"mapped drive, names in another case", "c:\\pcb\\main\\users", true, false, c + "/PCB/MAIN/users"},
        {"mapped drive, a bulletin not there yet", "C:\\PCB\\GEN\\BLT5", true, true, c + "/PCB/GEN/BLT5"},
        {"PCBOARD.DAT's drive for a path without a letter", "\\PCB\\MAIN\\USERS", true, false, c + "/PCB/MAIN/USERS"},
        {"dot-dot climbing out of the mapped drive", "C:\\PCB\\..\\..\\Windows\\win.ini", true, false, ""},
    };
    // The drive's folder as typed, in other case than Windows reports it.
    std::string typed = c;
    for (char& ch : typed) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        std::vector<DriveMapping> drives;
        if (k.mapped) drives.push_back({'C', typed});
        const std::string host = host_path_for(k.path, drives, drive.pcb(), drive.pcb(), k.may_be_missing);
        // Windows matches names without regard to case.
        EXPECT_TRUE(equals_ignoring_case(host, k.host)) << host << " for " << k.path;
    }
}

TEST(DosPaths, TheDriveOptionTakesAWindowsFolder) {
    const auto drive = parse_drive_option("/DRIVE:C=D:\\DOSBOX\\C", "C:/Users/sysop");
    ASSERT_TRUE(drive.has_value());
    EXPECT_EQ(drive->letter, 'C');
    EXPECT_EQ(drive->directory, "D:/DOSBOX/C");
    const auto relative = parse_drive_option("/drive:e=dos\\e", "C:/Users/sysop");
    ASSERT_TRUE(relative.has_value());
    EXPECT_EQ(relative->directory, "C:/Users/sysop/dos/e");
}

// The whole run on an emulated board gives the bulletin the same board gives
// with native paths, in the mapped folder.
TEST(DosPaths, ABoardOnAMappedDriveGetsItsBulletinWhereTheDosPathPoints) {
    testing::TestBoard board = testing::small_board();
    TempDir native;
    testing::write_board(native.path, board);
    TempDir empty_path;
    const auto native_run = testing::run_zental({}, native.path, {{"PATH", empty_path.path}});
    ASSERT_EQ(native_run.exit_status, 0) << native_run.out;
    const std::string expected = testing::read_file(native / "BLT1");
    ASSERT_FALSE(expected.empty());

    EmulatedDrive drive;
    testing::TestBoard dos = board;
    dos.users_path = "c:\\pcb\\main\\users";
    dos.bulletin_path = "C:\\PCB\\GEN\\BLT5";
    testing::write_board(drive.pcb(), dos);
    fs::rename(drive.pcb() + "/USERS", drive.pcb() + "/MAIN/USERS");
    const auto run = testing::run_zental({"/DRIVE:c=" + drive.c()}, drive.pcb(), {{"PATH", empty_path.path}});
    EXPECT_EQ(run.exit_status, 0) << run.out;
    EXPECT_EQ(testing::read_file(drive.pcb() + "/GEN/BLT5"), expected);
}

}  // namespace
}  // namespace zental
