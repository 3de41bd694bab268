#include "platform/threads.h"

namespace zental::platform {

// Windows delivers Ctrl-C and the console's close on a thread of its own:
// the other threads never take them.
SignalMask block_ending_signals_here() { return SignalMask{}; }

void restore_signal_mask(const SignalMask&) {}

}  // namespace zental::platform
