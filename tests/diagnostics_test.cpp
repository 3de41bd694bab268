// The lines on standard error: nothing from outside reaching the terminal
// raw, the paths they name; and the Unix forms of help and version, and the
// configuration file's name in any case. Each failure through the real
// program is in failure_lines_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "run/command_line.h"
#include "run/diagnostics.h"
#include "test_support.h"

namespace zental {
namespace {

using testing::TempDir;

TEST(EscapeControlBytes, ShowsControlBytesAsHexAndLeavesTextAlone) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"C:\\PCB\\MAIN\\USERS", "C:\\PCB\\MAIN\\USERS"},  // backslashes stand
        {"100%s %n", "100%s %n"},
        {"", ""},
        {"A\x1b[2JB", "A\\x1b[2JB"},
        {std::string("\0\x01\x1f \x7f", 5), "\\x00\\x01\\x1f \\x7f"},
        {"\r\n\t", "\\x0d\\x0a\\x09"},
        {"\x9b" "31m \x80 \x9f", "\\x9b31m \\x80 \\x9f"},  // 8-bit controls, alone
        {"\xa0\xc4\xcd\xff", "\xa0\xc4\xcd\xff"},           // code page 437 letters and frames
        {"M\xc3\xbcller \xc3\xa9t\xc3\xa9 \xe2\x94\x80", "M\xc3\xbcller \xc3\xa9t\xc3\xa9 \xe2\x94\x80"},  // UTF-8
        {"\xc3\x9c" "BER \xe2\x82\xac", "\xc3\x9c" "BER \xe2\x82\xac"},  // UTF-8 letters whose bytes pass 0x80
        {"\xc2\x9b" "2J \xc2\x85", "\\xc2\\x9b2J \\xc2\\x85"},  // U+009B (CSI) and U+0085 in UTF-8: whole
        {"\xc2\xa0", "\xc2\xa0"},                              // U+00A0 is no control
        {"\x81\x9a" "BER", "\\x81\\x9aBER"},  // code page 437 letters in the control range
        {"\xc3", "\xc3"},                     // a lead byte cut short stands as it is
        {"\xc3\x1b", "\xc3\\x1b"},
        {"\xe2\x9b", "\xe2\\x9b"},  // so is one whose continuation is a control byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.in));
        EXPECT_EQ(escape_control_bytes(c.in), c.out);
    }
}

TEST(PathForMessage, MakesRelativePathsAbsoluteAndKeepsPathsFromARootAsWritten) {
    struct Case {
        std::string path;
        std::string out;
    };
    const Case cases[] = {
        {"USERS", "/srv/pcb/USERS"},
        {"MAIN/USERS", "/srv/pcb/MAIN/USERS"},
        {"/var/pcb/USERS", "/var/pcb/USERS"},
        {"C:\\PCB\\USERS", "C:\\PCB\\USERS"},
        {"\\PCB\\USERS", "\\PCB\\USERS"},
        {"D:BLT5", "D:BLT5"},
        // Windows opens a relative path with backslashes from the current folder.
        {"GEN\\BLT1", "/srv/pcb/GEN\\BLT1"},
        {"", "''"},
        {"U\x1b", "/srv/pcb/U\\x1b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(path_for_message(c.path, "/srv/pcb"), c.out);
    }
    EXPECT_EQ(diagnostic_text({"one", "two"}), "zental: one\nzental: two\n");
    EXPECT_EQ(diagnostic_text({}), "");
}

TEST(UnknownOptions, AreNamedAndTheRunGoesOn) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {{"/NOUP", "/nocl", "/F:A.CFG", "-/F:X", "/f:b", "/BIOS", "/drive:c=/srv/c"}, {}},
        {{"/NOCLL"}, {"ignoring unknown option '/NOCLL'"}},
        {{"/FILE:x.cfg", "/F"}, {"ignoring unknown option '/FILE:x.cfg'", "ignoring unknown option '/F'"}},
        {{"/DRIVE:1=/x", "NOUP"}, {"ignoring unknown option '/DRIVE:1=/x'", "ignoring unknown option 'NOUP'"}},
        {{"/NO\x1b[0mCL", ""}, {"ignoring unknown option '/NO\\x1b[0mCL'", "ignoring unknown option ''"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "zental");
        Settings settings;
        bool direct_video = true;
        std::vector<std::string> warnings;
        parse_command_line(args, settings, direct_video, &warnings);
        EXPECT_EQ(warnings, c.warnings);
    }

    // The run goes on to its normal end, and the warning waits for it.
    TempDir dir;
    TempDir empty_path;
    testing::write_board(dir.path, testing::small_board());
    const auto result = testing::run_zental({"/NOCLL"}, dir.path, {{"PATH", empty_path.path}});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "zental: ignoring unknown option '/NOCLL'\n");
    EXPECT_NE(result.out.find("Writing Top Callers Report."), std::string::npos) << "/NOCLL is not /NOCL";
    EXPECT_TRUE(testing::file_exists(dir / "BLT1"));
}

