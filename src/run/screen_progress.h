#pragma once

// The run's side of the rooms' progress: what they tell goes onto the status
// screen, and their failures end the run there.
#include <string>

#include "console/status_screen.h"
#include "users/progress.h"

namespace zental {

// Progress drawn on `screen`, which must outlive it.
Progress screen_progress(StatusScreen& screen);

// The failure's message in the status field, the retry line blanked when it
// says so, the cursor restored, and the run ended with exit_failure; the
// line for standard error names the file, its path and the reason, unless
// `diagnostic` gives a better one.
[[noreturn]] void fail_on_screen(StatusScreen& screen, const FileFailure& failure, std::string diagnostic = {});

}  // namespace zental
