#pragma once
// The reports file: reports of one's own beside the four, read from TOML
// text into plain records. Nothing here reads a file; every fault comes back
// with its line and the words for standard error.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zental {

// What a report ranks by.
enum class RankBy {
    bytes_uploaded,
    bytes_downloaded,
    zero_byte_uploaders,  // bytes downloaded, among users who uploaded nothing
    times_on,
    files_uploaded,
    files_downloaded,
    upload_ratio,  // bytes uploaded / max(bytes downloaded, 1)
    last_on,
};

enum class RankOrder { top, bottom };
enum class OutputFormat { pcboard, ansi, utf8, json };
enum class Period { day, week, month, year, all };
enum class FirstDayOfWeek { monday, sunday };

// The columns inside the frame's borders on its title line.
inline constexpr std::size_t title_columns = 77;

struct ReportRequest {
    std::string title;  // code page 437, 1 to title_columns characters
    RankBy rank_by = RankBy::times_on;
    RankOrder order = RankOrder::top;
    int size = 10;                // 1 to 999
    std::string output;           // as written: a DOS or native path
    OutputFormat format = OutputFormat::pcboard;
    std::string template_path;    // empty: the built-in layout
    // Unset: the configuration's own setting (lines 64 and 69).
    std::optional<bool> leave_out_deleted;
    std::optional<std::vector<std::string>> leave_out_names;  // code page 437, trimmed, none empty
    int leave_out_security_at_least = 0;  // 0 to 255; 0 leaves out nobody
    int min_times_on = 0;                 // 0 to 65535
    Period period = Period::all;
    int line = 0;  // where the report's [[report]] table starts
};

struct ReportsFile {
    std::optional<std::string> history;  // as written
    int history_line = 0;
    FirstDayOfWeek first_day_of_week = FirstDayOfWeek::monday;
    std::vector<ReportRequest> reports;
};

// A fault of the file: its line (0 when the file has none to point at) and
// what is wrong, in words.
struct ReportsFileError {
    int line = 0;
    std::string words;
};

struct ParsedReportsFile {
    std::optional<ReportsFile> file;  // set when the text is good
    ReportsFileError error;           // otherwise
};

ParsedReportsFile parse_reports_file(std::string_view text);

// "reports file PATH line L: WORDS", the line left out when there is none.
std::string reports_file_message(std::string_view path, const ReportsFileError& error);

// The names the file uses for each kind of value.
std::string_view rank_by_name(RankBy rank_by);
std::string_view order_name(RankOrder order);
std::string_view format_name(OutputFormat format);
std::string_view period_name(Period period);

// The bytes kinds, whose values are byte counts (and may be abbreviated).
bool ranks_bytes(RankBy rank_by);

}  // namespace zental