// ---- help and version -------------------------------------------------------

std::string usage_text() {
    TempDir dir;
    return testing::run_zental({"/?"}, dir.path).out;
}

// "zental " and three numbers with dots between, then a line end. Checked
// by hand: std::regex in the Windows build has thrown error_badbrace on
// this pattern in one build of the tests and not in another.
bool is_version_line(const std::string& text) {
    const std::string prefix = "zental ";
    if (text.rfind(prefix, 0) != 0 || text.back() != '\n') return false;
    int dots = 0;
    bool digits = false;
    for (std::size_t i = prefix.size(); i + 1 < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if (c == '.' && digits) {
            ++dots;
            digits = false;
        } else {
            return false;
        }
    }
    return digits && dots == 2;
}

std::string help_text() {
    TempDir dir;
    return testing::run_zental({"--help"}, dir.path).out;
}

// The options the manual page lists, from its OPTIONS section: ".BR /? ", "
// \-h" gives /? and -h, ".BI /DRIVE: X = DIR" gives /DRIVE:X=DIR.
std::vector<std::string> manual_options() {
    std::vector<std::string> options;
    const std::string page = testing::read_file(ZENTAL_SOURCE_DIR "/docs/zental.1");
    const std::size_t start = page.find("\n.SH OPTIONS\n");
    const std::size_t end = page.find("\n.SH ", start + 1);
    std::size_t at = start;
    while ((at = page.find("\n.TP\n", at)) < end) {
        at += 5;
        std::string line = page.substr(at, page.find('\n', at) - at);
        line = line.substr(line.find(' ') + 1);  // after the macro
        std::string plain;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line.compare(i, 2, "\\-") == 0) {
                plain += '-';
                ++i;
            } else if (line.compare(i, 4, "\", \"") == 0) {
                plain += '\n';
                i += 3;
            } else if (line[i] != ' ') {
                plain += line[i];
            }
        }
        std::size_t from = 0;
        for (std::size_t cut; (cut = plain.find('\n', from)) != std::string::npos; from = cut + 1)
            options.push_back(plain.substr(from, cut - from));
        options.push_back(plain.substr(from));
    }
    return options;
}

