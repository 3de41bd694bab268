#pragma once
// A row of a report of one's own, made from a test user as the USERS file
// would hold it.
#include <cstdint>
#include <string>

#include "custom/report_output.h"
#include "custom/report_ranking.h"
#include "test_support.h"

namespace zental::testing {

inline ReportRow report_row(int rank, std::int32_t record, const TestUser& user, RankBy rank_by) {
    const std::string bytes = user_record(user);
    ReportRow row;
    row.rank = rank;
    row.record_number = record;
    row.fields = user_record_from(reinterpret_cast<const std::uint8_t*>(bytes.data()));
    row.value = rank_value(rank_by, row.fields);
    return row;
}

}  // namespace zental::testing
