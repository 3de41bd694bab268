#pragma once
// The reports of the bulletin: frames, headings, rows and separators.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bulletin/bulletin_file.h"
#include "platform/mapped_file.h"
#include "users/progress.h"
#include "users/rankings.h"
#include "users/users_file.h"

namespace zental {

// Which field of the USERS record a column shows, and how.
enum class ColumnSource {
    user_name,         // 25 bytes as stored
    city,              // 24 bytes as stored
    bytes_downloaded,  // number field
    bytes_uploaded,    // number field
    times_on,          // number field
    download_count,    // number field
    upload_count,      // number field
    last_on_date,      // MM-DD-YY from YYMMDD
    // Only in the built-in layout of a report of one's own, whose rows come
    // from a template: the row's place, and the value it is ranked by.
    rank,
    ranked_value,
};

struct ReportColumn {
    int width;
    std::string_view heading;
    ColumnSource source;
};

struct ReportLayout {
    std::vector<ReportColumn> columns;
};

const ReportLayout& bytes_layout();
const ReportLayout& callers_layout();

// What the reports are written with: the texts go into the bulletin whole
// and byte for byte.
struct ReportSettings {
    std::string_view program_title;
    std::string board_name;
    int list_size = 0;  // 0..999
    std::string frame_color;
    std::string title_color;
    std::string heading_color;
    std::string data_color;
    std::string report_prefix;
    std::string report_separator;
    // Fixed frame codes; both empty when frame_color does not start with '@'.
    std::string title_code;
    std::string line_end_code;
    bool exclude_uploaders = false;
    bool exclude_downloaders = false;
    bool exclude_zero_uploaders = false;
    bool exclude_callers = false;
};

// The USERS file as the reports read their rows again: open, with the
// window the pass left mapped (or none).
struct RowSource {
    UsersFile& users;
    const platform::FileView& window;
};

// The six header lines and the footer line of a report, with "\n" line ends.
std::string report_header_text(const ReportSettings& settings, const ReportLayout& layout, std::string_view report_title,
                               std::string_view board_name);
std::string report_footer_text(const ReportSettings& settings, const ReportLayout& layout);

// Writes the enabled reports in their fixed order, with a separator between
// two; stops at the first failure to gather the bulletin and returns it.
std::optional<FileFailure> write_reports(BulletinFile& bulletin, RowSource rows, const ReportSettings& settings,
                                         const Rankings& rankings, const Progress& progress = {});
void write_report_header(BulletinFile& bulletin, const ReportSettings& settings, const ReportLayout& layout,
                         std::string_view report_title, std::string_view board_name);
void write_report_footer(BulletinFile& bulletin, const ReportSettings& settings, const ReportLayout& layout);
// Rows for the slots before settings.list_size, up to the first key below 1.
std::optional<FileFailure> write_report_rows(BulletinFile& bulletin, RowSource rows, const ReportSettings& settings,
                                             const RankingTable& ranking, const ReportLayout& layout,
                                             std::string_view status_message, const Progress& progress = {});

// Decimal, right-aligned in `width` columns, a wider number whole, at `out`
// with room for max(width, 20) bytes; returns the end.
char* put_number(char* out, std::int64_t value, int width);

}  // namespace zental
