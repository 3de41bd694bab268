#pragma once
// A run's history: locked like the bulletin, read and checked where the run
// reads it, its snapshots set as the bases of the period reports, the pass
// over USERS for those reports (and on the first run of a day the new
// snapshot) beside the scan, and the files written again at the end.
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "console/status_screen.h"
#include "custom/period_pass.h"
#include "custom/report_ranking.h"
#include "history/calendar.h"
#include "history/moves.h"
#include "run/history_store.h"
#include "run/own_reports.h"
#include "run/settings.h"
#include "users/progress.h"

namespace zental {

struct HistoryRun {
    bool in_use = false;  // the reports file names a history
    std::string path;     // as the host opens it
    std::string path_written;
    int lock_fd = -1;
    history::CivilDate today;
    history::CivilTime taken;
    StoredHistory stored;
    HistoryPlan plan;
    // The USERS file holds no whole record this run (being written, or
    // emptied): no snapshot of it, which would drop every user's past.
    bool users_empty = false;
    std::string users_empty_warning;
    std::vector<std::optional<history::CivilDate>> since;  // per report: counted from a later date
    std::vector<std::size_t> period_reports;  // the reports over a period, in the order of `requests`
    std::vector<PeriodRequest> requests;
    std::vector<history::Period> periods;  // of each of `requests`
    history::FirstDayOfWeek first_day = history::FirstDayOfWeek::monday;
    history::ColumnSet columns_read = history::every_column;  // for the pass
    std::vector<history::Section> sections;                   // that it reads, checked while it runs
    int users_fd = -1;
    std::optional<platform::FileView> users_view;  // lent by the scan, for the pass to read in
    PeriodPass pass;
    bool pass_started = false;
    PeriodPassResult found;
    // The new history, written while the reports are; last, so that it is
    // joined before what it writes goes.
    std::string write_failure;
    std::jthread writer;
    // This run's rankings, written as soon as they are known (while the
    // bulletin and the outputs are), on a thread of their own.
    std::vector<history::ReportRanking> rankings;
    bool rankings_unchanged = false;  // the same as the file holds: not written again
    std::string rankings_file;  // where they go, for a failure's words
    bool rankings_started = false;
    std::string rankings_failure;
    std::jthread rankings_writer;
};

// Locks the history the reports file names (with the bulletin's retries),
// reads and checks it and its rankings, plans the day, and leaves each
// period report of `rankings` to the period pass. Warnings (a damaged file
// set aside, a clock before the newest snapshot) go to `diagnostics`; a
// history that cannot be locked ends the run as a bulletin would.
HistoryRun start_history(const OwnReports& own, Settings& settings, ReportRankings& rankings, StatusScreen& screen,
                         std::vector<std::string>& diagnostics);

// Whether start_history_pass starts a pass: when there are reports over a
// period, or a snapshot to take.
bool history_pass_wanted(const HistoryRun& run);

// Starts the period pass over the open USERS file, to run while the scan
// runs (reading it in `users_view`, the scan's, where there is one), when
// history_pass_wanted. Gives where the scan is to copy the counters it
// reads for the pass.
CounterCopy start_history_pass(HistoryRun& run, int users_fd,
                               const std::optional<platform::FileView>& users_view = std::nullopt);

// Waits for the pass and puts its rankings in place of the scan's for the
// reports over a period. A damaged history found meanwhile is set aside
// (with a warning in `diagnostics`) and the pass made again without it. On
// the first run of a day the new history starts being written.
void finish_history_pass(HistoryRun& run, std::vector<std::vector<Ranked>>& ranked,
                         std::vector<std::string>& diagnostics);

// Each row's move against the same report's ranking in the run before.
std::vector<history::Move> report_moves(const HistoryRun& run, const std::string& report,
                                        const std::vector<history::UserName>& names);

// What the reports of one's own take from the history: since when each
// counts, and who moved. Empty when no history is in use; it refers to
// `run`, which must outlive it.
ReportsHistory reports_history(const HistoryRun& run);

// Starts writing this run's rankings, for the next run's moves, on a thread
// of its own (else they are written by finish_history).
void start_writing_rankings(HistoryRun& run, std::vector<history::ReportRanking> rankings);

// Waits for the new snapshot (on the first run of a day) and this run's
// rankings to be written, and lets the lock go. A failure is a warning: the
// reports are written by then.
void finish_history(HistoryRun& run, std::vector<std::string>& diagnostics);

}  // namespace zental
