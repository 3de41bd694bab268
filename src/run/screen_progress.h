#pragma once

// The run's side of the rooms' progress: what they tell goes onto the status
// screen, and their failures end the run there.
#include <string>
#include <string_view>

#include "console/status_screen.h"
#include "users/progress.h"

namespace zental {

// Progress drawn on `screen`, which must outlive it.
Progress screen_progress(StatusScreen& screen);

// The same for writing a report of one's own: what the bulletin's file
// says of the BULLETIN file is said of the REPORT file.
Progress report_file_progress(StatusScreen& screen);

// A bulletin's message said of a report's file ("Could not write REPORT
// file."); any other message as it is.
std::string_view report_file_message(std::string_view bulletin_message);

// The same for the history, whose lock waits as the bulletin's does ("Could
// not open history file.  Access denied." while another run holds it).
Progress history_file_progress(StatusScreen& screen);
std::string_view history_file_message(std::string_view bulletin_message);

// The failure's message in the status field, the retry line blanked when it
// says so, the cursor restored, and the run ended with exit_failure; the
// line for standard error names the file, its path and the reason, unless
// `diagnostic` gives a better one.
[[noreturn]] void fail_on_screen(StatusScreen& screen, const FileFailure& failure, std::string diagnostic = {});

// The same with a line for standard error of its own.
[[noreturn]] void fail_on_screen(StatusScreen& screen, std::string_view message, std::string diagnostic);

}  // namespace zental
