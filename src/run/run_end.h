#pragma once
// How a phase ends the run. A phase that meets a failure shows its own message
// (standard output before the status screen, the status field after) and calls
// end_run; the run driver catches the RunEnd at the top, restores the terminal
// and hands the exit status to main. Nothing else travels up.
//
// Every failure also explains itself on standard error, for cron mail and
// logs: the RunEnd carries that one line in `diagnostic`, written as
// "zental: " + diagnostic + "\n" by the driver only once the full screen has
// been left, so it lands below the screen instead of inside it. A new failure
// path therefore needs nothing but its text:
//
//     end_run(exit_failure, file_diagnostic("USERS file", path, reason));
//     fail_on_status_screen(console, "Could not ...", exit_failure, diagnostic);
//
// file_diagnostic (run/diagnostics.h) gives the usual "what path: reason"
// form with the path made absolute and its control bytes escaped; any text
// from outside (paths, options, names) goes through escape_control_bytes.
// Warnings that do not end the run (unknown options) wait in the driver and
// are written the same way, before the failure's line.
#include <string>

namespace zental {

struct RunEnd {
    int exit_status;
    std::string diagnostic;  // one line for standard error, without prefix or line end; empty: none
};

inline constexpr int exit_success = 0;
inline constexpr int exit_failure = 1;

[[noreturn]] inline void end_run(int exit_status, std::string diagnostic = {}) {
    throw RunEnd{exit_status, std::move(diagnostic)};
}

}  // namespace zental
