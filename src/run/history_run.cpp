#include "run/history_run.h"

#include <algorithm>
#include <system_error>

#include "bulletin/bulletin_file.h"
#include "history/periods.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/threads.h"
#include "run/diagnostics.h"
#include "run/screen_progress.h"
#include "users/user_fields.h"

namespace zental {

namespace {

constexpr std::string_view history_open_failed = "Could not open history file.";

history::Period period_of(Period period) {
    switch (period) {
        case Period::day: return history::Period::day;
        case Period::week: return history::Period::week;
        case Period::month: return history::Period::month;
        case Period::year: return history::Period::year;
        case Period::all: break;
    }
    return history::Period::all;
}

// The lock is held on a file of its own beside the history, which is never
// replaced: the history itself is replaced by a rename or a swap (a lock on
// it would stay with the old file), and Windows renames no file held open.
int lock_history(HistoryRun& run, const Settings& settings, StatusScreen& screen) {
    const std::string lock = lock_path(run.path);
    const BulletinTarget target{lock, "", settings.max_retries, settings.retry_wait};
    // While it waits, the screen speaks of the history, not the bulletin.
    Outcome<BulletinFile> opened = open_bulletin_file(target, {}, history_file_progress(screen));
    if (!opened.value) {
        FileFailure failure = opened.failure;
        failure.message = history_open_failed;
        failure.what = "history lock";
        fail_on_screen(screen, failure);
    }
    return opened.value->fd;
}

// What the run reads of the history: for each report over a period the
// names and its counters, and the older snapshot it counts from; on the
// first run of a day everything it keeps.
std::vector<history::Section> sections_read(const HistoryRun& run, const std::vector<std::optional<std::size_t>>& bases,
                                            history::ColumnSet& columns) {
    const history::HistoryView& view = *run.stored.view;
    const std::size_t newest = view.snapshots.size() - 1;
    columns = 0;
    std::vector<std::size_t> older;
    for (std::size_t r = 0; r < run.requests.size(); ++r) {
        if (!bases[r]) continue;
        columns |= columns_of(run.requests[r].rank_by);
        if (*bases[r] != newest) older.push_back(*bases[r]);
    }
    if (run.plan.write_snapshot) {
        columns = history::every_column;
        older.insert(older.end(), run.plan.keep.begin(), run.plan.keep.end());
    }
    // The newest's own counters lie in its columns.
    older.erase(std::remove(older.begin(), older.end(), newest), older.end());
    std::sort(older.begin(), older.end());
    older.erase(std::unique(older.begin(), older.end()), older.end());
    std::vector<history::Section> sections;
    for (const std::size_t k : older) {
        // A later run reads the base columns a snapshot kept for its reports,
        // as the pass does, and checks those alone; the day's first run
        // walks the entries too, and carries those columns on for the users
        // still at their records.
        const history::ColumnSet wanted = counted_columns(run.requests, k);
        const bool in_place = history::reads_bases(view.snapshots[k], wanted);
        if (run.plan.write_snapshot || !in_place) sections.push_back({k, std::nullopt});
        if (in_place) history::add_column_sections(sections, k, wanted);
    }
    history::add_column_sections(sections, newest, columns);
    return sections;
}

// Each period report's snapshot to count from, and the date it says when
// that is later than the period's start.
std::vector<std::optional<std::size_t>> period_bases(HistoryRun& run) {
    const history::HistoryView* view = run.stored.view ? &*run.stored.view : nullptr;
    std::vector<std::optional<std::size_t>> bases;
    for (std::size_t i = 0; i < run.period_reports.size(); ++i) {
        const history::PeriodBaseline baseline =
            history::baseline_of_period(view, run.periods[i], run.today, run.first_day);
        run.since[run.period_reports[i]] = baseline.since;
        bases.push_back(baseline.snapshot);
    }
    return bases;
}

// The day's plan and each period report's start, from the history as it
// stands (none, once a damaged one is set aside).
void plan_day(HistoryRun& run) {
    run.plan = plan_history(run.stored, run.today, run.first_day);
    if (run.users_empty) {
        run.plan.write_snapshot = false;
        run.plan.keep.clear();
    }
    const std::vector<std::optional<std::size_t>> bases = period_bases(run);
    for (std::size_t i = 0; i < run.requests.size(); ++i) run.requests[i].snapshot = bases[i];
    run.columns_read = history::every_column;
    run.sections.clear();
    if (run.stored.view) run.sections = sections_read(run, bases, run.columns_read);
}

// Runs `write`, which gives what went wrong (or nothing), on a thread of its
// own kept out of the run's end, into `failure`; false where no thread was to
// be had and nothing was run.
template <typename Write>
bool write_on_thread(std::jthread& thread, std::string& failure, const char* what, const std::string& path,
                     Write write) {
    return platform::start_thread_quietly(thread, [&failure, what, &path, write] {
        try {
            failure = write();
        } catch (const std::exception& error) {
            failure = file_diagnostic(what, path, error.what());
        }
    });
}

PeriodPassInput pass_input(const HistoryRun& run, int users_fd) {
    PeriodPassInput input;
    input.users_fd = users_fd;
    input.users_length = platform::file_length(users_fd);
    input.users_view = run.users_view;
    input.history = run.stored.view ? &*run.stored.view : nullptr;
    input.reports = run.requests;
    input.columns = run.columns_read;
    input.take_snapshot = run.plan.write_snapshot;
    if (input.history != nullptr) {
        if (input.take_snapshot) {
            input.keep = run.plan.keep;
            for (const std::size_t k : input.keep) input.keep_bases.push_back(counted_columns(run.requests, k));
        }
        input.check = run.sections;
    }
    input.taken = run.taken;
    return input;
}

}  // namespace

HistoryRun start_history(const OwnReports& own, Settings& settings, ReportRankings& rankings, StatusScreen& screen,
                         std::vector<std::string>& diagnostics) {
    HistoryRun run;
    if (!own.file.history) return run;
    run.in_use = true;
    run.path_written = *own.file.history;
    run.path = resolved_path(settings, run.path_written, true);
    run.lock_fd = lock_history(run, settings, screen);
    clear_retry_line(screen);
    run.stored = read_history(run.path);

    const platform::LocalTime now = platform::local_time(platform::wall_clock_seconds());
    run.today = {now.year, now.month, now.day};
    run.taken = {run.today, now.hour, now.minute, now.second};
    run.first_day = own.file.first_day_of_week == FirstDayOfWeek::sunday ? history::FirstDayOfWeek::sunday
                                                                        : history::FirstDayOfWeek::monday;
    for (std::size_t r = 0; r < own.reports.size(); ++r) {
        const ReportRequest& request = own.reports[r].request;
        if (request.period == Period::all) continue;
        run.period_reports.push_back(r);
        run.requests.push_back({request.rank_by, request.order, request.size, rankings.rankings[r].leave_out, {}});
        run.periods.push_back(period_of(request.period));
        rank_over_period(rankings, r);
    }
    run.since.assign(own.reports.size(), std::nullopt);
    plan_day(run);
    diagnostics.insert(diagnostics.end(), run.stored.warnings.begin(), run.stored.warnings.end());
    if (!run.plan.warning.empty()) diagnostics.push_back(run.plan.warning);
    return run;
}

bool history_pass_wanted(const HistoryRun& run) {
    return run.in_use && (!run.requests.empty() || run.plan.write_snapshot);
}

CounterCopy start_history_pass(HistoryRun& run, int users_fd, const std::optional<platform::FileView>& users_view) {
    if (run.in_use && run.plan.write_snapshot && platform::file_length(users_fd) < user_record_size) {
        run.users_empty = true;
        run.users_empty_warning =
            file_diagnostic("history", run.path, "the USERS file holds no users; no snapshot taken");
        plan_day(run);
    }
    if (!history_pass_wanted(run)) return {};
    run.users_fd = users_fd;
    run.users_view = users_view;
    run.pass = start_period_pass(pass_input(run, users_fd));
    run.pass_started = true;
    return counter_copy(run.pass);
}

void finish_history_pass(HistoryRun& run, std::vector<std::vector<Ranked>>& ranked,
                         std::vector<std::string>& diagnostics) {
    if (!run.users_empty_warning.empty()) diagnostics.push_back(std::move(run.users_empty_warning));
    if (!run.pass_started) return;
    run.found = finish_period_pass(run.pass);
    run.pass_started = false;
    if (!run.found.damaged.empty()) {
        // Never a ranking from it: set it aside, and count as a new history.
        run.stored.warnings.clear();
        set_history_aside(run.stored, run.found.damaged);
        diagnostics.insert(diagnostics.end(), run.stored.warnings.begin(), run.stored.warnings.end());
        plan_day(run);
        run.found = run_period_pass(pass_input(run, run.users_fd));
    }
    for (std::size_t i = 0; i < run.period_reports.size(); ++i) ranked[run.period_reports[i]] = std::move(run.found.ranked[i]);
    if (!run.plan.write_snapshot) return;
    // Its bytes are all in the pass's result: the old file may go, before it
    // is replaced. Let go by the writer: unmapping a history of 1,000,000
    // users the pass has read takes a millisecond or more.
    const auto write = [&run] {
        release_history(run.stored);
        return write_history(run.path, run.found.older, run.found.newest);
    };
    // No thread to be had: written here, before the reports.
    if (!write_on_thread(run.writer, run.write_failure, "history", run.path, write)) run.write_failure = write();
}

std::vector<history::Move> report_moves(const HistoryRun& run, const std::string& report,
                                        const std::vector<history::UserName>& names) {
    const history::ReportRanking* before = history::find_ranking(run.stored.rankings, report);
    return history::moves_between(before ? before->names : std::vector<history::UserName>{}, names);
}

ReportsHistory reports_history(const HistoryRun& run) {
    ReportsHistory history;
    if (!run.in_use) return history;
    history.since = run.since;
    history.moves = [&run](const std::string& report, const std::vector<history::UserName>& names) {
        return report_moves(run, report, names);
    };
    return history;
}

void start_writing_rankings(HistoryRun& run, std::vector<history::ReportRanking> rankings) {
    if (!run.in_use) return;
    run.rankings = std::move(rankings);
    run.rankings_file = rankings_path(run.path);
    // Written again, the same rankings would cost only the file's sync, a
    // run after one that ranked the same (0.2 to 11 ms of a 20 ms run on
    // 1,000,000 users, three reports over a period).
    run.rankings_unchanged = run.stored.rankings_read && run.rankings == run.stored.rankings;
    // While the bulletin and the outputs are written (three reports over a
    // period, 1,000,000 users: the rankings' sync was 1.6 ms of a 40 ms run);
    // with no thread to be had, at the end.
    // The history's bytes, read by now, are let go there too, unless the
    // history's own writer does so.
    run.rankings_started = write_on_thread(run.rankings_writer, run.rankings_failure, "rankings", run.rankings_file,
                                           [&run] {
                                               if (!run.plan.write_snapshot) release_history(run.stored);
                                               if (run.rankings_unchanged) return std::string{};
                                               return write_rankings(run.path, run.rankings);
                                           });
}

void finish_history(HistoryRun& run, std::vector<std::string>& diagnostics) {
    if (!run.in_use) return;
    if (run.writer.joinable()) run.writer.join();
    if (!run.write_failure.empty()) diagnostics.push_back(std::move(run.write_failure));
    if (run.rankings_started) run.rankings_writer.join();
    // After the writers, which may have let it go already.
    release_history(run.stored);
    if (!run.rankings_started && !run.rankings_unchanged)
        run.rankings_failure = write_rankings(run.path, run.rankings);
    if (!run.rankings_failure.empty()) diagnostics.push_back(std::move(run.rankings_failure));
    platform::close_checked(run.lock_fd);
    run.lock_fd = -1;
}

}  // namespace zental
