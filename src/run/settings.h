#pragma once
// The one record that steers a run, filled from PCBOARD.DAT and the
// configuration file, both read by line number.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bulletin/bulletin_file.h"
#include "bulletin/reports.h"
#include "run/dos_paths.h"

namespace zental {

inline constexpr std::string_view program_title = "Zentally 1.00";
inline constexpr std::string_view default_config_path = "ZENTAL.CFG";

struct Settings {
    std::string users_path;       // PCBOARD.DAT line 29
    std::string board_name;       // PCBOARD.DAT line 94
    std::string bulletin_path;    // configuration line 14
    int list_size = 0;            // line 19, 0..999
    std::string frame_color;      // line 24
    std::string title_color;      // line 29
    std::string heading_color;    // line 34
    std::string data_color;       // line 39
    std::string report_prefix;    // line 44
    std::string report_separator; // line 49
    int max_retries = 99;         // line 54, at least 1
    int retry_wait = 10;          // line 59, 1..99 seconds
    // Line 64 starting with "Y" or "y": records marked deleted are not ranked.
    bool leave_out_deleted = false;
    // Line 69: user names, separated by commas, that are not ranked; trimmed,
    // empty ones dropped.
    std::vector<std::string> left_out_names;
    // Line 74: the reports file, reports of one's own beside the four; empty:
    // none. As written, and as resolved like line 14.
    std::string reports_path;
    std::string reports_path_written;
    std::string config_path{default_config_path};
    bool exclude_uploaders = false;
    bool exclude_downloaders = false;
    bool exclude_zero_uploaders = false;
    bool exclude_callers = false;
    // The two paths as their files have them, before a DOS path is
    // translated: the messages name both.
    std::string users_path_written;
    std::string bulletin_path_written;
    // True when "/F:" named the configuration file: then its name is exact.
    bool config_named = false;
    // Where PCBOARD.DAT was found (the last search), for what else needs it.
    std::string pcboard_path;
    // "/DRIVE:X=DIR": host folders of the DOS drives named in the board's files.
    std::vector<DriveMapping> drives;
    // Fixed frame codes; both empty when frame_color does not start with '@'.
    std::string title_code = "@X70";
    std::string line_end_code = "@X0E";
    // Lines for standard error about the settings that do not end the run.
    std::vector<std::string> warnings;
    // When PCBOARD.DAT ends before line 29: the line for standard error that
    // the failure to open the USERS file gives instead of its own.
    std::string users_line_missing;
};

// What the bulletin room is given of the settings.
ReportSettings report_settings(const Settings& settings);
BulletinTarget bulletin_target(const Settings& settings);

// A path from the configuration or the reports file as the host opens it:
// native paths as they stand, DOS paths translated as line 14's is. A path
// that is to be written (`may_be_missing`) and cannot be resolved gives an
// empty text.
std::string resolved_path(Settings& settings, const std::string& written, bool may_be_missing);

// Why resolved_path gave an empty text for a DOS path to be written, for a
// message: "on a DOS drive with no folder known for it (see /DRIVE:)",
// "outside its drive's folder ROOT: refused" or "in a folder that is not
// there under ROOT".
std::string unresolved_path_reason(const Settings& settings, const std::string& written);

// Fills `settings` from both files and brings the numbers into range. Ends
// the run with its message when a file cannot be found or opened.
void load_settings(Settings& settings);

// Texts of the given lines (numbered from 1, rising) of PCBOARD.DAT, found
// along the PATH and read in one pass; the path it was found at goes to
// `found_path` when given. When the file ends before the last of them, the
// number of lines it has goes to `lines_in_file` when given (else it is left
// alone).
std::vector<std::string> read_pcboard_lines(const std::vector<int>& lines, std::string* found_path = nullptr,
                                            int* lines_in_file = nullptr);

// Texts of the given lines (numbered from 1, rising) of the configuration
// file, read in one pass.
std::vector<std::string> read_config_lines(const Settings& settings, const std::vector<int>& lines);

// Full path of the first entry named `name` in the current directory or along
// PATH; an exact name wins over one that differs only in case.
std::optional<std::string> find_on_path(std::string_view name);

// Decimal value at the start of the text, with atoi's rules for blanks and
// sign, saturated into -32768..32767 (99999 reads as 32767, never wraps).
int read_number(std::string_view text);

// Brings the three numbers into their ranges and decides the fixed codes.
// `list_text`, `retries_text` and `wait_text` are the raw lines.
void apply_numbers(Settings& settings, std::string_view list_text, std::string_view retries_text,
                   std::string_view wait_text);

// The names of line 69: split at commas, blanks trimmed, empty names dropped.
std::vector<std::string> parse_left_out_names(std::string_view text);

// Incremental reader for "lines n1, n2 ... of a text file": carriage returns
// dropped, 0x1A ends the file, a line ends at a line feed. Feed chunks until
// it says it is done; a line the file does not reach gives an empty text.
struct LineReader {
    std::vector<int> wanted;         // line numbers, rising
    std::vector<std::string> texts;  // one per wanted line, filled as they come
    int line = 1;
    std::size_t next = 0;  // index of the next wanted line
    bool done = false;
    bool line_started = false;  // a byte of line `line` was read
};

// The lines the file had, once it ended before the reader was done: a last
// line without its line feed counts.
int lines_read(const LineReader& reader);

LineReader make_line_reader(std::vector<int> wanted);

// Takes the next chunk of the file; returns true once the last wanted line is
// whole (or the file's 0x1A end marker was met).
bool feed_line_reader(LineReader& reader, std::string_view chunk);

}  // namespace zental