// Every option of the manual page has its own line, and nothing else does;
// the version is the one --version prints; it fits 80 columns.
TEST(HelpAndVersion, HelpListsEveryOptionOfTheManualPage) {
    const std::vector<std::string> listed = manual_options();
    for (const char* option : {"/?", "-h", "--help", "--version", "/F:FILENAME.CFG", "/NOUP", "/DRIVE:X=DIR"})
        ASSERT_NE(std::find(listed.begin(), listed.end(), option), listed.end()) << option << " not read from the manual";
    const std::string help = help_text();
    std::vector<std::string> shown;
    std::size_t from = 0;
    for (std::size_t cut; (cut = help.find('\n', from)) != std::string::npos; from = cut + 1) {
        const std::string line = help.substr(from, cut - from);
        EXPECT_LE(line.size(), 79u) << line;
        if (line.starts_with("  /") || line.starts_with("  -")) shown.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    EXPECT_EQ(shown, listed);
    TempDir dir;
    const std::string version = testing::run_zental({"--version"}, dir.path).out;
    EXPECT_EQ(help.rfind(version.substr(0, version.size() - 1) + ": ", 0), 0u) << help;
    EXPECT_NE(help.find("ZENTAL.CFG"), std::string::npos);
    EXPECT_NE(help.find("PCBOARD.DAT"), std::string::npos);
    EXPECT_NE(help.find("guide"), std::string::npos);
}

// Inside a board, where a run would write the bulletin.
TEST(HelpAndVersion, PrintAndEndTheRunWithoutTouchingTheBoard) {
    const std::string usage = usage_text();
    ASSERT_NE(usage.find("Usage: ZENTAL [/?] [RUNTIME PARAMETERS]"), std::string::npos) << usage;
    const std::string help = help_text();
    ASSERT_NE(help, usage);
    const std::string version = std::string("zental ") + ZENTAL_VERSION + "\n";
    ASSERT_TRUE(is_version_line(version)) << version;
    for (const char* wrong : {"zental 1.0\n", "zental 1..0\n", "zental 1.0.0", "zentalx1.0.0\n", "zental 1.0.a\n"}) {
        EXPECT_FALSE(is_version_line(wrong)) << wrong;
    }
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {{"--help"}, help, ""},
        {{"-h"}, help, ""},
        {{"/?"}, usage, ""},
        {{"/NOUP", "/NODN", "/NOZB", "/NOCL", "--help"}, help, ""},  // before the exclusion check
        {{"/F:MISSING.CFG", "-h"}, help, ""},                        // and the configuration check
        {{"/NOCLL", "--help", "/NOPE"}, help, "zental: ignoring unknown option '/NOCLL'\n"},
        {{"-h", "/?"}, help, ""},
        {{"/?", "--help"}, usage, ""},
        {{"--version"}, version, ""},
        {{"/F:MISSING.CFG", "--version", "--help"}, version, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        TempDir dir;
        testing::write_board(dir.path, testing::small_board());
        const auto result = testing::run_zental(c.args, dir.path);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_FALSE(testing::file_exists(dir / "BLT1"));
    }
}

// ---- the configuration file's name --------------------------------------------

// Each configuration file names its own bulletin, so the bulletin written
// tells which one was read.
TEST(ConfigurationName, DiffersInCaseOnlyWithoutF) {
    struct Case {
        const char* label;
        std::vector<std::string> files;  // configuration files, each naming bulletin "B-" + its name
        std::vector<std::string> args;
        std::string used;  // "" when the run must end at the configuration check
    };
    const Case cases[] = {
        {"exact name", {"ZENTAL.CFG"}, {}, "ZENTAL.CFG"},
        {"lower case", {"zental.cfg"}, {}, "zental.cfg"},
        {"mixed case", {"Zental.Cfg"}, {}, "Zental.Cfg"},
        {"exact name wins", {"zental.cfg", "ZENTAL.CFG"}, {}, "ZENTAL.CFG"},
        {"first in sorted order of several", {"zental.cfg", "Zental.cfg"}, {}, "Zental.cfg"},
        {"/F: stays exact", {"zental.cfg"}, {"/F:ZENTAL.CFG"}, ""},
        {"/F: with another case stays exact", {"ZENTAL.CFG"}, {"/f:Zental.cfg"}, ""},
        {"no look-alike of another name", {"zental.cfg.bak", "xzental.cfg"}, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        TempDir empty_path;
        testing::TestBoard board = testing::small_board();
        for (const std::string& name : c.files) {
            board.bulletin_path = "B-" + name;
            testing::write_board(dir.path, board);
            std::filesystem::rename(dir / "ZENTAL.CFG", dir / ("tmp-" + name));
        }
        for (const std::string& name : c.files) std::filesystem::rename(dir / ("tmp-" + name), dir / name);
        const auto result = testing::run_zental(c.args, dir.path, {{"PATH", empty_path.path}});
        if (c.used.empty()) {
            EXPECT_EQ(result.exit_status, 1);
            EXPECT_NE(result.out.find("Error opening '"), std::string::npos) << result.out;
            EXPECT_NE(result.err.find("zental: configuration file "), std::string::npos) << result.err;
        } else {
            EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
            for (const std::string& name : c.files) {
                EXPECT_EQ(testing::file_exists(dir / ("B-" + name)), name == c.used) << name;
            }
        }
    }
}

}  // namespace
}  // namespace zental
