#pragma once
// The terminal on standard output: whether there is one, its size, writing
// to it, and putting it back in order when a signal ends the process.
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

// Writes all of the bytes to standard output. SIGTERM, SIGHUP and SIGQUIT are
// held back meanwhile, so the restoring bytes never land inside a sequence.
void write_terminal(std::string_view bytes);

// From now on SIGTERM, SIGHUP and SIGQUIT first write `restore_bytes` to
// standard output and then end the process as the signal would have. A signal
// ignored when the process started stays ignored. The bytes are copied (at
// most 255 are kept).
void install_restore_handlers(std::string_view restore_bytes);

// Back to the dispositions the process had before install_restore_handlers.
void remove_restore_handlers();

// A millisecond clock that is cheap enough to read on every screen write
// (coarse: it may lag a few milliseconds).
long long coarse_milliseconds();

}  // namespace zental::platform
