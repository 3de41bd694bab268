#pragma once
// The reports over a period, and on the first run of a day the new
// snapshot, in a pass of their own over the USERS file, on threads beside
// the scan: each user is matched to the history's newest snapshot once (by
// record and name, which costs the name's memory line of every record), and
// the pass runs while the scan runs, so that the reports over a period add
// little to a run's time. Each thread takes a stretch of the file's records;
// their rankings are joined at the end, ties in file order as in one pass.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "custom/report_ranking.h"
#include "history/calendar.h"
#include "history/history_file.h"
#include "platform/mapped_file.h"
#include "users/rankings.h"

namespace zental {

// One report over a period.
struct PeriodRequest {
    RankBy rank_by = RankBy::times_on;
    RankOrder order = RankOrder::top;
    int size = 10;
    ReportLeaveOut leave_out;
    // The history's snapshot it counts from; none: the one this run takes
    // today, before which nobody did anything.
    std::optional<std::size_t> snapshot;
};

struct PeriodPassInput {
    int users_fd = -1;
    std::int64_t users_length = 0;  // the records are those this length holds, a last one cut short included
    // A view of the file from its start, kept mapped by the caller until
    // the pass is finished, for the pass to read in; none: it maps its own.
    std::optional<platform::FileView> users_view;
    const history::HistoryView* history = nullptr;  // checked where the pass reads it; null: none yet
    std::vector<PeriodRequest> reports;
    history::ColumnSet columns = history::every_column;  // the newest's columns the pass may read
    bool take_snapshot = false;
    std::vector<std::size_t> keep;  // the history's snapshots kept beside the new one
    // Per kept snapshot: the counters it keeps base columns of, for the later
    // runs of the day (counted_columns of the reports counting from it).
    std::vector<history::ColumnSet> keep_bases;
    history::CivilTime taken;
    // The history's sections the pass reads, checked while it runs: a
    // damaged one makes the whole result void (see `damaged`).
    std::vector<history::Section> check;
    unsigned threads = 0;  // 0: as many as the machine and the board's size make worthwhile
    // Every record of a day's first run matched and encoded one by one, as
    // for a user who moved: what the quicker way for the others must give
    // (for tests).
    bool record_by_record = false;
};

struct PeriodPassResult {
    std::vector<std::vector<Ranked>> ranked;  // per report, best first
    history::NewestColumns newest;            // with take_snapshot
    std::vector<history::OlderEntries> older;  // the kept snapshots, matched to the new newest
    // What is wrong with the history, when a section checked was damaged:
    // nothing above may then be used.
    std::string damaged;
};

// The newest's columns a report over a period reads: the names, and the
// counters its kind ranks by.
history::ColumnSet columns_of(RankBy rank_by);

// The counters that the reports counting from `snapshot` read of it.
history::ColumnSet counted_columns(const std::vector<PeriodRequest>& reports, std::size_t snapshot);

struct PeriodPassState;

// Declared in this order so that the threads are joined before the state
// they share goes.
struct PeriodPass {
    std::shared_ptr<PeriodPassState> state;
    std::jthread lead;  // the pass's first thread, which starts the others
};

// Starts the pass; it reads the USERS file through `users_fd`, which must
// stay open until finish_period_pass.
PeriodPass start_period_pass(PeriodPassInput input);

// Where the scan beside the pass is to copy the counters it reads, for the
// pass to read there rather than in the records (nothing, where the pass
// would gain nothing by it). Valid until finish_period_pass.
CounterCopy counter_copy(const PeriodPass& pass);

// Waits for the pass and joins what its threads found. Memory running out in
// a thread comes out here, as it would have in the scan.
PeriodPassResult finish_period_pass(PeriodPass& pass);

// The same, start to finish, on the calling thread alone: what the threads
// together must find. The counters of the records `copied` tells as copied
// are read there.
PeriodPassResult run_period_pass(PeriodPassInput input, const CounterCopy& copied = {});

}  // namespace zental
