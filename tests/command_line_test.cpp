/*
 * Tests the command line at two levels. The first table hands argument lists straight to
 * parse_command_line and compares the settings it leaves. The second runs the real program in a
 * fresh folder and compares standard output, standard error and exit status exactly, with the
 * expected texts built from the shared constants and config_missing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "run/command_line.h"
#include "test_support.h"

namespace zental {
namespace {

using testing::run_zental;
using testing::TempDir;
using testing::write_file;

// What one parse leaves behind. direct_video starts out true, so a false afterwards was put there
// by parse_command_line.
struct Parsed {
    Settings settings;
    bool direct_video = true;
};

// The rows list only the options; the program's name is put in front here, where an argument list
// carries it.
Parsed parse(std::vector<std::string> args) {
    args.insert(args.begin(), "zental");
    Parsed parsed;
    parse_command_line(args, parsed.settings, parsed.direct_video);
    return parsed;
}

TEST(ParseCommandLine, SetsTheValuesItsOptionsControl) {
    struct Case {
        std::vector<std::string> args;
        std::string config_path;
        // In the order uploaders, downloaders, zero uploaders, callers: true means the report is
        // excluded. direct_video is the other way round, true unless /BIOS was given.
        bool up, dn, zb, cl, direct_video;
    };
    // Option names match in any case, but the file name keeps the case it was typed in. An empty
    // name after /F: replaces the default instead of falling back to it. In the last row only
    // /BIOS counts: a longer word, a missing slash or a space inside leaves the settings alone.
    const Case cases[] = {
        {{}, "ZENTAL.CFG", false, false, false, false, true},
        {{"/F:BLT.CFG"}, "BLT.CFG", false, false, false, false, true},
        {{"/f:blt.cfg"}, "blt.cfg", false, false, false, false, true},
        {{"/F:ONE.CFG", "/f:TWO.CFG"}, "TWO.CFG", false, false, false, false, true},  // the last wins
        {{"-/F:X.CFG"}, ":X.CFG", false, false, false, false, true},  // from the fourth character on
        {{"/F:"}, "", false, false, false, false, true},
        {{"/F"}, "ZENTAL.CFG", false, false, false, false, true},  // no colon: ignored
        {{"/F:/f:A"}, "/f:A", false, false, false, false, true},
        {{"/nOuP", "/NODN"}, "ZENTAL.CFG", true, true, false, false, true},
        {{"/nozb", "/NoCl", "/nozb"}, "ZENTAL.CFG", false, false, true, true, true},
        {{"/bios"}, "ZENTAL.CFG", false, false, false, false, false},
        {{"/BIOS", "/NOUPX", "NOUP", "/?x", "/ BIOS"}, "ZENTAL.CFG", false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.settings.config_path, c.config_path);
        EXPECT_EQ(p.settings.exclude_uploaders, c.up);
        EXPECT_EQ(p.settings.exclude_downloaders, c.dn);
        EXPECT_EQ(p.settings.exclude_zero_uploaders, c.zb);
        EXPECT_EQ(p.settings.exclude_callers, c.cl);
        EXPECT_EQ(p.direct_video, c.direct_video);
    }
}

// Must stay above usage and all_excluded: they are built from it at start-up, and globals in one
// file are initialised in the order they are defined. The PCBOARD.DAT messages are expected
// without it.
const std::string banner = "\nZentally 1.00\n\n";

const std::string usage = banner +
    "Usage: ZENTAL [/?] [RUNTIME PARAMETERS]\n\n"
    "  /?                      Display this help text.\n\n"
    "Runtime Parameters (you can specify more than one):\n\n"
    "  /F:FILENAME.CFG         Specify configuration file to use. If not specified\n"
    "                          'ZENTAL.CFG' is used by default.\n"
    "  /NOUP                   Do not include top uploaders in bulletin.\n"
    "  /NODN                   Do not include top downloaders in bulletin.\n"
    "  /NOZB                   Do not include zero uploaders in bulletin.\n"
    "  /NOCL                   Do not include top callers in bulletin.\n"
    "  /BIOS                   Use BIOS calls for screen I/O.\n";

// Takes the name as it is to be shown, not as it was typed: the row with control bytes passes the
// escaped text, with \x1b spelled out as four characters.
std::string config_missing(const std::string& path) {
    return banner + "Error opening '" + path +
           "'.\n\n"
           "Please include drive and pathname if the configuration file is\n"
           "located in a directory other than the current one.\n\n"
           "Example: ZENTAL /f:c:\\utility\\zental\\zental2.cfg\n";
}

// The folder as the program's getcwd names it (TMPDIR may be a link).
// With '/' between folders, as the program names them everywhere.
std::string real_path(const std::string& path) { return std::filesystem::canonical(path).generic_string(); }

const std::string all_excluded = banner + "All bulletins have been excluded.  Program cannot continue.\n";

// The start-up messages, through the real program in an empty folder (plus
// whatever a case lays out), with PATH pointing at an empty folder. Standard
// output holds the message alone; standard error names the file (<DIR> stands
// for the folder, <PATH> for PATH's value) and the system's reason.
TEST(StartUpMessages, AreExactOnStandardOutputAndNameTheFileOnStandardError) {
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::vector<std::string> files;  // laid out in the folder first
        std::string out;
        int status;
        std::string err;
        bool without_path = false;  // no PATH variable at all
        bool control_bytes = false;  // a name Windows refuses before it looks for the file
    };
    // The tail shared by the rows whose configuration file does not exist.
    const std::string no_file = ": No such file or directory\n";
    // The rows also fix the order of the checks. Usage wins over exclusions and over a missing
    // configuration file, and exits with 0. Excluding all four reports is noticed before the
    // configuration file is opened, as the row with no files laid out shows. PCBOARD.DAT is looked
    // for only once the configuration has been read.
    const Case cases[] = {
        {"usage", {"/?"}, {}, usage, 0, ""},
        {"usage after other options", {"/NOUP", "/NODN", "/NOZB", "/NOCL", "/?"}, {}, usage, 0, ""},
        {"usage before a missing configuration file", {"/F:NOPE.CFG", "/?"}, {}, usage, 0, ""},
        {"usage in lower case form", {"/bios", "/?", "/F:"}, {}, usage, 0, ""},
        {"all excluded", {"/noup", "/NoDn", "/NOZB", "/nOcL"}, {"ZENTAL.CFG"}, all_excluded, 1,
         "zental: all four reports are excluded (/NOUP /NODN /NOZB /NOCL): nothing to write\n"},
        {"all excluded in another order", {"/NOCL", "/NOZB", "/NODN", "/NOUP"}, {}, all_excluded, 1,
         "zental: all four reports are excluded (/NOUP /NODN /NOZB /NOCL): nothing to write\n"},
        {"default configuration missing", {}, {}, config_missing("ZENTAL.CFG"), 1,
         "zental: configuration file <DIR><SEP>ZENTAL.CFG" + no_file},
        {"configuration name with a percent sign", {"/F:100%s%n.CFG"}, {}, config_missing("100%s%n.CFG"), 1,
         "zental: configuration file <DIR><SEP>100%s%n.CFG" + no_file},
        {"configuration name with control bytes", {"/F:A\x1b[2J\x9b\x07.CFG"}, {},
         config_missing("A\\x1b[2J\\x9b\\x07.CFG"), 1,
         "zental: configuration file <DIR><SEP>A\\x1b[2J\\x9b\\x07.CFG" + no_file, false, true},
        {"absolute configuration name", {"/F:/nonexistent/Z.CFG"}, {}, config_missing("/nonexistent/Z.CFG"), 1,
         "zental: configuration file <SEP>nonexistent<SEP>Z.CFG" + no_file},
        {"empty configuration name", {"/F:"}, {"ZENTAL.CFG"}, config_missing(""), 1,
         "zental: configuration file '': empty file name\n"},
        {"a directory is no configuration file", {"/F:dir"}, {"dir/"}, config_missing("dir"), 1,
         "zental: configuration file <DIR><SEP>dir: Is a directory\n"},
        {"PCBOARD.DAT nowhere", {}, {"ZENTAL.CFG"}, "\nCould not find PCBOARD.DAT file in DOS path.\n", 1,
         "zental: PCBOARD.DAT: not found in <DIR> nor along PATH=<PATH>\n"},
        {"PCBOARD.DAT nowhere, no PATH", {}, {"ZENTAL.CFG"}, "\nCould not find PCBOARD.DAT file in DOS path.\n", 1,
         "zental: PCBOARD.DAT: not found in <DIR> (PATH is not set)\n", true},
        {"PCBOARD.DAT not openable", {}, {"ZENTAL.CFG", "PCBOARD.DAT/"}, "\nCould not open PCBOARD.DAT file.\n", 1,
         "zental: PCBOARD.DAT file <DIR><SEP>PCBOARD.DAT: Is a directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // There the name itself is refused, so the reason this row expects, that no such file
        // exists, would not fit.
        if (c.control_bytes && platform::dos_paths_are_native()) continue;
        TempDir dir;
        // PATH points here, so a PCBOARD.DAT somewhere along the machine's own PATH cannot be
        // picked up.
        TempDir empty_path;
        for (const std::string& f : c.files) {
            // A trailing slash asks for a directory: "PCBOARD.DAT/" makes a folder named
            // PCBOARD.DAT, which is found but cannot be opened as a file. Other names get 59
            // numbered lines, and the rows that expect a PCBOARD.DAT message depend on these
            // passing as a configuration.
            if (f.back() == '/') std::filesystem::create_directory(dir / f.substr(0, f.size() - 1));
            else write_file(dir / f, testing::numbered_lines(59, {}));
        }
        const auto result = run_zental(c.args, dir.path, {{"PATH", c.without_path ? "" : empty_path.path}});
        EXPECT_EQ(result.out, c.out);
        // <SEP> lets one row serve systems with either separator, since it goes through the same
        // display_path as the folder. <PATH> is filled in just as it was passed, without
        // real_path, because the message repeats the variable's value and not a resolved folder.
        EXPECT_EQ(result.err, testing::replaced(c.err, {{"<DIR>", platform::display_path(real_path(dir.path))},
                                                {"<SEP>", platform::display_path("/")},
                                                {"<PATH>", empty_path.path}}));
        EXPECT_EQ(result.exit_status, c.status);
    }
}

}  // namespace
}  // namespace zental
