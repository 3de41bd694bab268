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

// One report's ranking while the scan runs. Top: highest first, a value of
// 0 never enters. Bottom: lowest first, 0 included. Ties keep file order;
// record 1 is never ranked.
struct ReportRanking {
    RankBy rank_by = RankBy::times_on;
    RankOrder order = RankOrder::top;
    int size = 10;
    ReportLeaveOut leave_out;
    RankBuffer* buffer = nullptr;  // one of ReportRankings' buffers
    // Over a period: ranked by the period pass, not by the scan.
    bool over_period = false;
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
};

// Leaves report `index` to the period pass: the scan lets none of its
// users in.
void rank_over_period(ReportRankings& rankings, std::size_t index);

// A ranking's key for a value (the buffer ranks the highest key first), and
// the value again.
std::int64_t rank_key(RankOrder order, std::int64_t value);
std::int64_t value_of_key(RankOrder order, std::int64_t key);

// Keys must be above this to enter: records come in file order, so a key
// equal to the worst entry's stays out.
inline std::int64_t key_below(const RankBuffer& buffer) { return buffer.has_threshold ? buffer.threshold.key : 0; }

// Whether a report's rules leave the record (its first report_fields_end
// bytes) out.
bool left_out(const ReportLeaveOut& rules, const std::uint8_t* record, std::int32_t times_on);

// A period's value of a kind, each counter over the period given by
// `over(&history::Counters::member)`; -1 where the user takes no part
// (zero_byte_uploaders who uploaded in it). Only the counters the kind
// reads are asked for. Inline: the period pass asks for it for every
// record and report.
template <typename Over>
std::int64_t period_value_of(RankBy rank_by, Over&& over) {
    using history::Counters;
    switch (rank_by) {
        case RankBy::bytes_uploaded: return over(&Counters::bytes_uploaded);
        case RankBy::bytes_downloaded: return over(&Counters::bytes_downloaded);
        case RankBy::zero_byte_uploaders:
            return over(&Counters::bytes_uploaded) == 0 ? over(&Counters::bytes_downloaded) : -1;
        case RankBy::times_on: return over(&Counters::times_on);
        case RankBy::files_uploaded: return over(&Counters::files_uploaded);
        case RankBy::files_downloaded: return over(&Counters::files_downloaded);
        case RankBy::upload_ratio:
        case RankBy::last_on: break;  // refused with a period by the reports file
    }
    return -1;
}

// The same from the counters over the period.
inline std::int64_t period_value(RankBy rank_by, const history::Counters& over) {
    return period_value_of(rank_by, [&over](auto counter) -> std::int64_t { return over.*counter; });
}

// Whether every ranking is left to the period pass (or there is none): the
// scan then ranks none of them.
bool all_over_period(const ReportRankings& rankings);

// The bytes of a record the rankings read: up to the delete flag.
inline constexpr std::size_t report_fields_end = static_cast<std::size_t>(field_end(user_fields::delete_flag));

ReportRankings start_report_rankings(const std::vector<ReportRequest>& reports, bool configured_deleted,
                                     const std::vector<std::string>& configured_names);

// The same rankings, empty, in buffers of their own: for a thread that
// ranks a stretch of the file (those left to the period pass stay so).
ReportRankings copy_report_rankings(const ReportRankings& rankings);

// Offers one record (its first report_fields_end bytes) to every ranking.
void offer_record(ReportRankings& rankings, const ScannedRecord& record);

// The scan's hook for the rankings.
RecordOffer record_offer(ReportRankings& rankings);

// The ranked users of each report, best first, with the value each ranked by.
struct Ranked {
    std::int32_t record_number = 0;
    std::int64_t value = 0;
    friend bool operator==(const Ranked&, const Ranked&) = default;
};

std::vector<std::vector<Ranked>> finish_report_rankings(ReportRankings& rankings);

// One ranking from the buffers of threads that each took stretches of the
// file in rising order: ties in file order, as one pass would keep them.
std::vector<Ranked> join_rankings(const std::vector<RankBuffer*>& buffers, RankOrder order, int size);

}  // namespace zental
