#pragma once
// The run's side of reports of one's own: line 74's reports file and its
// templates read and checked before anything is written, the rankings
// offered every record of the scan, and each report written after the
// bulletin, as the bulletin is.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bulletin/bulletin_file.h"
#include "bulletin/reports.h"
#include "console/status_screen.h"
#include "custom/report_ranking.h"
#include "custom/report_template.h"
#include "custom/reports_file.h"
#include "history/calendar.h"
#include "history/moves.h"
#include "run/settings.h"
#include "users/progress.h"

namespace zental {

struct OwnReport {
    ReportRequest request;
    ReportTemplate layout;     // the template's, or the built-in layout
    std::string output_path;   // as the host opens it
    std::string template_path;
};

struct OwnReports {
    ReportsFile file;
    std::vector<OwnReport> reports;
};

// Reads the reports file line 74 names (none when the line is empty) and
// every template it names, and checks them and the outputs. On a fault
// shows its message, names the place on standard error and ends the run.
OwnReports load_own_reports(Settings& settings, StatusScreen& screen);

// Writes each report into its output, whole or not at all, under its lock
// with the bulletin's retries, never over the board's files or the
// bulletin; ends the run on a failure, as the bulletin's would.
// With a history (`moves` given), a report over a period shows the values
// it was ranked by and says since when it counts, every row its move; the
// rankings written come back for the next run's moves.
struct ReportsHistory {
    std::vector<std::optional<history::CivilDate>> since;  // per report
    std::function<std::vector<history::Move>(const std::string& report, const std::vector<history::UserName>& names)>
        moves;
};

// Each report's rows read again from USERS as the file holds them now, and
// the ranking they make (its output and the rows' names), for the moves of
// the next run: known before anything is written.
struct OwnRows {
    std::vector<std::vector<RecordRead>> records;  // per report
    std::vector<history::ReportRanking> rankings;  // per report
};
OwnRows read_own_rows(const OwnReports& own, const std::vector<std::vector<Ranked>>& ranked, RowSource rows);

void write_own_reports(const OwnReports& own, const std::vector<std::vector<Ranked>>& ranked, OwnRows rows,
                       const Settings& settings, BoardFiles board_files, StatusScreen& screen, const Progress& progress,
                       const ReportsHistory& history = {});

}  // namespace zental
