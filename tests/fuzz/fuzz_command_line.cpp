// The command line: arguments of any bytes, split at zero bytes. What
// parse_command_line sets is checked against the arguments themselves: the
// usage text exactly when some argument is "/?" (any case), config_path from
// the last argument holding "/F:" or "/f:", each flag exactly when its option
// is given, and one drive mapping per /DRIVE: argument.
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

    // Only what comes before "/?" counts: the walk ends there.
    std::size_t examined = args.size();
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (equals_ignoring_case(args[i], "/?")) {
            examined = i + 1;
            break;
        }
    }
    const std::vector<std::string> seen(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(examined));

    Settings settings;
    bool direct_video = true;
    bool usage = false;
    try {
        parse_command_line(args, settings, direct_video);
    } catch (const RunEnd& end) {
        FUZZ_CHECK(end.exit_status == exit_success);
        usage = true;
    }
    FUZZ_CHECK(usage == given(args, "/?"));
    if (usage) return 0;

    std::string config_path{default_config_path};
    std::size_t drives = 0;
    for (std::size_t i = 1; i < seen.size(); ++i) {
        const std::string& arg = seen[i];
        if (arg.find("/F:") != std::string::npos || arg.find("/f:") != std::string::npos) config_path = arg.substr(3);
        if (arg.size() > 9 && equals_ignoring_case(arg.substr(0, 7), "/DRIVE:") && arg[8] == '=' &&
            upper_ascii(arg[7]) >= 'A' && upper_ascii(arg[7]) <= 'Z') {
            ++drives;
        }
    }
    FUZZ_CHECK(settings.config_path == config_path);
    FUZZ_CHECK(settings.exclude_uploaders == given(seen, "/NOUP"));
    FUZZ_CHECK(settings.exclude_downloaders == given(seen, "/NODN"));
    FUZZ_CHECK(settings.exclude_zero_uploaders == given(seen, "/NOZB"));
    FUZZ_CHECK(settings.exclude_callers == given(seen, "/NOCL"));
    FUZZ_CHECK(direct_video == !given(seen, "/BIOS"));
    FUZZ_CHECK(settings.drives.size() == drives);
    for (const DriveMapping& d : settings.drives) FUZZ_CHECK(d.letter >= 'A' && d.letter <= 'Z');

    const bool all_excluded = settings.exclude_uploaders && settings.exclude_downloaders &&
                              settings.exclude_zero_uploaders && settings.exclude_callers;
    bool ended = false;
    try {
        check_exclusions(settings);
    } catch (const RunEnd& end) {
        FUZZ_CHECK(end.exit_status == exit_failure);
        ended = true;
    }
    FUZZ_CHECK(ended == all_excluded);
    return 0;
}
