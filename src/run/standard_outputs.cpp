/*
 * Compares the files behind standard output and standard error with the bulletin and the board's
 * files by identity, not by name, and ends the run on a match. It needs the paths as load_settings
 * leaves them, already resolved.
 */
#include "run/standard_outputs.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "platform/locked_file.h"
#include "platform/process.h"
#include "run/diagnostics.h"
#include "run/run_end.h"

namespace zental {

void refuse_outputs_into_run_files(const Settings& settings) {
    constexpr int standard_output = 1;
    constexpr int standard_error = 2;
    const auto bulletin = platform::identities_of({}, {settings.bulletin_path});
    const auto board = platform::identities_of({}, {settings.users_path, settings.pcboard_path, settings.config_path});
    auto among = [](const std::optional<platform::FileIdentity>& output,
                    const std::vector<platform::FileIdentity>& files) {
        // An output that is no regular file has no identity and so matches nothing.
        return output && std::find(files.begin(), files.end(), *output) != files.end();
    };
    // Only regular files: a terminal or /dev/null may well be shared.
    const auto out = platform::regular_file_identity(standard_output);
    const auto err = platform::regular_file_identity(standard_error);
    std::string_view message;
    std::string_view what;
    std::string path;
    // The bulletin is tested first, so its message wins when both groups match.
    if (among(out, bulletin) || among(err, bulletin)) {
        message = "Could not open BULLETIN file.  Access denied.\n";
        what = "the bulletin file";
        path = settings.bulletin_path;
    } else if (among(out, board) || among(err, board)) {
        message = "Could not open USERS file.\n";
        what = "one of the board's files";
        // The group is looked up again file by file, as a match in `board` does not tell which
        // path to name.
        for (const std::string& file : {settings.users_path, settings.pcboard_path, settings.config_path}) {
            const auto named = platform::identities_of({}, {file});
            if (among(out, named) || among(err, named)) path = file;
        }
    } else {
        return;
    }
    // Not one byte goes into such a file: when standard error is it, say nothing.
    if (among(err, bulletin) || among(err, board)) end_run(exit_failure);
    // From here on only standard output can be the match, so standard error may take the text and
    // the diagnostic can name standard output outright.
    platform::write_stderr(message);
    end_run(exit_failure, file_diagnostic("standard output", path, std::string("goes into ") + std::string(what)));
}

}  // namespace zental
