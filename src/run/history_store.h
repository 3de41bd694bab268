#pragma once
// The history on disk as a run meets it: read and checked, a damaged one set
// aside as NAME.bad, the day's plan, and the new file written whole. The
// previous run's rankings live beside it in NAME.RNK, so that a run that
// takes no snapshot writes only those few KB; NAME.LCK is its lock.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/calendar.h"
#include "history/history_file.h"
#include "history/moves.h"

namespace zental {

// The previous run's rankings, beside the history.
std::string rankings_path(const std::string& history_path);

// The file a run holds locked while it uses the history.
std::string lock_path(const std::string& history_path);

// Where a damaged file is set aside.
std::string damaged_path(const std::string& path);

struct StoredHistory {
    std::string path;
    std::vector<std::uint8_t> bytes;
    std::optional<history::HistoryView> view;  // none: no history yet, or a damaged one set aside
    std::vector<history::ReportRanking> rankings;
    // For standard error, each as file_diagnostic writes it: a file set
    // aside, or one that could not be read.
    std::vector<std::string> warnings;
};

// Reads the history at `path` and its rankings. Missing or empty is no
// history yet. A file that does not decode is renamed NAME.bad (over an
// older one) with a warning naming the reason, and the run goes on as if
// there were none: it never ranks from it. The same for the rankings.
StoredHistory read_history(const std::string& path);

struct HistoryPlan {
    bool write_snapshot = false;    // the first run of a new day
    std::vector<std::size_t> keep;  // old snapshots to keep beside the new one
    std::string warning;            // the clock is before the newest snapshot
};

HistoryPlan plan_history(const StoredHistory& stored, const history::CivilDate& today,
                         history::FirstDayOfWeek first_day);

// Writes the history with `newest` after the snapshots kept (whole or
// nothing); empty, or what went wrong as a line for standard error.
std::string write_history(const StoredHistory& stored, const HistoryPlan& plan, const history::Snapshot& newest,
                          std::int64_t* sync_microseconds = nullptr);

// Writes this run's rankings beside the history (whole or nothing).
std::string write_rankings(const std::string& history_path, const std::vector<history::ReportRanking>& rankings);

}  // namespace zental
