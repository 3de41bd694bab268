#pragma once
// The lines zental writes on standard error: what failed, the path as it was
// resolved, and the system's reason. Text from outside is escaped so that a
// file name can never send control sequences to the terminal.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zental {

// `text` with every byte below 0x20, 0x7F and every byte from 0x80 to 0x9F
// written as \xHH (two lower-case hex digits; ESC is \x1b), so that none
// reaches a terminal raw. Well-formed UTF-8 stands as it is (its letters and
// box drawing hold bytes 0x80 to 0x9F as continuations, which no terminal
// takes for controls), except U+0080 to U+009F, the 8-bit controls in UTF-8,
// which are escaped whole (\xc2\x9b). Every other byte, backslashes and
// code page 437 letters above 0x9F included, stands as it is.
std::string escape_control_bytes(std::string_view text);

// A path as a message shows it: escaped, a relative one after `current_directory`,
// a DOS path (drive letter or backslash) as written, an empty one as ''.
std::string path_for_message(std::string_view path, std::string_view current_directory);

// "WHAT PATH: REASON", with the path made absolute against the current
// directory. When the path was translated from a DOS path, `written` (the
// text as it stands in its file) follows in parentheses; a DOS path that
// gave no host path (an empty `path`) is reported as written.
std::string file_diagnostic(std::string_view what, const std::string& path, std::string_view reason,
                            std::string_view written = {});

// A warning when the USERS file's length is not a whole number of 400-byte
// records (its records are read all the same); nothing when it is, or when
// the length is unknown (below 0).
std::optional<std::string> users_size_warning(const std::string& path, std::string_view written,
                                              std::int64_t length);

// The lines as they go to standard error: each after "zental: ", each ended
// by a line feed.
std::string diagnostic_text(const std::vector<std::string>& lines);

}  // namespace zental
