#include "run/screen_progress.h"

#include "console/status_screen.h"
#include "run/diagnostics.h"
#include "run/run_end.h"

namespace zental {

namespace {

StatusScreen& screen_of(void* screen) { return *static_cast<StatusScreen*>(screen); }

}  // namespace

Progress screen_progress(StatusScreen& status_screen) {
    Progress progress;
    progress.screen = &status_screen;
    progress.status = [](void* screen, std::string_view message) { show_status(screen_of(screen), message); };
    progress.record = [](void* screen, std::string_view name, std::int64_t record_number) {
        show_progress(screen_of(screen), name, record_number);
    };
    progress.records = [](void* screen, const std::uint8_t* first_name, std::size_t stride, std::size_t count,
                          std::int64_t first_record_number) {
        show_progress_run(screen_of(screen), first_name, stride, count, first_record_number);
    };
    progress.retry_line = [](void* screen) { show_retry_line(screen_of(screen)); };
    progress.retry_number = [](void* screen, int retry_number) {
        show_retry_number(screen_of(screen), retry_number);
    };
    progress.countdown = [](void* screen, int seconds) { show_countdown(screen_of(screen), seconds); };
    progress.clear_retry_line = [](void* screen) { clear_retry_line(screen_of(screen)); };
    progress.pause = [](void* screen, int milliseconds) { pause_milliseconds(screen_of(screen), milliseconds); };
    return progress;
}

void fail_on_screen(StatusScreen& screen, const FileFailure& failure, std::string diagnostic) {
    show_status(screen, failure.message);
    if (failure.clear_retry_line) clear_retry_line(screen);
    leave_status_screen(screen);
    if (diagnostic.empty()) diagnostic = file_diagnostic(failure.what, failure.path, failure.reason, failure.path_written);
    end_run(exit_failure, std::move(diagnostic));
}

}  // namespace zental
