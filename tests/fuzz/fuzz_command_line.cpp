// The command line: arguments of any bytes, split at zero bytes. What
// parse_command_line sets is checked against the arguments themselves: the
// usage or version text exactly when some argument asks for it, config_path
// from the last argument holding "/F:" or "/f:", each flag exactly when its
// option is given, one drive mapping per /DRIVE: argument, and one warning
// per other argument, with no control byte to reach the terminal.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "run/command_line.h"
#include "run/names.h"
#include "run/run_end.h"

using namespace zental;

namespace {

bool given(const std::vector<std::string>& args, std::string_view option) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (equals_ignoring_case(args[i], option)) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The usage text and the exclusion message go to standard output.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args{"zental"};
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    if (size > 0) args.push_back(current);

    // Only what comes before help or version counts: the walk ends there.
    const auto stops = [](const std::string& arg) {
        return equals_ignoring_case(arg, "/?") || arg == "-h" || arg == "--help" || arg == "--version";
    };
    std::size_t examined = args.size();
    bool stopped = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (stops(args[i])) {
            stopped = true;
            examined = i + 1;
            break;
        }
    }
    const std::vector<std::string> seen(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(examined));

    Settings settings;
    bool direct_video = true;
    std::vector<std::string> warnings;
    bool ended = false;
    try {
        parse_command_line(args, settings, direct_video, &warnings);
    } catch (const RunEnd& end) {
        FUZZ_CHECK(end.exit_status == exit_success);
        ended = true;
    }
    FUZZ_CHECK(ended == stopped);
    if (ended) return 0;

    std::string config_path{default_config_path};
    bool named = false;
    std::size_t drives = 0;
    std::size_t unknown = 0;
    for (std::size_t i = 1; i < seen.size(); ++i) {
        const std::string& arg = seen[i];
        bool known = false;
        if (arg.find("/F:") != std::string::npos || arg.find("/f:") != std::string::npos) {
            config_path = arg.substr(3);
            named = known = true;
        }
        if (arg.size() > 9 && equals_ignoring_case(arg.substr(0, 7), "/DRIVE:") && arg[8] == '=' &&
            upper_ascii(arg[7]) >= 'A' && upper_ascii(arg[7]) <= 'Z') {
            ++drives;
            known = true;
        }
        for (const char* option : {"/NOUP", "/NODN", "/NOZB", "/NOCL", "/BIOS"}) {
            known = known || equals_ignoring_case(arg, option);
        }
        if (!known) ++unknown;
    }
    FUZZ_CHECK(settings.config_named == named);
    // Without /F: a ZENTAL.CFG in another case may stand in; the fuzzer's
    // folder has none.
    FUZZ_CHECK(settings.config_path == config_path);
    FUZZ_CHECK(warnings.size() == unknown);
    for (const std::string& warning : warnings) {
        for (char c : warning) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    }
    FUZZ_CHECK(settings.exclude_uploaders == given(seen, "/NOUP"));
    FUZZ_CHECK(settings.exclude_downloaders == given(seen, "/NODN"));
    FUZZ_CHECK(settings.exclude_zero_uploaders == given(seen, "/NOZB"));
    FUZZ_CHECK(settings.exclude_callers == given(seen, "/NOCL"));
    FUZZ_CHECK(direct_video == !given(seen, "/BIOS"));
    FUZZ_CHECK(settings.drives.size() == drives);
    for (const DriveMapping& d : settings.drives) FUZZ_CHECK(d.letter >= 'A' && d.letter <= 'Z');

    const bool all_excluded = settings.exclude_uploaders && settings.exclude_downloaders &&
                              settings.exclude_zero_uploaders && settings.exclude_callers;
    bool refused = false;
    try {
        check_exclusions(settings);
    } catch (const RunEnd& end) {
        FUZZ_CHECK(end.exit_status == exit_failure);
        refused = true;
    }
    FUZZ_CHECK(refused == all_excluded);
    return 0;
}
