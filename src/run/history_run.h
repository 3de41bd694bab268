#pragma once
// A run's history: locked like the bulletin, read, its snapshots set as the
// bases of the period reports, a new day's snapshot gathered by the scan,
// and the files written again at the end.
#include <optional>
#include <string>
#include <vector>

#include "console/status_screen.h"
#include "custom/report_ranking.h"
#include "history/calendar.h"
#include "history/moves.h"
#include "run/history_store.h"
#include "run/own_reports.h"
#include "run/settings.h"
#include "users/progress.h"
#include "users/rankings.h"

namespace zental {

struct HistoryRun {
    bool in_use = false;  // the reports file names a history
    std::string path;     // as the host opens it
    std::string path_written;
    int lock_fd = -1;
    history::CivilDate today;
    StoredHistory stored;
    HistoryPlan plan;
    std::vector<std::optional<history::CivilDate>> since;  // per report: counted from a later date
    history::Snapshot newest;  // every record's counters, on the first run of a day
    RecordOffer reports;       // the offer the scan passes on
};

// Locks the history the reports file names (with the bulletin's retries),
// reads it and its rankings, plans the day, and sets each period report of
// `rankings` to count from its snapshot. Warnings (a damaged file set
// aside, a clock before the newest snapshot) go to `diagnostics`; a history
// that cannot be locked ends the run as a bulletin would.
HistoryRun start_history(const OwnReports& own, Settings& settings, ReportRankings& rankings, StatusScreen& screen,
                         const Progress& progress, std::vector<std::string>& diagnostics);

// The scan's offer: the reports' own, and on the first run of a day every
// record's counters for the new snapshot.
RecordOffer history_offer(HistoryRun& run, RecordOffer reports);

// Each row's move against the same report's ranking in the run before.
std::vector<history::Move> report_moves(const HistoryRun& run, const std::string& report,
                                        const std::vector<history::UserName>& names);

// What the reports of one's own take from the history: since when each
// counts, and who moved. Empty when no history is in use; it refers to
// `run`, which must outlive it.
ReportsHistory reports_history(const HistoryRun& run);

// Writes the new snapshot (on the first run of a day) and this run's
// rankings, and lets the lock go. A failure is a warning: the reports are
// written by then.
void finish_history(HistoryRun& run, const std::vector<history::ReportRanking>& rankings,
                    std::vector<std::string>& diagnostics);

}  // namespace zental
