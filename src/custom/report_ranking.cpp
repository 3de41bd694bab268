#include "custom/report_ranking.h"

#include <limits>
#include <utility>

namespace zental {
namespace {

__extension__ using Wide = unsigned __int128;

constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();

// The key the rankings' buffer orders by, highest first: the value itself
// for the top, its distance below the greatest value for the bottom, so that
// the lowest values (0 among them) come first there.
std::int64_t order_key(RankOrder order, std::int64_t value) { return order == RankOrder::top ? value : most - value; }

std::int64_t value_of_key(RankOrder order, std::int64_t key) { return order == RankOrder::top ? key : most - key; }

int digit(std::uint8_t byte) { return byte >= '0' && byte <= '9' ? byte - '0' : -1; }

}  // namespace

std::int64_t last_on_value(const UserRecord& record) {
    std::int64_t yymmdd = 0;
    for (std::uint8_t byte : record.last_on_date) {
        const int d = digit(byte);
        if (d < 0) return 0;
        yymmdd = yymmdd * 10 + d;
    }
    const std::int64_t year = yymmdd / 10000;
    return (year >= 80 ? 19000000 : 20000000) + yymmdd;
}

std::int64_t rank_value(RankBy rank_by, const UserRecord& record) {
    switch (rank_by) {
        case RankBy::bytes_uploaded:
            return mbf_to_long(record.bytes_uploaded.data());
        case RankBy::bytes_downloaded:
        case RankBy::zero_byte_uploaders:
            return mbf_to_long(record.bytes_downloaded.data());
        case RankBy::times_on:
            return word_to_long(record.times_on.data());
        case RankBy::files_uploaded:
            return word_to_long(record.upload_count.data());
        case RankBy::files_downloaded:
            return word_to_long(record.download_count.data());
        case RankBy::upload_ratio: {
            // Hundredths, rounded half up, in exact integers: the totals reach
            // 2^63, so the products need more than 64 bits.
            const Wide up = static_cast<Wide>(mbf_to_long(record.bytes_uploaded.data()));
            const Wide down = static_cast<Wide>(std::max<std::int64_t>(mbf_to_long(record.bytes_downloaded.data()), 1));
            const Wide hundredths = (up * 200 / down + 1) / 2;
            return hundredths >= static_cast<Wide>(most) ? most - 1 : static_cast<std::int64_t>(hundredths);
        }
        case RankBy::last_on:
            return last_on_value(record);
    }
    return 0;
}

bool rank_applies(RankBy rank_by, const UserRecord& record) {
    return rank_by != RankBy::zero_byte_uploaders || mbf_to_long(record.bytes_uploaded.data()) == 0;
}

ReportLeaveOut report_leave_out(const ReportSpec& report, bool configured_deleted,
                                const std::vector<std::string>& configured_names) {
    ReportLeaveOut rules;
    rules.deleted = report.leave_out_deleted.value_or(configured_deleted);
    rules.names = make_name_matcher(report.leave_out_names ? *report.leave_out_names : configured_names);
    rules.security_at_least = report.leave_out_security_at_least;
    rules.min_times_on = report.min_times_on;
    return rules;
}

bool left_out(const ReportLeaveOut& rules, const UserRecord& record, const RecordMarks& marks) {
    if (rules.deleted && marks.deleted) return true;
    if (rules.security_at_least > 0 && marks.security_level >= rules.security_at_least) return true;
    if (word_to_long(record.times_on.data()) < rules.min_times_on) return true;
    return !rules.names.upper.empty() && name_matches(rules.names, record.user_name.data());
}

ReportRanking start_report_ranking(const ReportSpec& report, ReportLeaveOut leave_out) {
    ReportRanking ranking;
    ranking.rank_by = report.rank_by;
    ranking.order = report.order;
    ranking.size = report.size;
    ranking.leave_out = std::move(leave_out);
    ranking.buffer = std::make_unique<RankBuffer>();
    const RankingTable empty{};
    start_rank_buffer(*ranking.buffer, empty, ranking.size);
    return ranking;
}

void offer_to_report(ReportRanking& ranking, std::int32_t record_number, const UserRecord& record,
                     const RecordMarks& marks) {
    if (record_number == 1 || !rank_applies(ranking.rank_by, record)) return;
    const std::int64_t key = order_key(ranking.order, rank_value(ranking.rank_by, record));
    const RankBuffer& buffer = *ranking.buffer;
    // Most records stay out: the rules are looked at only for those that
    // would get in. Records come in file order, so an equal key stays out.
    if (key < 1 || (buffer.has_threshold && key <= buffer.threshold.key)) return;
    if (left_out(ranking.leave_out, record, marks)) return;
    offer_to_rank_buffer(*ranking.buffer, key, record_number);
}

std::vector<Ranked> finish_report_ranking(ReportRanking& ranking) {
    RankingTable table;
    finish_rank_buffer(*ranking.buffer, table, ranking.size);
    std::vector<Ranked> ranked;
    for (int i = 0; i < ranking.size && table.keys[static_cast<std::size_t>(i)] >= 1; ++i) {
        const auto slot = static_cast<std::size_t>(i);
        ranked.push_back({table.record_numbers[slot], value_of_key(ranking.order, table.keys[slot])});
    }
    return ranked;
}

}  // namespace zental
