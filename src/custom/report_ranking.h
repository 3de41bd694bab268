#pragma once
// Ranking the users for a report of one's own: the key of each kind, who is
// left out, and the top and bottom orders, on the rankings' own buffer.
#include <cstdint>
#include <memory>
#include <vector>

#include "custom/reports_file.h"
#include "users/rankings.h"
#include "users/users_file.h"

namespace zental {

// What the leave-out rules look at beside the fields the reports show.
struct RecordMarks {
    std::uint8_t security_level = 0;  // offset 107
    bool deleted = false;             // offset 224 is "Y"
};

// The value a record is ranked by, in a whole number that orders as the
// value does: bytes and counts as they are; the upload ratio times 100,
// rounded to the nearest hundredth (so that what is shown with two decimals
// is what ranks); the last call as CCYYMMDD, years 80-99 in the 1900s and
// 00-79 in the 2000s, 0 when the six bytes are not digits.
std::int64_t rank_value(RankBy rank_by, const UserRecord& record);

// Whether the record takes part at all: zero_byte_uploaders only among users
// who uploaded nothing.
bool rank_applies(RankBy rank_by, const UserRecord& record);

// The last call, CCYYMMDD, or 0.
std::int64_t last_on_value(const UserRecord& record);

// Who a report leaves out, besides record 1.
struct ReportLeaveOut {
    bool deleted = false;
    NameMatcher names;
    int security_at_least = 0;  // 0 leaves out nobody
    int min_times_on = 0;
};

// The report's own rules, or the configuration's (lines 64 and 69) where the
// report has none.
ReportLeaveOut report_leave_out(const ReportSpec& report, bool configured_deleted,
                                const std::vector<std::string>& configured_names);

bool left_out(const ReportLeaveOut& rules, const UserRecord& record, const RecordMarks& marks);

// One report's ranking while the scan runs. Top: highest first, a value of
// 0 never enters. Bottom: lowest first, 0 included. Ties keep file order;
// record 1 is never ranked.
struct ReportRanking {
    RankBy rank_by = RankBy::times_on;
    RankOrder order = RankOrder::top;
    int size = 10;
    ReportLeaveOut leave_out;
    std::unique_ptr<RankBuffer> buffer;
};

ReportRanking start_report_ranking(const ReportSpec& report, ReportLeaveOut leave_out);

void offer_to_report(ReportRanking& ranking, std::int32_t record_number, const UserRecord& record,
                     const RecordMarks& marks);

// The ranked users, best first, each with the value it was ranked by.
struct Ranked {
    std::int32_t record_number = 0;
    std::int64_t value = 0;
};

std::vector<Ranked> finish_report_ranking(ReportRanking& ranking);

}  // namespace zental
