#pragma once
// The reports of the bulletin: frames, headings, rows and separators.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bulletin/bulletin_file.h"
#include "console/status_screen.h"
#include "run/settings.h"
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

// The colour texts and fixed codes a report's frame is written with.
struct FrameColors {
    std::string_view frame;
    std::string_view title;
    std::string_view heading;
    std::string_view data;
    std::string_view title_code;
    std::string_view line_end_code;
};

FrameColors frame_colors(const Settings& settings);

// The six header lines and the footer line of a report, with "\n" line ends.
std::string report_header_text(const FrameColors& colors, const ReportLayout& layout, std::string_view report_title,
                               std::string_view board_name);
std::string report_footer_text(const FrameColors& colors, const ReportLayout& layout);

void write_reports(StatusScreen& console, BulletinFile& bulletin, UsersFile& users, const Settings& settings,
                   const Rankings& rankings);
void write_report_header(BulletinFile& bulletin, const Settings& settings, const ReportLayout& layout,
                         std::string_view report_title, std::string_view board_name);
void write_report_footer(BulletinFile& bulletin, const Settings& settings, const ReportLayout& layout);
// Rows for the slots before settings.list_size, up to the first key below 1.
void write_report_rows(StatusScreen& console, BulletinFile& bulletin, UsersFile& users, const Settings& settings,
                       const RankingTable& ranking, const ReportLayout& layout, std::string_view status_message);
// Decimal, right-aligned in `width` columns; a wider number is written whole.
void write_number_field(BulletinFile& bulletin, std::int64_t value, int width);

}  // namespace zental
