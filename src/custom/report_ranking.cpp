#include "custom/report_ranking.h"

#include <algorithm>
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

// Whether the ratio's key reaches `floor`, by products alone: most records
// stay out, and a division for each would cost more than the whole pass.
// hundredths >= h  exactly when  200 x up >= (2h - 1) x down.
bool ratio_reaches(RankOrder order, std::int64_t floor, std::int64_t uploaded, std::int64_t downloaded) {
    const Wide up = static_cast<Wide>(uploaded) * 200;
    const Wide down = static_cast<Wide>(std::max<std::int64_t>(downloaded, 1));
    if (order == RankOrder::top) return up >= (2 * static_cast<Wide>(floor) - 1) * down;
    // Bottom: hundredths <= most - floor, that is below (most - floor) + 1.
    return up < (2 * static_cast<Wide>(most - floor) + 1) * down;
}

std::int64_t next_floor(const RankBuffer& buffer) {
    if (!buffer.has_threshold) return 1;
    return buffer.threshold.key == most ? most : buffer.threshold.key + 1;
}

bool left_out(const ReportLeaveOut& rules, const std::uint8_t* record, std::int32_t times_on) {
    using namespace user_fields;
    if (rules.deleted && record[delete_flag.offset] == 'Y') return true;
    if (rules.security_at_least > 0 && record[security_level.offset] >= rules.security_at_least) return true;
    if (times_on < rules.min_times_on) return true;
    return rules.by_name && name_matches(rules.names, record + user_name.offset);
}

}  // namespace

std::int64_t last_on_value(const std::uint8_t* yymmdd) {
    std::int64_t value = 0;
    for (int i = 0; i < 6; ++i) {
        const int d = digit(yymmdd[i]);
        if (d < 0) return 0;
        value = value * 10 + d;
    }
    return (value / 10000 >= 80 ? 19000000 : 20000000) + value;
}

std::int64_t ratio_hundredths(std::int64_t uploaded, std::int64_t downloaded) {
    // The totals reach 2^63, so the products need more than 64 bits.
    const Wide up = static_cast<Wide>(uploaded);
    const Wide down = static_cast<Wide>(std::max<std::int64_t>(downloaded, 1));
    const Wide hundredths = (up * 200 / down + 1) / 2;
    return hundredths >= static_cast<Wide>(most) ? most - 1 : static_cast<std::int64_t>(hundredths);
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
        case RankBy::upload_ratio:
            return ratio_hundredths(mbf_to_long(record.bytes_uploaded.data()), mbf_to_long(record.bytes_downloaded.data()));
        case RankBy::last_on:
            return last_on_value(record.last_on_date.data());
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
    rules.by_name = !rules.names.upper.empty();
    rules.security_at_least = report.leave_out_security_at_least;
    rules.min_times_on = report.min_times_on;
    return rules;
}

ReportRankings start_report_rankings(const std::vector<ReportSpec>& reports, bool configured_deleted,
                                     const std::vector<std::string>& configured_names) {
    ReportRankings all;
    const RankingTable empty{};
    for (const ReportSpec& report : reports) {
        ReportRanking ranking;
        ranking.rank_by = report.rank_by;
        ranking.order = report.order;
        ranking.size = report.size;
        ranking.leave_out = report_leave_out(report, configured_deleted, configured_names);
        ranking.buffer = std::make_unique<RankBuffer>();
        start_rank_buffer(*ranking.buffer, empty, ranking.size);
        all.rankings.push_back(std::move(ranking));
    }
    return all;
}

void offer_record(ReportRankings& all, std::int32_t record_number, const std::uint8_t* record) {
    using namespace user_fields;
    if (!rankable(record_number)) return;
    const std::int32_t times = word_to_long(record + times_on.offset);
    const std::int64_t downloaded = mbf_to_long(record + bytes_downloaded.offset);
    const std::int64_t uploaded = mbf_to_long(record + bytes_uploaded.offset);
    for (ReportRanking& ranking : all.rankings) {
        std::int64_t value = 0;
        switch (ranking.rank_by) {
            case RankBy::bytes_uploaded: value = uploaded; break;
            case RankBy::bytes_downloaded: value = downloaded; break;
            case RankBy::zero_byte_uploaders:
                if (uploaded != 0) continue;
                value = downloaded;
                break;
            case RankBy::times_on: value = times; break;
            case RankBy::files_uploaded: value = word_to_long(record + upload_count.offset); break;
            case RankBy::files_downloaded: value = word_to_long(record + download_count.offset); break;
            case RankBy::upload_ratio:
                if (!ratio_reaches(ranking.order, ranking.floor, uploaded, downloaded)) continue;
                value = ratio_hundredths(uploaded, downloaded);
                break;
            case RankBy::last_on: value = last_on_value(record + last_on_date.offset); break;
        }
        const std::int64_t key = order_key(ranking.order, value);
        // Most records stay out here; the rules are looked at only for those
        // that would get in.
        if (key < ranking.floor || !would_enter(*ranking.buffer, key, record_number)) continue;
        if (left_out(ranking.leave_out, record, times)) continue;
        push_entry(*ranking.buffer, key, record_number);
        ranking.floor = next_floor(*ranking.buffer);
    }
}

RecordOffer record_offer(ReportRankings& rankings) {
    if (rankings.rankings.empty()) return {};
    return {&rankings,
            [](void* context, std::int32_t record_number, const std::uint8_t* record) {
                offer_record(*static_cast<ReportRankings*>(context), record_number, record);
            },
            report_fields_end};
}

std::vector<std::vector<Ranked>> finish_report_rankings(ReportRankings& all) {
    std::vector<std::vector<Ranked>> results;
    for (ReportRanking& ranking : all.rankings) {
        RankingTable table;
        finish_rank_buffer(*ranking.buffer, table, ranking.size);
        std::vector<Ranked> ranked;
        for (const RankEntry& entry : ranked_entries(table, ranking.size))
            ranked.push_back({entry.record_number, value_of_key(ranking.order, entry.key)});
        results.push_back(std::move(ranked));
    }
    return results;
}

}  // namespace zental
