#pragma once
// Writing a report of one's own: its template filled in, in the format the
// report asks for. Pure: the caller gives the rows (each record as the
// USERS file holds it when the report is written) and the time, and writes
// the bytes where they belong.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bulletin/reports.h"
#include "custom/report_template.h"
#include "custom/reports_file.h"
#include "users/users_file.h"

namespace zental {

// A user's place against the same report in the run before.
struct RowMove {
    enum class Kind { same, up, down, new_entry };
    Kind kind = Kind::same;
    int places = 0;  // for up and down
};

struct ReportRow {
    int rank = 0;  // from 1
    std::int32_t record_number = 0;
    UserRecord fields;
    std::int64_t value = 0;        // what the row is ranked by, as rank_value gives it
    std::optional<RowMove> move;   // unknown: @MOVE@ writes nothing, JSON has no "move"
};

struct CalendarDate {
    int year = 0;  // e.g. 2026
    int month = 0;
    int day = 0;
};

// The local time of the run.
struct ClockTime {
    CalendarDate date;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int utc_offset_minutes = 0;  // east of UTC positive
};

struct ReportData {
    std::string board_name;  // code page 437, as PCBOARD.DAT has it
    std::string title;       // code page 437
    RankBy rank_by = RankBy::times_on;
    RankOrder order = RankOrder::top;
    std::vector<ReportRow> rows;
    std::optional<CalendarDate> since;  // the report counts from this date
    ClockTime generated;
};

// The frame, title bar and column headings of the four reports, with the
// columns #, Name, Calling From and the ranked value.
// The colours and the text before each report are the bulletin's.
ReportTemplate builtin_template(const ReportSettings& settings, RankBy rank_by, std::string_view title);

// The text one macro stands for, in its width.
std::string macro_text(const MacroUse& use, const ReportData& data, const ReportRow* row);

// The report's bytes as its file holds them: pcboard as the bulletin is
// (CR LF line ends); ansi as zental-view --ansi writes, with a SAUCE record
// titled `name` when no board name is found and dated `sauce_date`
// (CCYYMMDD); utf8 as zental-view --plain writes. Text from the USERS file is
// never read as a macro or a colour code.
std::string render_report(OutputFormat format, const ReportTemplate& report_template, const ReportData& data,
                          std::string_view name = {}, std::string_view sauce_date = {});

// The JSON object of the report; `program` is "zental" and the version.
std::string report_json(const ReportData& data, std::string_view program);

// Decimal, with "," between thousands when asked.
std::string decimal_text(std::int64_t value, bool thousands);

// Bytes in B, KB, MB, GB or TB (1024-based), one decimal past the bytes.
std::string abbreviated_bytes(std::int64_t value, bool thousands);

}  // namespace zental
