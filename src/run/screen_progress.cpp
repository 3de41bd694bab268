/*
 * Connects code that reports through a Progress to the status screen, and turns a failure into the
 * end of the run. Each callback gets the screen back as an untyped pointer and forwards to the
 * matching console function. The report and history variants start from the same set and replace
 * just the status callback, which first passes the message through a wording table. Failures take
 * another path: fail_on_screen shows the message, leaves the status screen and throws a RunEnd,
 * which the run driver catches to close the console and write the diagnostic.
 */
#include "run/screen_progress.h"

#include <utility>

#include "console/status_screen.h"
#include "run/diagnostics.h"
#include "run/run_end.h"

namespace zental {

namespace {

// The cast is unchecked, so the pointer must be the one screen_progress stored in progress.screen.
StatusScreen& screen_of(void* screen) { return *static_cast<StatusScreen*>(screen); }

}  // namespace

Progress screen_progress(StatusScreen& status_screen) {
    Progress progress;
    progress.screen = &status_screen;
    // The lambdas capture nothing and reach the screen through their first argument alone, so a
    // copied Progress still draws on the same screen.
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

Progress report_file_progress(StatusScreen& status_screen) {
    Progress progress = screen_progress(status_screen);
    // Replaced after the copy, so retry line, countdown and pauses keep the plain behaviour while
    // the wording changes.
    progress.status = [](void* screen, std::string_view message) {
        show_status(screen_of(screen), report_file_message(message));
    };
    return progress;
}

Progress history_file_progress(StatusScreen& status_screen) {
    Progress progress = screen_progress(status_screen);
    progress.status = [](void* screen, std::string_view message) {
        show_status(screen_of(screen), history_file_message(message));
    };
    return progress;
}

namespace {

// The bulletin's messages, and the same of a report's file and of the
// history (whose lock is opened as the bulletin is).
struct FileMessages {
    std::string_view bulletin;
    std::string_view report;
    std::string_view history;
};

// Rows are matched on the whole text, double spaces included: "Could not open BULLETIN file.
// Access denied." misses the first row although it begins the same way. A bulletin message
// reworded elsewhere must be changed here too, or it passes through untranslated.
constexpr FileMessages file_messages[] = {
    {"Could not open BULLETIN file.", "Could not open REPORT file.", "Could not open history file."},
    {"Could not open BULLETIN file.  Directory may not exist.", "Could not open REPORT file.  Directory may not exist.",
     "Could not open history file.  Directory may not exist."},
    {"Could not open BULLETIN file.  Too many files open.", "Could not open REPORT file.  Too many files open.",
     "Could not open history file.  Too many files open."},
    {"Could not open BULLETIN file.  Access denied.", "Could not open REPORT file.  Access denied.",
     "Could not open history file.  Access denied."},
    {"Could not write BULLETIN file.", "Could not write REPORT file.", "Could not write history file."},
};

}  // namespace

std::string_view report_file_message(std::string_view bulletin_message) {
    for (const FileMessages& messages : file_messages)
        if (messages.bulletin == bulletin_message) return messages.report;
    // This hands back the caller's own view, valid just as long as the caller's text; a match
    // refers to a literal instead.
    return bulletin_message;
}

std::string_view history_file_message(std::string_view bulletin_message) {
    for (const FileMessages& messages : file_messages)
        if (messages.bulletin == bulletin_message) return messages.history;
    return bulletin_message;
}

// The message is shown as given, so REPORT or history wording has to be in the failure already.
void fail_on_screen(StatusScreen& screen, const FileFailure& failure, std::string diagnostic) {
    show_status(screen, failure.message);
    if (failure.clear_retry_line) clear_retry_line(screen);
    leave_status_screen(screen);
    // An empty diagnostic means none was supplied, so the line is built from the failure's fields.
    if (diagnostic.empty()) diagnostic = file_diagnostic(failure.what, failure.path, failure.reason, failure.path_written);
    end_run(exit_failure, std::move(diagnostic));
}

// Nothing is filled in here: with an empty diagnostic the driver adds no line for this failure.
void fail_on_screen(StatusScreen& screen, std::string_view message, std::string diagnostic) {
    show_status(screen, message);
    leave_status_screen(screen);
    end_run(exit_failure, std::move(diagnostic));
}

}  // namespace zental
