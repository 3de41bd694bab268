#include "run/history_run.h"

#include "bulletin/bulletin_file.h"
#include "history/periods.h"
#include "platform/process.h"
#include "run/diagnostics.h"
#include "run/screen_progress.h"
#include "users/user_counters.h"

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
// replaced: the history itself is replaced by rename (a lock on it would
// stay with the old file), and Windows renames no file held open.
int lock_history(HistoryRun& run, const Settings& settings, StatusScreen& screen, const Progress& progress) {
    const std::string lock = lock_path(run.path);
    const BulletinTarget target{lock, "", settings.max_retries, settings.retry_wait};
    Outcome<BulletinFile> opened = open_bulletin_file(target, {}, progress);
    if (!opened.value) {
        FileFailure failure = opened.failure;
        failure.message = history_open_failed;
        failure.what = "history lock";
        fail_on_screen(screen, failure);
    }
    return opened.value->fd;
}

void offer_for_snapshot(void* context, std::int32_t record_number, const std::uint8_t* bytes, std::int32_t times_on,
                        std::int64_t bytes_downloaded, std::int64_t bytes_uploaded) {
    HistoryRun& run = *static_cast<HistoryRun*>(context);
    run.newest.users.push_back(user_counters(user_record_from(bytes)));
    if (run.reports.offer != nullptr)
        run.reports.offer(run.reports.context, record_number, bytes, times_on, bytes_downloaded, bytes_uploaded);
}

}  // namespace

HistoryRun start_history(const OwnReports& own, Settings& settings, ReportRankings& rankings, StatusScreen& screen,
                         const Progress& progress, std::vector<std::string>& diagnostics) {
    HistoryRun run;
    if (!own.file.history) return run;
    run.in_use = true;
    run.path_written = *own.file.history;
    run.path = resolved_path(settings, run.path_written, true);
    run.lock_fd = lock_history(run, settings, screen, progress);
    clear_retry_line(screen);
    run.stored = read_history(run.path);
    diagnostics.insert(diagnostics.end(), run.stored.warnings.begin(), run.stored.warnings.end());

    const platform::LocalTime now = platform::local_time(platform::wall_clock_seconds());
    run.today = {now.year, now.month, now.day};
    const auto first_day = own.file.first_day_of_week == FirstDayOfWeek::sunday ? history::FirstDayOfWeek::sunday
                                                                               : history::FirstDayOfWeek::monday;
    run.plan = plan_history(run.stored, run.today, first_day);
    if (!run.plan.warning.empty()) diagnostics.push_back(run.plan.warning);
    run.newest.taken = {run.today, now.hour, now.minute, now.second};

    const history::HistoryView* view = run.stored.view ? &*run.stored.view : nullptr;
    for (std::size_t r = 0; r < own.reports.size(); ++r) {
        const Period period = own.reports[r].request.period;
        run.since.emplace_back();
        if (period == Period::all) continue;
        const history::PeriodBaseline baseline =
            history::baseline_of_period(view, period_of(period), run.today, first_day);
        run.since.back() = baseline.since;
        rank_over_period(rankings, r, baseline.snapshot ? PeriodBase{view, *baseline.snapshot} : PeriodBase{});
    }
    return run;
}

RecordOffer history_offer(HistoryRun& run, RecordOffer reports) {
    if (!run.in_use || !run.plan.write_snapshot) return reports;
    run.reports = reports;
    return {&run, offer_for_snapshot, std::max<std::size_t>(reports.fields_end, report_fields_end)};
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

void finish_history(HistoryRun& run, const std::vector<history::ReportRanking>& rankings,
                    std::vector<std::string>& diagnostics) {
    if (!run.in_use) return;
    if (run.plan.write_snapshot) {
        if (std::string wrong = write_history(run.stored, run.plan, run.newest); !wrong.empty())
            diagnostics.push_back(std::move(wrong));
    }
    if (std::string wrong = write_rankings(run.path, rankings); !wrong.empty()) diagnostics.push_back(std::move(wrong));
    platform::close_checked(run.lock_fd);
    run.lock_fd = -1;
}

}  // namespace zental
