#include "custom/own_pass.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <optional>

#include "custom/record_windows.h"
#include "platform/in_parallel.h"
#include "platform/threads.h"
#include "users/offer_gate.h"
#include "users/user_fields.h"

namespace zental {

namespace {

// How many records ahead a record's memory lines are asked for, as in the
// period pass.
constexpr std::uint32_t prefetch_distance = 16;
// Records for each thread, as in the period pass: fewer, and a thread costs
// more than it saves.
constexpr std::uint32_t records_per_thread = 65536;
// Four keep well ahead of the scan: twenty reports on 1,000,000 users took
// 30.7 ms on four and 30.3 on eight, against 23.5 for the four reports
// alone (medians of 21, in turn).
constexpr unsigned most_threads = 4;
// Stretches a thread takes, as each is free, as in the period pass.
constexpr unsigned parts_per_thread = 4;

struct OwnPart {
    std::uint32_t first = 1;
    std::uint32_t last = 0;
};

struct OwnWorker {
    ReportRankings rankings;  // made by the thread itself, off the scan's
    std::exception_ptr error;
};

}  // namespace

struct OwnPassState {
    const ReportRankings* model = nullptr;  // the caller's, unchanged until the end
    int users_fd = -1;
    std::int64_t length = 0;
    PassView users_view;  // the whole file, for every thread
    std::vector<OwnPart> parts;
    std::vector<OwnWorker> workers;
    std::atomic<std::size_t> next_part{0};
};

namespace {

// One window's records through the gate and, the few it lets by, into the
// rankings; a loop for each set of the gate's fields, as in the scan.
template <unsigned fields>
void rank_records(ReportRankings& rankings, const std::uint8_t* data, std::uint32_t first, std::uint32_t count) {
    using namespace user_fields;
    const OfferGate& gate = rankings.gate;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* record = data + std::size_t{i} * user_record_size;
        if (i + prefetch_distance < count) {
            const std::uint8_t* later = record + std::size_t{prefetch_distance} * user_record_size;
            __builtin_prefetch(later + times_on.offset);
            __builtin_prefetch(later + bytes_downloaded.offset);
            if constexpr ((fields & gate_last_on) != 0) __builtin_prefetch(later + last_on_date.offset);
            if constexpr ((fields & gate_files) != 0) __builtin_prefetch(later + field_end(download_count) - 1);
        }
        const std::int32_t times = word_to_long(record + times_on.offset);
        const std::int64_t downloaded = mbf_to_long(record + bytes_downloaded.offset);
        const std::int64_t uploaded = mbf_to_long(record + bytes_uploaded.offset);
        if (gate_wants_values(gate, times, downloaded, uploaded) != 0 ||
            gate_wants_fields<fields>(gate, record, downloaded, uploaded)) {
            offer_record(rankings, ScannedRecord{static_cast<std::int32_t>(first + i), record, times, downloaded, uploaded});
        }
    }
}

void rank_window(ReportRankings& rankings, const std::uint8_t* data, std::uint32_t first, std::uint32_t count) {
    with_gate_fields(gate_fields(rankings.gate),
                     [&](auto fields) { rank_records<fields()>(rankings, data, first, count); });
}

// Takes stretches, in rising order, until none are left.
void run_worker(OwnPassState& state, OwnWorker& worker) {
    try {
        worker.rankings = copy_report_rankings(*state.model);
        for (std::size_t p = state.next_part++; p < state.parts.size(); p = state.next_part++) {
            const OwnPart& part = state.parts[p];
            for_record_windows(state.users_fd, state.length, part.first, part.last, state.users_view.view,
                               [&worker](const std::uint8_t* data, std::uint32_t first, std::uint32_t count) {
                                   rank_window(worker.rankings, data, first, count);
                               });
        }
    } catch (...) {
        worker.error = std::current_exception();
    }
}

// On the first thread: it starts the others, so that the run's own thread
// goes on to the scan at once. Where the system gives no more threads,
// those there are take every stretch.
void lead_pass(OwnPassState& state) {
    platform::in_parallel(
        state.workers.size(), [&state](std::size_t w) { run_worker(state, state.workers[w]); }, state.workers.size());
}

// The records the scan ranks: it stops at the last number that fits.
std::uint32_t ranked_records(std::int64_t length) {
    return std::min<std::uint32_t>(records_in(length), std::numeric_limits<std::int32_t>::max());
}

}  // namespace

unsigned own_pass_threads(const ReportRankings& rankings, std::int64_t length) {
    // Those over a period are the period pass's.
    if (all_over_period(rankings)) return 0;
    // The scan keeps a processor of its own. One thread beside it reads
    // every line the scan would have read for the reports, and more: on two
    // processors twenty reports took 48.5 ms so and 37.8 in the scan; on
    // three, two threads 39.0 against 48.0 (medians of 21, in turn).
    const unsigned cores = platform::usable_processors();
    const unsigned threads = std::min({ranked_records(length) / records_per_thread, cores - 1, most_threads});
    return threads >= 2 ? threads : 0;
}

OwnPass start_own_pass(const ReportRankings& model, int users_fd, std::int64_t length, unsigned threads,
                       const std::optional<platform::FileView>& users_view) {
    OwnPass pass;
    pass.state = std::make_shared<OwnPassState>();
    OwnPassState& state = *pass.state;
    state.model = &model;
    state.users_fd = users_fd;
    state.length = length;
    state.users_view = view_for_pass(users_fd, length, users_view);
    const std::uint32_t records = ranked_records(length);
    const unsigned workers = std::max(1u, threads);
    state.workers.resize(workers);
    const unsigned parts = std::max(1u, std::min(workers * parts_per_thread, records));
    for (unsigned p = 0; p < parts; ++p) {
        state.parts.push_back({static_cast<std::uint32_t>(std::uint64_t{records} * p / parts) + 1,
                               static_cast<std::uint32_t>(std::uint64_t{records} * (p + 1) / parts)});
    }
    OwnPassState* const shared = pass.state.get();
    platform::start_thread_quietly(pass.lead, [shared] { lead_pass(*shared); });
    return pass;
}

std::vector<std::vector<Ranked>> finish_own_pass(OwnPass& pass) {
    const bool started = pass.lead.joinable();
    if (started) pass.lead.join();
    OwnPassState& state = *pass.state;
    // No thread to be had: the whole pass here.
    if (!started) lead_pass(state);
    let_go_of_view(state.users_view);
    for (const OwnWorker& worker : state.workers)
        if (worker.error) std::rethrow_exception(worker.error);
    std::vector<std::vector<Ranked>> results;
    const std::vector<ReportRanking>& rankings = state.model->rankings;
    for (std::size_t r = 0; r < rankings.size(); ++r) {
        std::vector<RankBuffer*> buffers;
        // A thread the system did not give ranked nothing.
        for (OwnWorker& worker : state.workers)
            if (worker.rankings.rankings.size() == rankings.size()) buffers.push_back(worker.rankings.rankings[r].buffer);
        results.push_back(join_rankings(buffers, rankings[r].order, rankings[r].size));
    }
    return results;
}

}  // namespace zental
