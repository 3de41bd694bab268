#pragma once
// The terminal on standard output: whether there is one, its size, writing
// to it, and owning it like a full-screen program while the status screen is
// on it.
#include <optional>
#include <string_view>

namespace zental::platform {

struct TerminalSize {
    int columns = 0;
    int rows = 0;
};

// True when standard output is a terminal that understands escape sequences
// (not a file, a pipe or a "dumb" terminal).
bool stdout_is_capable_terminal();

// The size of the terminal on standard output, or nothing when it cannot be
// told (no terminal, or one that reports 0 by 0).
std::optional<TerminalSize> terminal_size();

// Writes all of the bytes to standard output. Nothing is held back meanwhile:
// a signal that ends the run never waits for this write.
void write_terminal(std::string_view bytes);

// Takes the terminal for the full screen until release_terminal:
// - typed keys are neither echoed nor edited into lines, and Ctrl-C is an
//   ordinary key; Ctrl-\ (SIGQUIT) and Ctrl-Z still act;
// - every signal that ends the run (platform/ending.h), a fault of the
//   program included, puts the terminal's settings back as they were,
//   discards the typed keys and writes `restore_bytes` (waiting at most about
//   a second for the terminal) before the process ends; a signal ignored
//   when the process started stays ignored;
// - Ctrl-Z (SIGTSTP) does the same, then stops the process; continued in the
//   foreground, it takes the terminal again and asks for a repaint, and so
//   does a resize.
// The bytes are copied (at most 255 are kept). Settings are only touched
// when standard output is a terminal; the handlers go in regardless.
void take_terminal(std::string_view restore_bytes);

// The normal end: the settings as they were, typed keys discarded, handlers
// as they were. The caller writes its restoring bytes first.
void release_terminal();

// Whether the screen may be drawn now: false while the process was stopped
// and not yet continued in the foreground (then the shell owns the terminal).
bool terminal_held();

// True once after the terminal's picture was lost (a continue or a resize):
// the next picture has to draw everything.
bool take_repaint_request();

// Sleeps `milliseconds` unless a repaint is asked for meanwhile; returns the
// milliseconds still to sleep then (0 when the whole time has passed). Time
// spent stopped by Ctrl-Z does not count as slept.
int sleep_unless_repaint(int milliseconds);

// A millisecond clock that is cheap enough to read on every screen write
// (coarse: it may lag a few milliseconds).
long long coarse_milliseconds();

}  // namespace zental::platform
