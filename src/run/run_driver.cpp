#include "run/run_driver.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "bulletin/bulletin_file.h"
#include "bulletin/reports.h"
#include "console/console.h"
#include "console/status_screen.h"
#include "custom/own_pass.h"
#include "platform/files.h"
#include "platform/process.h"
#include "run/command_line.h"
#include "run/diagnostics.h"
#include "run/history_run.h"
#include "run/own_reports.h"
#include "run/run_end.h"
#include "run/screen_progress.h"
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
    StatusScreen console;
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
        console = open_status_screen(direct_video);
        draw_status_screen(console, program_title);
        set_cursor_shape(console, CursorShape::hidden);

        const Progress progress = screen_progress(console);
        // Reports of one's own: their file and templates are checked before
        // anything is read or written.
        const std::size_t warned = settings.warnings.size();
        const OwnReports own_reports = load_own_reports(settings, console);
        diagnostics.insert(diagnostics.end(), settings.warnings.begin() + static_cast<std::ptrdiff_t>(warned),
                           settings.warnings.end());
        std::vector<ReportRequest> own_requests;
        for (const OwnReport& report : own_reports.reports) own_requests.push_back(report.request);
        ReportRankings own_rankings =
            start_report_rankings(own_requests, settings.leave_out_deleted, settings.left_out_names);
        HistoryRun history_run = start_history(own_reports, settings, own_rankings, console, diagnostics);

        // Four tables of 1002 slots: kept off the stack.
        auto rankings = std::make_unique<Rankings>();
        clear_rankings(*rankings, settings.list_size, progress);
        show_board_name(console, settings.board_name);

        Outcome<UsersFile> opened_users = open_users(settings.users_path, settings.users_path_written, progress);
        // PCBOARD.DAT too short to name the USERS file: stderr says that instead.
        if (!opened_users.value) fail_on_screen(console, opened_users.failure, settings.users_line_missing);
        users = std::move(*opened_users.value);
        const std::int64_t users_length = platform::file_length(users.fd);
        if (auto warning = users_size_warning(settings.users_path, settings.users_path_written, users_length))
            diagnostics.push_back(std::move(*warning));
        // The reports of one's own beside the scan where that pays, else in it.
        const unsigned own_threads = own_pass_threads(own_rankings, users_length);
        // Threads beside the scan read the file in the scan's view of it:
        // each page mapped once for all.
        std::optional<platform::FileView> users_view;
        if (history_pass_wanted(history_run) || own_threads > 0) users_view = lend_whole_file(users);
        const CounterCopy counter_copy = start_history_pass(history_run, users.fd, users_view);
        OwnPass own_pass;
        if (own_threads > 0) own_pass = start_own_pass(own_rankings, users.fd, users_length, own_threads, users_view);
        ScanHandOver scanned =
            scan_users(users, *rankings, settings.list_size,
                       LeaveOut{settings.leave_out_deleted, settings.left_out_names}, progress,
                       own_threads > 0 ? RecordOffer{} : record_offer(own_rankings), counter_copy);
        std::vector<std::vector<Ranked>> own_ranked =
            own_threads > 0 ? finish_own_pass(own_pass) : finish_report_rankings(own_rankings);
        finish_history_pass(history_run, own_ranked, diagnostics);
        clear_progress(console);

        // The bulletin never goes over the board's own files.
        const BoardFiles board_files{{users.fd}, {settings.users_path, settings.config_path, settings.pcboard_path}};
        Outcome<BulletinFile> opened_bulletin = open_bulletin_file(bulletin_target(settings), board_files, progress);
        if (!opened_bulletin.value) fail_on_screen(console, opened_bulletin.failure);
        BulletinFile& bulletin = *opened_bulletin.value;
        give_memory(bulletin, std::exchange(scanned.memory, {}));
        clear_retry_line(console);
        // The rows of the reports of one's own are read again now, so that
        // their rankings go to the history while the bulletin is written.
        OwnRows own_rows = read_own_rows(own_reports, own_ranked, RowSource{users, scanned.window});
        start_writing_rankings(history_run, own_rows.rankings);
        if (auto failure = write_reports(bulletin, RowSource{users, scanned.window}, report_settings(settings),
                                         *rankings, progress)) {
            fail_on_screen(console, *failure);
        }
        if (auto failure = close_bulletin_file(bulletin)) fail_on_screen(console, *failure);
        write_own_reports(own_reports, own_ranked, std::move(own_rows), settings, board_files, console, progress,
                          reports_history(history_run));
        finish_history(history_run, diagnostics);
        release(scanned);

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
        const bool out_of_memory = dynamic_cast<const std::bad_alloc*>(&error) != nullptr;
        diagnostics.push_back(out_of_memory ? std::string("out of memory") : std::string(error.what()));
        platform::write_stderr(diagnostic_text(diagnostics));
        return exit_failure;
    }
}

}  // namespace zental
