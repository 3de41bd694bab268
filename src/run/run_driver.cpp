#include "run/run_driver.h"

#include <exception>
#include <memory>
#include <string>

#include "bulletin/bulletin_file.h"
#include "bulletin/reports.h"
#include "console/console.h"
#include "console/status_screen.h"
#include "platform/files.h"
#include "platform/process.h"
#include "run/command_line.h"
#include "run/diagnostics.h"
#include "run/run_end.h"
#include "run/settings.h"
#include "run/standard_outputs.h"
#include "users/rankings.h"
#include "users/users_file.h"

namespace zental {

int run(const std::vector<std::string>& args) {
    // Before anything is opened: a closed standard output must not become
    // the bulletin's descriptor.
    if (!platform::fill_standard_descriptors()) return exit_failure;
    bool direct_video = true;
    // Before anything can print or wait: Ctrl-C must not cut a bulletin short.
    platform::ignore_interrupt();
    platform::ignore_write_signals();

    Settings settings;
    Console console;
    UsersFile users;
    // Lines for standard error, held until the full screen has been left.
    std::vector<std::string> diagnostics;
    try {
        parse_command_line(args, settings, direct_video, &diagnostics);
        check_exclusions(settings);
        check_config_present(settings);
        load_settings(settings);
        diagnostics.insert(diagnostics.end(), settings.warnings.begin(), settings.warnings.end());
        refuse_outputs_into_run_files(settings);

        const std::int64_t start_time = platform::wall_clock_seconds();
        console = open_console(direct_video);
        draw_status_screen(console, program_title);
        set_cursor_shape(console, CursorShape::hidden);

        // Four tables of 1002 slots: kept off the stack.
        auto rankings = std::make_unique<Rankings>();
        clear_rankings(console, *rankings, settings.list_size);
        show_board_name(console, settings.board_name);

        try {
            users = open_users(console, settings.users_path, settings.users_path_written);
        } catch (RunEnd& end) {
            // PCBOARD.DAT too short to name the USERS file: say that instead.
            if (!settings.users_line_missing.empty()) end.diagnostic = settings.users_line_missing;
            throw;
        }
        if (auto warning = users_size_warning(settings.users_path, settings.users_path_written,
                                              platform::file_length(users.fd)))
            diagnostics.push_back(std::move(*warning));
        scan_users(console, users, *rankings, settings.list_size,
                   LeaveOut{settings.leave_out_deleted, settings.left_out_names});
        clear_progress(console);

        // The bulletin never goes over the board's own files.
        BulletinFile bulletin = open_bulletin_file(
            console, settings, {{users.fd}, {settings.users_path, settings.config_path, settings.pcboard_path}});
        clear_retry_line(console);
        write_reports(console, bulletin, users, settings, *rankings);
        close_bulletin_file(console, bulletin);

        show_status(console, "Program Execution Finished. ");
        show_elapsed(console, platform::wall_clock_seconds() - start_time);
        clear_progress(console);
        leave_status_screen(console);
        close_console(console);
        close_users(users);
        platform::write_stderr(diagnostic_text(diagnostics));
        return exit_success;
    } catch (const RunEnd& end) {
        close_console(console);
        close_users(users);
        if (!end.diagnostic.empty()) diagnostics.push_back(end.diagnostic);
        platform::write_stderr(diagnostic_text(diagnostics));
        return end.exit_status;
    } catch (const std::exception& error) {
        // Nothing the phases expect (memory ran out): leave the terminal sane
        // and say so, rather than abort with the cursor hidden.
        close_console(console);
        close_users(users);
        diagnostics.push_back(error.what());
        platform::write_stderr(diagnostic_text(diagnostics));
        return exit_failure;
    }
}

}  // namespace zental
