#pragma once
// The history on disk as a run meets it: mapped and checked where the run
// reads it, a damaged one set aside as NAME.bad, the day's plan, and the new
// file written whole. The previous run's rankings live beside it in
// NAME.RNK, so that a run that takes no snapshot writes only those few KB;
// NAME.LCK is its lock.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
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

// The history's bytes: mapped where the system maps files (it is read in
// place, only where a run needs it), else read.
struct HistoryBytes;

struct StoredHistory {
    std::string path;
    std::shared_ptr<const HistoryBytes> bytes;
    std::optional<history::HistoryView> view;  // none: no history yet, or a damaged one set aside
    // Something at the path is left as it is, and no new history goes in
    // its place: it could not be read (a folder, a FIFO, a read error), or,
    // damaged, it could not be set aside.
    bool left_alone = false;
    std::vector<history::ReportRanking> rankings;
    bool rankings_read = false;  // a rankings file was there and read whole
    // For standard error, each as file_diagnostic writes it: a file set
    // aside, or one that could not be read.
    std::vector<std::string> warnings;
};

// Reads the history at `path` (its layout: header, table, where the
// snapshots lie) and its rankings. Missing or empty is no history yet. A
// file that does not decode is renamed NAME.bad (over an older one) with a
// warning naming the reason, and the run goes on as if there were none: it
// never ranks from it. The same for the rankings. One that cannot be read
// at all is left as it is, with a warning.
StoredHistory read_history(const std::string& path);

// Checks the sections a run will read (all of them when none are named); a
// damaged one sets the file aside as read_history does. False when it was
// set aside.
bool check_history(StoredHistory& stored, const std::vector<history::Section>& sections);

// Sets the file aside as NAME.bad for `reason`, with a warning, and goes on
// as if there were no history (one that cannot be renamed is left alone).
void set_history_aside(StoredHistory& stored, const std::string& reason);

// Lets go of the history's bytes (before the file is replaced: Windows
// renames no file in use).
void release_history(StoredHistory& stored);

struct HistoryPlan {
    bool write_snapshot = false;    // the first run of a new day
    std::vector<std::size_t> keep;  // old snapshots to keep beside the new one
    std::string warning;            // the clock is before the newest snapshot
};

HistoryPlan plan_history(const StoredHistory& stored, const history::CivilDate& today,
                         history::FirstDayOfWeek first_day);

// Writes the history of `older` (the snapshots kept, matched to the newest's
// records) and `newest` (whole or nothing), its sections' checksums made on
// threads of their own; empty, or what went wrong as a line for standard
// error.
std::string write_history(const std::string& path, const std::vector<history::OlderEntries>& older,
                          const history::NewestColumns& newest, std::int64_t* sync_microseconds = nullptr);

// The same for whole snapshots, oldest first (tests and the sample board).
std::string write_history(const std::string& path, const std::vector<history::Snapshot>& snapshots);

// Writes this run's rankings beside the history (whole or nothing).
std::string write_rankings(const std::string& history_path, const std::vector<history::ReportRanking>& rankings);

}  // namespace zental
