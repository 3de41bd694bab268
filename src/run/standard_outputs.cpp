#include "run/standard_outputs.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "platform/locked_file.h"
#include "platform/process.h"
#include "run/run_end.h"

namespace zental {

void refuse_outputs_into_run_files(const Settings& settings) {
    constexpr int standard_output = 1;
    constexpr int standard_error = 2;
    const auto bulletin = platform::identities_of({}, {settings.bulletin_path});
    const auto board = platform::identities_of({}, {settings.users_path, settings.pcboard_path, settings.config_path});
    auto among = [](const std::optional<platform::FileIdentity>& output,
                    const std::vector<platform::FileIdentity>& files) {
        return output && std::find(files.begin(), files.end(), *output) != files.end();
    };
    // Only regular files: a terminal or /dev/null may well be shared.
    const auto out = platform::regular_file_identity(standard_output);
    const auto err = platform::regular_file_identity(standard_error);
    std::string_view message;
    if (among(out, bulletin) || among(err, bulletin)) {
        message = "Could not open BULLETIN file.  Access denied.\n";
    } else if (among(out, board) || among(err, board)) {
        message = "Could not open USERS file.\n";
    } else {
        return;
    }
    if (!among(err, bulletin) && !among(err, board)) platform::write_stderr(message);
    end_run(exit_failure);
}

}  // namespace zental
