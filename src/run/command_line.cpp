/*
 * Turns the arguments into the run's settings and ends the run early when a text was asked for or
 * nothing is left to do. The parser fills settings as it walks, and the two checks read what it
 * left, so they belong after it: config_path may still change once its loop is over. An early end
 * builds the whole text, writes it to standard output, then calls end_run with the exit status.
 */
#include "run/command_line.h"

#include <string_view>

#include "platform/files.h"
#include "platform/process.h"
#include "run/diagnostics.h"
#include "run/names.h"
#include "run/run_end.h"

namespace zental {
namespace {

// Shared by the usage text and both failure texts, so that all three open alike; --help and
// --version go without it.
std::string banner() {
    std::string text = "\n";
    text += program_title;
    text += "\n\n";
    return text;
}

}  // namespace

void print_usage() {
    std::string text = banner();
    text +=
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
    platform::write_stdout(text);
    // The header declares this function [[noreturn]], so end_run must not come back; falling off
    // the end here would be undefined behaviour.
    end_run(exit_success);
}

void print_help() {
    // One line per option, for those who look for --help rather than "/?",
    // whose text stays as DOS sysops know it.
    std::string text = std::string("zental ") + ZENTAL_VERSION +
                       ": writes a PCBoard bulletin of the board's most active users\n\n";
    // Kept in step by hand with the tests in parse_command_line: an option added there needs its
    // line here. The short usage text leaves out /DRIVE:.
    text +=
        "Usage: zental [OPTION]...\n"
        "Run it in the board's folder. Slash options may be typed in any case.\n\n"
        "  /?                print the short usage text\n"
        "  -h                print this help\n"
        "  --help            print this help\n"
        "  --version         print the version\n"
        "  /F:FILENAME.CFG   use this configuration file instead of ZENTAL.CFG\n"
        "  /NOUP             leave the top uploaders report out\n"
        "  /NODN             leave the top downloaders report out\n"
        "  /NOZB             leave the top zero-byte uploaders report out\n"
        "  /NOCL             leave the top callers report out (all four: nothing to do)\n"
        "  /BIOS             send every screen operation to the terminal at once\n"
        "  /DRIVE:X=DIR      DOS drive X: in the board's paths is the folder DIR\n\n"
        "What steers a run: ZENTAL.CFG in the current folder (or the /F: file), lines\n"
        "14 to 69 in steps of 5 (the bulletin's path, users per report, four colours,\n"
        "the texts before and between reports, retries and their wait, deleted users,\n"
        "names left out) and line 74 (a TOML file of reports of your own, with their\n"
        "templates and history); PCBOARD.DAT, in the current folder or along PATH,\n"
        "line 29 (the USERS file) and line 94 (the board's name). Exit status 0:\n"
        "bulletin written; 1: the run failed, and standard error says why.\n\n"
        "More in `man zental` and the guide: guide.md(.gz) in /usr/share/doc/zental\n"
        "(share/doc/zental under another install prefix), guide.txt beside zental.exe.\n";
    platform::write_stdout(text);
    end_run(exit_success);
}

void print_version() {
    platform::write_stdout(std::string("zental ") + ZENTAL_VERSION + "\n");
    end_run(exit_success);
}

void parse_command_line(const std::vector<std::string>& args, Settings& settings, bool& direct_video,
                        std::vector<std::string>* warnings) {
    // Serves two uses: the folder a relative /DRIVE: directory is taken from, and the one searched
    // after the loop.
    const std::string cwd = platform::current_directory();
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Every test is made on every argument; only "/?" (and the Unix forms
        // of help and version) stop the walk.
        if (equals_ignoring_case(arg, "/?")) print_usage();
        // Matched exactly, unlike the slash options: --HELP falls through every test and ends as
        // an unknown option.
        if (arg == "-h" || arg == "--help") print_help();
        if (arg == "--version") print_version();
        bool known = false;
        // find is case-sensitive, hence both spellings. A match means at least three characters,
        // so substr(3) cannot throw: /F:MY.CFG gives MY.CFG, and a bare /F: gives an empty path.
        if (arg.find("/F:") != std::string::npos || arg.find("/f:") != std::string::npos) {
            settings.config_path = arg.substr(3);
            // Set even for an empty name, which turns off the lookup after the loop. With several
            // /F: options the last path stands.
            settings.config_named = known = true;
        }
        if (equals_ignoring_case(arg, "/NOUP")) settings.exclude_uploaders = known = true;
        if (equals_ignoring_case(arg, "/NODN")) settings.exclude_downloaders = known = true;
        if (equals_ignoring_case(arg, "/NOZB")) settings.exclude_zero_uploaders = known = true;
        if (equals_ignoring_case(arg, "/NOCL")) settings.exclude_callers = known = true;
        if (equals_ignoring_case(arg, "/BIOS")) {
            direct_video = false;
            known = true;
        }
        if (auto drive = parse_drive_option(arg, cwd)) {
            // Appended, not merged: mapped_root searches from the back, so after /DRIVE:C=A
            // /DRIVE:C=B the folder for C: is B's.
            settings.drives.push_back(*drive);
            known = true;
        }
        if (!known && warnings != nullptr) {
            warnings->push_back("ignoring unknown option '" + escape_control_bytes(arg) + "'");
        }
    }
    // Unzip and DOS copies often leave the name in lower case: without "/F:",
    // a name that differs only in case does, as for PCBOARD.DAT.
    if (!settings.config_named) {
        // With no match config_path keeps the value the caller passed in, and check_config_present
        // then tries that name.
        if (auto found = entry_named(cwd, default_config_path)) settings.config_path = *found;
    }
}

// One report left is enough to go on. Only the four flags count; reports from the TOML file take
// no part in the test.
void check_exclusions(const Settings& settings) {
    if (settings.exclude_uploaders && settings.exclude_downloaders && settings.exclude_zero_uploaders &&
        settings.exclude_callers) {
        platform::write_stdout(banner() + "All bulletins have been excluded.  Program cannot continue.\n");
        end_run(exit_failure, "all four reports are excluded (/NOUP /NODN /NOZB /NOCL): nothing to write");
    }
}

void check_config_present(const Settings& settings) {
    std::string reason;
    // Opening shows that the file can be read, not just that it exists; nothing is read from it.
    // The test is on the optional, so descriptor 0 counts as success.
    if (auto fd = platform::open_read_only(settings.config_path, &reason)) {
        platform::close_file(*fd);
        return;
    }
    std::string text = banner();
    text += "Error opening '";
    // Literally (never a format), but no control byte reaches the terminal.
    text += escape_control_bytes(settings.config_path);
    text +=
        "'.\n\n"
        "Please include drive and pathname if the configuration file is\n"
        "located in a directory other than the current one.\n\n"
        "Example: ZENTAL /f:c:\\utility\\zental\\zental2.cfg\n";
    platform::write_stdout(text);
    end_run(exit_failure, file_diagnostic("configuration file", settings.config_path, reason));
}

}  // namespace zental
