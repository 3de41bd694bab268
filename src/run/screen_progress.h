#pragma once
// The run's side of the rooms' progress: what they tell goes onto the status
// screen, and their failures end the run there.
#include "console/console.h"
#include "users/progress.h"

namespace zental {

// Progress drawn on the status screen of `console`, which must outlive it.
Progress screen_progress(Console& console);

// The failure's message in the status field, the retry line blanked when it
// says so, the cursor restored, and the run ended with exit_failure; the
// line for standard error names the file, its path and the reason.
[[noreturn]] void fail_on_screen(Console& console, const FileFailure& failure);

}  // namespace zental
