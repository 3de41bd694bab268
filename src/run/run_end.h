#pragma once
// How a phase ends the run. A phase that meets a failure shows its own message
// and calls end_run; the run driver catches the RunEnd at the top, restores the
// terminal and hands the exit status to main. Nothing else travels up.

namespace zental {

struct RunEnd {
    int exit_status;
};

inline constexpr int exit_success = 0;
inline constexpr int exit_failure = 1;

[[noreturn]] inline void end_run(int exit_status) { throw RunEnd{exit_status}; }

}  // namespace zental
