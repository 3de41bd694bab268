#include "bulletin/bulletin_file.h"

#include "console/status_screen.h"
#include "platform/files.h"
#include "platform/locked_file.h"
#include "run/diagnostics.h"
#include "run/run_end.h"

namespace zental {

namespace {

using platform::OpenRefusal;

constexpr std::string_view access_denied_message = "Could not open BULLETIN file.  Access denied.";
constexpr std::string_view write_failed_message = "Could not write BULLETIN file.";

std::string refusal_reason(const platform::LockedOpen& attempt) {
    if (attempt.held) return "locked by another program";
    return platform::error_text(attempt.error);
}

std::string open_diagnostic(const Settings& settings, std::string_view reason) {
    return file_diagnostic("bulletin file", settings.bulletin_path, reason, settings.bulletin_path_written);
}

[[noreturn]] void fail_open(Console& console, const Settings& settings, const platform::LockedOpen& attempt) {
    std::string diagnostic = open_diagnostic(settings, refusal_reason(attempt));
    switch (attempt.refusal) {
        case OpenRefusal::not_found:
            fail_on_status_screen(console, "Could not open BULLETIN file.  Directory may not exist.", exit_failure,
                                  std::move(diagnostic));
        case OpenRefusal::too_many_files:
            fail_on_status_screen(console, "Could not open BULLETIN file.  Too many files open.", exit_failure,
                                  std::move(diagnostic));
        case OpenRefusal::access_denied:
            fail_on_status_screen(console, access_denied_message, exit_failure, std::move(diagnostic));
        case OpenRefusal::none:
        case OpenRefusal::other:
            break;
    }
    // No report is ever written into a file that is not open.
    fail_on_status_screen(console, "Could not open BULLETIN file.", exit_failure, std::move(diagnostic));
}

[[noreturn]] void fail_write(Console& console, const BulletinFile& bulletin) {
    fail_on_status_screen(
        console, write_failed_message, exit_failure,
        file_diagnostic("bulletin file", bulletin.path, platform::error_text(bulletin.error), bulletin.path_written));
}

BulletinFile opened(int fd, const Settings& settings) {
    BulletinFile bulletin;
    bulletin.fd = fd;
    bulletin.path = settings.bulletin_path;
    bulletin.path_written = settings.bulletin_path_written;
    bulletin.pending.reserve(bulletin_buffer_size * 2);
    return bulletin;
}

void flush(BulletinFile& bulletin) {
    if (bulletin.fd < 0) return;
    if (!bulletin.failed && !platform::write_all(bulletin.fd, bulletin.pending, &bulletin.error)) bulletin.failed = true;
    bulletin.pending.clear();
}

}  // namespace

BulletinFile open_bulletin_file(Console& console, const Settings& settings,
                                const std::vector<platform::FileIdentity>& board_files) {
    platform::LockedOpen attempt = platform::open_locked_for_writing(settings.bulletin_path, board_files);
    if (attempt.refusal == OpenRefusal::none) return opened(attempt.fd, settings);
    if (attempt.refusal != OpenRefusal::access_denied) fail_open(console, settings, attempt);

    show_status(console, access_denied_message);
    show_retry_line(console);
    for (int retry = 1;; ++retry) {
        show_retry_number(console, retry);
        for (int seconds = settings.retry_wait; seconds >= 1; --seconds) {
            show_countdown(console, seconds);
            pause_milliseconds(console, 1000);
        }
        attempt = platform::open_locked_for_writing(settings.bulletin_path, board_files);
        if (attempt.refusal == OpenRefusal::none) return opened(attempt.fd, settings);
        if (retry >= settings.max_retries) {
            show_status(console, "Maximum number of retries reached.  Exiting.");
            clear_retry_line(console);
            leave_status_screen(console);
            const std::string retries = retry == 1 ? "1 retry" : std::to_string(retry) + " retries";
            end_run(exit_failure, open_diagnostic(settings, refusal_reason(attempt) + "; gave up after " + retries));
        }
        if (attempt.refusal != OpenRefusal::access_denied) {
            clear_retry_line(console);
            fail_open(console, settings, attempt);
        }
    }
}

BulletinFile make_memory_bulletin() { return BulletinFile{}; }

void bulletin_write(BulletinFile& bulletin, std::string_view text) {
    // Text mode: every line feed is stored as CR LF, whatever its source.
    while (!text.empty()) {
        const std::size_t line_feed = text.find('\n');
        if (line_feed == std::string_view::npos) {
            bulletin.pending.append(text);
            break;
        }
        bulletin.pending.append(text.substr(0, line_feed));
        bulletin.pending.append("\r\n");
        text.remove_prefix(line_feed + 1);
    }
    if (bulletin.fd >= 0 && bulletin.pending.size() >= bulletin_buffer_size) flush(bulletin);
}

void check_bulletin_written(Console& console, BulletinFile& bulletin) {
    if (!bulletin.failed) return;
    platform::close_checked(bulletin.fd);
    bulletin.fd = -1;
    fail_write(console, bulletin);
}

void close_bulletin_file(Console& console, BulletinFile& bulletin) {
    if (bulletin.fd < 0) return;
    flush(bulletin);
    const bool closed = platform::close_checked(bulletin.fd, bulletin.failed ? nullptr : &bulletin.error);
    bulletin.fd = -1;
    if (!closed) bulletin.failed = true;
    if (bulletin.failed) fail_write(console, bulletin);
}

}  // namespace zental
