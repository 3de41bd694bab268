#pragma once
// Keys from the terminal on standard input, for a prompt that waits.
#include <string_view>

namespace zental::platform {

// True when standard input is a terminal.
bool stdin_is_terminal();

enum class PauseKey { go_on, stop };

// Waits for Enter (go on), or for q, Ctrl-C, Ctrl-D or the end of input
// (stop), reading keys from standard input unechoed, one at a time; other
// keys are passed over. The terminal's settings are as they were when it
// returns, and also when a signal ends the process while it waits (any
// whose default action ends it; those ignored stay ignored); such a signal first writes `on_signal` (at most 63 bytes) to
// standard output, to take a prompt away. Standard input that is not a
// terminal reads as stop at its end.
PauseKey wait_for_enter_or_q(std::string_view on_signal);

}  // namespace zental::platform
