#pragma once
// Standard output and standard error must not be one of the files a run
// writes or reads: `zental > BLT1` would mix the status lines into the
// bulletin, `zental >> USERS` would grow the board's user file.
#include "run/settings.h"

namespace zental {

// Ends the run, having written nothing to either output that is such a file,
// when standard output or standard error is the bulletin ("Could not open
// BULLETIN file.  Access denied.") or one of the board's files ("Could not
// open USERS file."); the message goes to standard error when that is safe.
void refuse_outputs_into_run_files(const Settings& settings);

}  // namespace zental
