/*
 * Checks how DOS paths from a board's configuration become host paths on a POSIX host. The first
 * tests give bare strings to the path check and the option parsers. The middle ones lay out small
 * drives in temporary folders and hand them to the translation, whose answer takes three forms: a
 * host path, an empty string for a refusal, and no value where no place was found. The last two
 * run the whole program and look where the bulletin landed. A root guessed for a USERS path stays
 * in the list of drives and serves a later bulletin path, so the order of calls on one list
 * matters.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "run/command_line.h"
#include "run/dos_paths.h"
#include "test_support.h"

namespace zental {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// A backslash anywhere, or a letter and a colon at the front, makes a path a DOS one. "1:\X"
// counts through its backslash, while ":x" has neither a letter nor a backslash and stays native.
TEST(DosPaths, TellsDosPathsFromNativeOnes) {
    struct Case {
        const char* path;
        bool dos;
    };
    const Case cases[] = {
        {"C:\\PCB\\MAIN\\USERS", true}, {"c:USERS", true},   {"\\PCB\\USERS", true}, {"PCB\\USERS", true},
        {"/srv/pcb/USERS", false},      {"USERS", false},    {"main/USERS", false},  {"1:\\X", true},
        {"", false},                    {":x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_dos_path(c.path), c.dos) << c.path;
}

TEST(DosPaths, ParsesTheDriveOption) {
    struct Case {
        const char* argument;
        // No value means that the argument must be turned down as a whole; the directory is then
        // not compared.
        std::optional<char> letter;
        const char* directory;
    };
    const Case cases[] = {
        {"/DRIVE:C=/srv/dos/c", 'C', "/srv/dos/c"},
        {"/drive:d=/srv/dos/d", 'D', "/srv/dos/d"},
        {"/Drive:e=dos/e", 'E', "/home/sysop/dos/e"},  // relative to the current folder
        {"/DRIVE:1=/x", std::nullopt, ""},
        {"/DRIVE:C/x", std::nullopt, ""},
        {"/DRIVEC=/x", std::nullopt, ""},
        {"/DRIVE:", std::nullopt, ""},
        {"x/DRIVE:C=/x", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        const auto drive = parse_drive_option(c.argument, "/home/sysop");
        // Has to be an ASSERT: were a bad argument accepted, the code below would read a letter
        // that the case does not hold.
        ASSERT_EQ(drive.has_value(), c.letter.has_value());
        if (drive) {
            EXPECT_EQ(drive->letter, *c.letter);
            EXPECT_EQ(drive->directory, c.directory);
        }
    }
}

// The second argument contains "/F:" inside its folder name, so one argument sets both a drive and
// the configuration path. The three characters dropped are the length of "/F:", counted from the
// start of the argument and not from where "/F:" stands, so "/drive:d=..." leaves "ive:d=...".
TEST(DosPaths, TheDriveOptionKeepsTheConfigurationRule) {
    Settings settings;
    // Starts as true so that an argument wrongly taken for another option would show as a change.
    bool direct_video = true;
    parse_command_line({"zental", "/DRIVE:C=/srv/c", "/drive:d=/srv/d/F:ALT.CFG"}, settings, direct_video);
    // Stops here on a wrong count, since the next lines index both entries.
    ASSERT_EQ(settings.drives.size(), 2u);
    EXPECT_EQ(settings.drives[0].letter, 'C');
    EXPECT_EQ(settings.drives[1].directory, "/srv/d/F:ALT.CFG");
    EXPECT_EQ(settings.config_path, "ive:d=/srv/d/F:ALT.CFG");  // from the fourth character, as for any "/F:"
    EXPECT_FALSE(settings.exclude_uploaders);
    EXPECT_TRUE(direct_video);
}

// A DOS drive C: laid out under a temporary folder, with host names in
// several cases, as files copied from DOS come.
struct DosDrive {
    // The members are built before this body runs, so root is ready here. The files are empty
    // because the translation tests look at names and not at contents. MAIN, gen and Users differ
    // in case, so a lookup that kept the DOS spelling would miss some of them.
    DosDrive() {
        fs::create_directories(root / "c/PCB/MAIN");
        fs::create_directories(root / "c/PCB/gen");
        fs::create_directories(root / "c/Other");
        write_file(root / "c/PCB/PCBOARD.DAT", "");
        write_file(root / "c/PCB/MAIN/Users", "");
        write_file(root / "c/ROOTFILE", "");
    }
    // The folder that stands for C:\, given to /DRIVE: or expected as the result of a guess.
    std::string c() const { return root / "c"; }
    // The folder that holds PCBOARD.DAT, one level below the drive's root, so a guess has to climb
    // one step from here to find C:\.
    std::string pcb() const { return root / "c/PCB"; }
    TempDir root;
};

TEST(DosPaths, TranslatesOntoTheMappedOrGuessedDrive) {
    DosDrive drive;
    const std::string c = drive.c();
    struct Case {
        const char* label;
        std::string dos_path;
        bool mapped;          // /DRIVE:C= given, else guessed from PCBOARD.DAT's folder
        bool may_be_missing;  // the bulletin
        // No value means that nothing was found, and "" that the path was refused for climbing
        // out. The comparison keeps the two apart.
        std::optional<std::string> host;
    };
    // A name that exists takes the host's spelling, and a last part that may be missing keeps the
    // DOS one: C:\PCB\GEN\BLT5 gives PCB/gen/BLT5. Dot-dot is followed part by part: in
    // C:\PCB\..\..\etc\passwd the first one returns to the root and the second would leave it,
    // hence "". C:\..\c\PCB\MAIN\USERS is refused too, although it would come back into the same
    // folder.
    const Case cases[] = {
        {"upper-case letter", "C:\\PCB\\MAIN\\USERS", true, false, c + "/PCB/MAIN/Users"},
        {"lower-case letter and names", "c:\\pcb\\main\\users", true, false, c + "/PCB/MAIN/Users"},
        {"guessed root", "C:\\PCB\\MAIN\\USERS", false, false, c + "/PCB/MAIN/Users"},
        {"no drive letter: PCBOARD.DAT's drive", "\\PCB\\MAIN\\USERS", true, false, c + "/PCB/MAIN/Users"},
        {"no drive letter, guessed", "\\PCB\\MAIN\\USERS", false, false, c + "/PCB/MAIN/Users"},
        {"file at the drive root, guessed", "C:\\ROOTFILE", false, false, c + "/ROOTFILE"},
        {"bulletin not there yet", "C:\\PCB\\GEN\\BLT5", true, true, c + "/PCB/gen/BLT5"},
        {"bulletin: its drive is never guessed", "C:\\PCB\\GEN\\BLT5", false, true, std::nullopt},
        {"letter without a backslash: the drive's root", "c:rootfile", true, false, c + "/ROOTFILE"},
        {"letter without a backslash, guessed", "C:ROOTFILE", false, false, c + "/ROOTFILE"},
        {"bulletin by letter without a backslash", "C:BLT5", true, true, c + "/BLT5"},
        {"no letter, no backslash first: the current folder", "MAIN\\USERS", false, false,
         drive.pcb() + "/MAIN/Users"},
        {"missing file that must exist", "C:\\PCB\\GEN\\BLT5", true, false, std::nullopt},
        {"missing folder", "C:\\PCB\\NOPE\\BLT5", true, true, std::nullopt},
        {"dot-dot inside the drive", "C:\\PCB\\GEN\\..\\MAIN\\.\\USERS", true, false, c + "/PCB/MAIN/Users"},
        {"dot-dot climbing out", "C:\\PCB\\..\\..\\etc\\passwd", true, false, ""},
        {"dot-dot climbing out, guessed", "C:\\..\\c\\PCB\\MAIN\\USERS", false, false, ""},
        {"unmapped drive nothing matches", "D:\\DATA\\USERS", true, false, std::nullopt},
        {"forward slashes too", "C:/PCB/MAIN/USERS", true, false, c + "/PCB/MAIN/Users"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        // A new list for each case, so that no drive carries over from the case before.
        std::vector<DriveMapping> drives;
        // Without this entry the root has to be guessed: from the board's folder c/PCB the step up
        // to c is where PCB/MAIN/Users exists.
        if (k.mapped) drives.push_back({'C', c});
        // The board's folder goes in twice, as PCBOARD.DAT's folder and as the current folder, as
        // for a run started there.
        const auto host = translate_dos_path(k.dos_path, drives, drive.pcb(), drive.pcb(), k.may_be_missing);
        EXPECT_EQ(host, k.host);
    }
}

TEST(DosPaths, TheGuessNeverReachesTheHostsRoot) {
    DosDrive drive;
    // Folders that every host has at "/": a guess that climbed there would
    // read /etc or write into /tmp.
    for (const char* path : {"C:\\ETC\\PASSWD", "C:\\TMP\\ZGUESS.TXT", "\\ETC\\HOSTS", "C:\\PROC\\VERSION"}) {
        SCOPED_TRACE(path);
        // The same path must fail both ways: for reading, the name comes back as written; for
        // writing, it comes back empty so that nothing gets created.
        for (const bool for_writing : {false, true}) {
            EXPECT_EQ(translate_dos_path(path, {}, drive.pcb(), drive.pcb(), for_writing), std::nullopt);
            std::vector<DriveMapping> drives;
            const std::string host = host_path_for(path, drives, drive.pcb(), drive.pcb(), for_writing);
            EXPECT_EQ(host, for_writing ? "" : path) << "unresolved: kept as written, or nothing to create";
            // A failed guess must leave no entry, or a later bulletin path on that letter would be
            // placed by it.
            EXPECT_TRUE(drives.empty());
        }
    }
    // Nor from a board kept right under "/": no ancestor is left to guess.
    EXPECT_EQ(translate_dos_path("C:\\ETC\\PASSWD", {}, "/", "/", false), std::nullopt);
}

// The guess starts in c/PCB/MAIN, where BLT is a file. For C:\BLT\BLT5 it must pass that by, find
// no BLT in PCB, and settle on c, whose BLT is a folder holding BLT5.
TEST(DosPaths, AFileNeverStandsForAFolderNorAZeroByteForTheEnd) {
    using namespace std::string_literals;
    TempDir root;
    const std::string c = root / "c";
    fs::create_directories(c + "/PCB/MAIN");
    // Stands beside the file GEN written below, which takes a file system that tells upper from
    // lower case.
    fs::create_directories(c + "/PCB/gen");
    fs::create_directories(c + "/BLT");
    write_file(c + "/PCB/MAIN/Users", "");
    write_file(c + "/BLT/BLT5", "");
    write_file(c + "/PCB/MAIN/BLT", "");  // a bulletin named like the drive's folder
    write_file(c + "/PCB/GEN", "");       // a file with the folder's name in another case
    const std::string main = c + "/PCB/MAIN";
    struct Case {
        const char* label;
        // A std::string, with the s suffix on the literals that hold a zero byte: built from a
        // plain literal it would end at that byte, and "Users\0x" would become the existing name
        // Users.
        std::string dos_path;
        bool mapped;
        bool may_be_missing;
        std::optional<std::string> host;
    };
    const Case cases[] = {
        {"guess passes over a file named like the folder", "C:\\BLT\\BLT5", false, false, c + "/BLT/BLT5"},
        {"folder found in another case beside such a file", "C:\\PCB\\GEN\\BLT5", true, true,
         c + "/PCB/gen/BLT5"},
        {"a file where the path needs a folder", "C:\\PCB\\MAIN\\USERS\\X", true, true, std::nullopt},
        {"zero byte after an existing name", "C:\\PCB\\MAIN\\Users\0x"s, true, false,
         std::nullopt},
        {"zero byte in a bulletin's name", "C:\\PCB\\gen\\BLT\0"s, true, true, std::nullopt},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        std::vector<DriveMapping> drives;
        if (k.mapped) drives.push_back({'C', c});
        EXPECT_EQ(translate_dos_path(k.dos_path, drives, main, main, k.may_be_missing), k.host);
    }
}

// Links keep a DOS path on its drive only while they lead inside it: one
// that leads out is refused like ".." above the root, and named.
TEST(DosPaths, LinksThatLeaveTheDriveAreRefused) {
    TempDir root;
    TempDir outside;
    const std::string c = root / "c";
    fs::create_directories(c + "/PCB/MAIN");
    fs::create_directories(c + "/DATA");
    // The expected path goes through the link as named, PCB/GEN/BLT5, and is not rewritten to
    // DATA/BLT5.
    fs::create_directory_symlink(c + "/DATA", c + "/PCB/GEN");  // inside the drive
    fs::create_directory_symlink(outside.path, c + "/PCB/OUT");
    // The target does not exist, so a plain existence check would take this for a free name;
    // opening it to create a file would then make the file in the outside folder.
    fs::create_symlink(outside / "BLT9", c + "/PCB/MAIN/BLT9");  // to nowhere, outside
    fs::create_directory_symlink("/", c + "/SLASH");
    const std::vector<DriveMapping> drives{{'C', c}};
    const std::string main = c + "/PCB/MAIN";
    struct Case {
        const char* label;
        const char* dos_path;
        std::string host;
        std::string named;  // the link the refusal names
    };
    const Case cases[] = {
        {"a link inside the drive", "C:\\PCB\\GEN\\BLT5", c + "/PCB/GEN/BLT5", ""},
        {"a folder link out of the drive", "C:\\PCB\\OUT\\BLT5", "", c + "/PCB/OUT"},
        {"a link to nowhere out of the drive", "C:\\PCB\\MAIN\\BLT9", "", c + "/PCB/MAIN/BLT9"},
        {"a link to the host's root", "C:\\SLASH\\ETC\\X", "", c + "/SLASH"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        std::string refusal;
        // The bulletins may be missing here, so a refusal comes from the link and not from an
        // absent file. The last argument receives the reason and stays empty when the path is
        // accepted.
        EXPECT_EQ(translate_dos_path(k.dos_path, drives, main, main, true, nullptr, &refusal), k.host);
        if (k.named.empty()) {
            EXPECT_EQ(refusal, "");
        } else {
            EXPECT_NE(refusal.find("the link " + k.named + " leads to "), std::string::npos) << refusal;
        }
    }
}

// C: is mapped and the drive holds MAIN/Users, yet "main/users" must come back unchanged: the
// search that ignores case is for DOS paths.
TEST(DosPaths, NativePathsStandAsWritten) {
    DosDrive drive;
    std::vector<DriveMapping> drives{{'C', drive.c()}};
    for (const char* path : {"/srv/pcb/USERS", "USERS", "main/users", ""}) {
        EXPECT_EQ(host_path_for(path, drives, drive.pcb(), drive.pcb(), false), path);
    }
}

TEST(DosPaths, UnresolvedPathsFailAsTheirFileWould) {
    DosDrive drive;
    // One list serves all calls below and their order counts, because host_path_for adds a root
    // that it guessed.
    std::vector<DriveMapping> drives;
    // An existing file may still be opened as written; a bulletin is never
    // created under a DOS name in the current folder.
    EXPECT_EQ(host_path_for("D:\\DATA\\USERS", drives, drive.pcb(), drive.pcb(), false), "D:\\DATA\\USERS");
    EXPECT_EQ(host_path_for("D:\\DATA\\BLT", drives, drive.pcb(), drive.pcb(), true), "");
    // A guessed root serves the next path on that drive.
    EXPECT_EQ(host_path_for("C:\\PCB\\MAIN\\USERS", drives, drive.pcb(), drive.pcb(), false),
              drive.c() + "/PCB/MAIN/Users");
    // BLT5 does not exist and a bulletin's drive is not guessed, so this succeeds through the
    // entry for C: that the USERS call just left in the list.
    EXPECT_EQ(host_path_for("C:\\BLT5", drives, drive.pcb(), drive.pcb(), true), drive.c() + "/BLT5");
    // A drive the USERS file did not find stays unknown to the bulletin.
    EXPECT_EQ(host_path_for("D:\\BLT5", drives, drive.pcb(), drive.pcb(), true), "");
}

// A path to be written that cannot be translated is refused for the reason
// that holds: an unknown drive, a folder that is not there on a known one,
// or a climb out of the drive.
TEST(DosPaths, SaysWhyAPathToBeWrittenHasNoPlace) {
    DosDrive drive;
    const std::vector<DriveMapping> drives = {{'C', drive.c()}};
    const std::string unknown = "on a DOS drive with no folder known for it (see /DRIVE:)";
    // The folder named in the reason depends on where the path starts: a letter or a leading
    // backslash gives the drive's folder, and a relative path the current one.
    const struct {
        const char* path;
        std::string reason;
    } cases[] = {
        {"D:\\ZENTAL.HST", unknown},
        {"C:\\NOFOLDER\\ZENTAL.HST", "in a folder that is not there under " + drive.c()},
        {"\\NOFOLDER\\ZENTAL.HST", "in a folder that is not there under " + drive.c()},
        {"NOFOLDER\\ZENTAL.HST", "in a folder that is not there under " + drive.pcb()},
        {"C:\\..\\ZENTAL.HST", "outside its drive's folder " + drive.c() + ": refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto host = translate_dos_path(c.path, drives, drive.pcb(), drive.pcb(), true);
        // A climb out gives "" and the other cases no value; both mean no place. The message is
        // built on failure alone, when host does hold a path, so reading it is sound.
        EXPECT_TRUE(!host || host->empty()) << *host;
        EXPECT_EQ(untranslated_reason(c.path, drives, drive.pcb(), drive.pcb()), c.reason);
    }
}

// A native USERS path gives no drive: a DOS bulletin path then has nowhere to go.
TEST(DosPaths, ADosBulletinWithoutAKnownDriveIsNotWrittenAnywhere) {
    DosDrive drive;
    testing::TestBoard board;
    board.users = {{"SYSOP", "HOME", "261220", 9, 1, 1, 10, 20}, {"ALICE", "TOWN", "261219", 4, 3, 7, 500, 120}};
    // The process number keeps test runs at the same time from meeting on one name in /tmp.
    const std::string name = "ZGUESS" + std::to_string(::getpid()) + ".TXT";
    // One path for each wrong turn: a root guessed at "/", a root guessed above the board, and a
    // letter without a backslash.
    const std::vector<std::string> bulletins = {"C:\\TMP\\" + name, "C:\\PCB\\" + name, "C:" + name};
    for (const std::string& bulletin : bulletins) {
        SCOPED_TRACE(bulletin);
        board.bulletin_path = bulletin;
        testing::write_board(drive.pcb(), board);
        TempDir empty_path;
        const auto run = testing::run_zental({}, drive.pcb(), {{"PATH", empty_path.path}});
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_NE(run.out.find("Could not open BULLETIN file.  Directory may not exist.\n"), std::string::npos)
            << run.out;
        for (const std::string& where : {"/tmp/" + name, drive.pcb() + "/" + name, drive.c() + "/" + name}) {
            EXPECT_FALSE(testing::file_exists(where)) << where;
            // Clears a file that should not be there, so that one failure does not spoil the check
            // of the next path. The EXPECT above lets the test go on to this line.
            std::filesystem::remove(where);
        }
    }
    // Given the drive, the same line finds its place.
    board.bulletin_path = "C:" + name;
    testing::write_board(drive.pcb(), board);
    TempDir empty_path;
    const auto mapped = testing::run_zental({"/DRIVE:C=" + drive.c()}, drive.pcb(), {{"PATH", empty_path.path}});
    EXPECT_EQ(mapped.exit_status, 0) << mapped.out;
    // C: without a backslash means the drive's root, so the file lies in c and not in the current
    // folder c/PCB.
    EXPECT_TRUE(testing::file_exists(drive.c() + "/" + name));
}

// The whole run on a board kept as a DOS drive gives the same bulletin as the
// same board with native paths.
TEST(DosPaths, ABoardOnADosDriveGetsItsBulletinWhereTheDosPathPoints) {
    testing::TestBoard board;
    board.users = {
        {"SYSOP", "HOME", "261220", 900, 5, 6, 1000, 2000},
        {"ALICE SMITH", "SPRINGFIELD, IL", "261219", 40, 3, 7, 5000000, 1200000},
        {"BOB JONES", "AUSTIN, TX", "261001", 12, 0, 22, 3400000, 0},
    };
    TempDir native;
    testing::write_board(native.path, board);
    TempDir empty_path;
    const auto native_run = testing::run_zental({}, native.path, {{"PATH", empty_path.path}});
    ASSERT_EQ(native_run.exit_status, 0) << native_run.out;
    const std::string expected = testing::read_file(native / "BLT1");
    // An empty baseline would also equal a bulletin that could not be read, and the comparison
    // below would prove nothing.
    ASSERT_FALSE(expected.empty());

    // The guessed run works because the USERS path is resolved first and fixes the root of C: for
    // the bulletin.
    for (const bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "mapped with /DRIVE" : "guessed");
        DosDrive drive;
        testing::TestBoard dos = board;
        dos.users_path = "c:\\pcb\\main\\users";
        dos.bulletin_path = "C:\\PCB\\GEN\\BLT5";
        testing::write_board(drive.pcb(), dos);
        // Moves the real USERS file over the empty one that DosDrive made, to where the DOS path
        // points.
        fs::rename(drive.pcb() + "/USERS", drive.pcb() + "/MAIN/Users");
        std::vector<std::string> args;
        if (mapped) args.push_back("/DRIVE:c=" + drive.c());
        const auto run = testing::run_zental(args, drive.pcb(), {{"PATH", empty_path.path}});
        EXPECT_EQ(run.exit_status, 0) << run.out;
        EXPECT_EQ(testing::read_file(drive.pcb() + "/gen/BLT5"), expected);
        // On this host backslashes and colons are ordinary characters in a name, so an
        // untranslated path would create a file called exactly this in the board's folder.
        EXPECT_FALSE(testing::file_exists(drive.pcb() + "/C:\\PCB\\GEN\\BLT5"));
    }
}

}  // namespace
}  // namespace zental
