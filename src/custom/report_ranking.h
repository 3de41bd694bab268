#pragma once
// Ranking the users for reports of one's own: the value of each kind, who is
// left out, and the top and bottom orders, on the rankings' own buffer. The
// scan offers every record to all of them in its one pass.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "custom/reports_file.h"
#include "history/history_file.h"
#include "users/offer_gate.h"
#include "users/rankings.h"
#include "users/user_fields.h"
#include "users/users_file.h"

namespace zental {

// The value a record is ranked by, in a whole number that orders as the
// value does: bytes and counts as they are; the upload ratio times 100,
// rounded half up (what is shown with two decimals is what ranks); the last
// call as CCYYMMDD, years 80-99 in the 1900s and 00-79 in the 2000s, 0 when
// the six bytes are not digits.
std::int64_t rank_value(RankBy rank_by, const UserRecord& record);

// Whether the record takes part at all: zero_byte_uploaders only among users
// who uploaded nothing.
bool rank_applies(RankBy rank_by, const UserRecord& record);

// bytes uploaded / max(bytes downloaded, 1) in hundredths, rounded half up.
std::int64_t ratio_hundredths(std::int64_t uploaded, std::int64_t downloaded);

// Who a report leaves out, besides record 1.
struct ReportLeaveOut {
    bool deleted = false;
    NameMatcher names;
    bool by_name = false;
    int security_at_least = 0;  // 0 leaves out nobody
    int min_times_on = 0;
};

// The report's own rules, or the configuration's (lines 64 and 69) where the
// report has none.
ReportLeaveOut report_leave_out(const ReportRequest& report, bool configured_deleted,
                                const std::vector<std::string>& configured_names);

// Where a report over a period counts from: a snapshot of the history, or
// (no history) this run's own new snapshot, before which nobody did anything.
struct PeriodBase {
    const history::HistoryView* history = nullptr;
    std::size_t snapshot = 0;
};

// One report's ranking while the scan runs. Top: highest first, a value of
// 0 never enters. Bottom: lowest first, 0 included. Ties keep file order;
// record 1 is never ranked.
struct ReportRanking {
    RankBy rank_by = RankBy::times_on;
    RankOrder order = RankOrder::top;
    int size = 10;
    ReportLeaveOut leave_out;
    RankBuffer* buffer = nullptr;  // one of ReportRankings' buffers
    // Over a period: ranked by what each user did since `base`, apart from
    // the totals' bounds below.
    bool over_period = false;
    PeriodBase base;
    history::SnapshotCursor cursor;
    std::int64_t period_below = 0;
};

// The rankings of every report of the file, in its order, and what the pass
// looks at first. A ranking's key is the value ^ mask (0 for the top, the
// greatest key for the bottom), and only a key above `below` (the key of
// its worst entry once full, else 0) can enter. For each kind and order the
// lowest `below` of its rankings stands in the gate, which the pass tests
// before it offers a record, so that a record that enters no ranking costs
// a few comparisons, however many rankings there are.
struct ReportRankings {
    std::vector<ReportRanking> rankings;
    // The rankings' buffers in one block: one call to the system for all,
    // and a page touched for each only as entries come in (twenty reports,
    // 1,000,000 users: their making 0.33 to 0.19 ms, medians of 15).
    std::unique_ptr<RankBuffer[]> buffers;
    std::vector<std::int64_t> below;  // per ranking
    std::vector<std::int64_t> mask;   // per ranking
    std::vector<std::size_t> value;   // per ranking: which of the record's values
    OfferGate gate;
    bool any_over_period = false;
};

// Ranks report `index` by what its users did since `base` rather than by
// their totals.
void rank_over_period(ReportRankings& rankings, std::size_t index, const PeriodBase& base);

// A period's value of a kind from the counters over it; -1 where the user
// takes no part (zero_byte_uploaders who uploaded in it).
std::int64_t period_value(RankBy rank_by, const history::Counters& over_period);

// The bytes of a record the rankings read: up to the delete flag.
inline constexpr std::size_t report_fields_end = static_cast<std::size_t>(field_end(user_fields::delete_flag));

ReportRankings start_report_rankings(const std::vector<ReportRequest>& reports, bool configured_deleted,
                                     const std::vector<std::string>& configured_names);

// Offers one record (its first report_fields_end bytes) to every ranking.
void offer_record(ReportRankings& rankings, const ScannedRecord& record);

// The scan's hook for the rankings.
RecordOffer record_offer(ReportRankings& rankings);

// The ranked users of each report, best first, with the value each ranked by.
struct Ranked {
    std::int32_t record_number = 0;
    std::int64_t value = 0;
};

std::vector<std::vector<Ranked>> finish_report_rankings(ReportRankings& rankings);

}  // namespace zental
