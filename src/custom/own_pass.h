#pragma once
// The reports of one's own over all time, ranked on threads beside the scan:
// the date and the file counts lie on memory lines the four reports never
// read, and twenty reports in the scan itself made it half as slow again.
// Each thread takes stretches of the file's records, a window of its own at
// a time; their rankings are joined at the end, ties in file order as in one
// pass.
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "custom/report_ranking.h"
#include "platform/mapped_file.h"

namespace zental {

struct OwnPassState;

// Declared in this order so that the threads are joined before the state
// they share goes.
struct OwnPass {
    std::shared_ptr<OwnPassState> state;
    std::jthread lead;  // the pass's first thread, which starts the others
};

// How many threads the rankings take beside the scan on a file of `length`
// bytes: 0 where they cost less in the scan (a small board, one processor,
// or reports that read only what the scan reads anyway).
unsigned own_pass_threads(const ReportRankings& rankings, std::int64_t length);

// Starts ranking the records of a file of `length` bytes, read through
// `users_fd` (in `users_view`, a view of it from its start, where there is
// one), into rankings made like `model`; all stay as they are until
// finish_own_pass.
OwnPass start_own_pass(const ReportRankings& model, int users_fd, std::int64_t length, unsigned threads,
                       const std::optional<platform::FileView>& users_view = std::nullopt);

// Waits for the threads and joins what they ranked, as
// finish_report_rankings gives it. Memory running out in a thread comes out
// here, as it would have in the scan.
std::vector<std::vector<Ranked>> finish_own_pass(OwnPass& pass);

}  // namespace zental
