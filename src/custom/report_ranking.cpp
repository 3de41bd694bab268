#include "custom/report_ranking.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>


namespace zental {
namespace {

__extension__ using Wide = unsigned __int128;

constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();

// The buffer ranks the highest key first: the value itself for the top,
// its distance below the greatest value for the bottom (for a value of 0 and
// up, most - value is value ^ most), so that the lowest values (0 among
// them) come first there.

int value_index(RankBy rank_by) {
    switch (rank_by) {
        case RankBy::bytes_uploaded: return uploaded_value;
        case RankBy::bytes_downloaded: return downloaded_value;
        case RankBy::zero_byte_uploaders: return zero_uploader_value;
        case RankBy::times_on: return times_on_value;
        case RankBy::files_uploaded: return files_uploaded_value;
        case RankBy::files_downloaded: return files_downloaded_value;
        case RankBy::last_on: return last_on_value_index;
        case RankBy::upload_ratio: return ratio_value;
    }
    return times_on_value;
}

// The lowest bound of each kind and order, after a ranking's has risen.
void set_group_bounds(ReportRankings& all) {
    all.gate.top_below.fill(most);
    all.gate.bottom_below.fill(most);
    for (std::size_t r = 0; r < all.rankings.size(); ++r) {
        auto& group = all.mask[r] == 0 ? all.gate.top_below : all.gate.bottom_below;
        group[all.value[r]] = std::min(group[all.value[r]], all.below[r]);
    }
    set_gate_bounds(all.gate);
}

}  // namespace

std::int64_t rank_key(RankOrder order, std::int64_t value) { return order == RankOrder::top ? value : value ^ most; }

std::int64_t value_of_key(RankOrder order, std::int64_t key) { return order == RankOrder::top ? key : most - key; }

bool left_out(const ReportLeaveOut& rules, const std::uint8_t* record, std::int32_t times_on) {
    using namespace user_fields;
    if (rules.deleted && record[delete_flag.offset] == 'Y') return true;
    if (rules.security_at_least > 0 && record[security_level.offset] >= rules.security_at_least) return true;
    if (times_on < rules.min_times_on) return true;
    return rules.by_name && name_matches(rules.names, record + user_name.offset);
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

ReportLeaveOut report_leave_out(const ReportRequest& report, bool configured_deleted,
                                const std::vector<std::string>& configured_names) {
    ReportLeaveOut rules;
    rules.deleted = report.leave_out_deleted.value_or(configured_deleted);
    rules.names = make_name_matcher(report.leave_out_names ? *report.leave_out_names : configured_names);
    rules.by_name = !rules.names.upper.empty();
    rules.security_at_least = report.leave_out_security_at_least;
    rules.min_times_on = report.min_times_on;
    return rules;
}

namespace {

// Empty buffers for the rankings, in one block, and the bounds they start
// with (none of a ranking left to the period pass gets in).
void start_buffers(ReportRankings& all) {
    const RankingTable empty{};
    // Not cleared: a buffer's pages are touched only as entries come in.
    all.buffers = std::make_unique_for_overwrite<RankBuffer[]>(all.rankings.size());
    all.below.clear();
    for (std::size_t r = 0; r < all.rankings.size(); ++r) {
        ReportRanking& ranking = all.rankings[r];
        ranking.buffer = &all.buffers[r];
        start_rank_buffer(*ranking.buffer, empty, ranking.size);
        all.below.push_back(ranking.over_period ? most : 0);
    }
    set_group_bounds(all);
}

}  // namespace

ReportRankings start_report_rankings(const std::vector<ReportRequest>& reports, bool configured_deleted,
                                     const std::vector<std::string>& configured_names) {
    ReportRankings all;
    for (const ReportRequest& report : reports) {
        ReportRanking ranking;
        ranking.rank_by = report.rank_by;
        ranking.order = report.order;
        ranking.size = report.size;
        ranking.leave_out = report_leave_out(report, configured_deleted, configured_names);
        all.mask.push_back(report.order == RankOrder::top ? 0 : most);
        all.value.push_back(static_cast<std::size_t>(value_index(report.rank_by)));
        all.gate.by_last_on |= report.rank_by == RankBy::last_on;
        all.gate.by_files |= report.rank_by == RankBy::files_uploaded || report.rank_by == RankBy::files_downloaded;
        all.gate.by_ratio |= report.rank_by == RankBy::upload_ratio;
        all.rankings.push_back(std::move(ranking));
    }
    start_buffers(all);
    return all;
}

ReportRankings copy_report_rankings(const ReportRankings& model) {
    ReportRankings copy;
    copy.rankings = model.rankings;
    copy.mask = model.mask;
    copy.value = model.value;
    copy.gate = model.gate;
    start_buffers(copy);
    return copy;
}

namespace {

// The few records that may enter some ranking, apart from the rest: the
// pass over the others then keeps few registers to save.
__attribute__((noinline)) void offer_values(ReportRankings& all, const ScannedRecord& scanned,
                                            const std::int64_t* values) {
    bool risen = false;
    for (std::size_t r = 0; r < all.rankings.size(); ++r) {
        const std::int64_t key = values[all.value[r]] ^ all.mask[r];
        if (key <= all.below[r]) continue;
        ReportRanking& ranking = all.rankings[r];
        // The rules are looked at only for the few records that would get in.
        if (!would_enter(*ranking.buffer, key, scanned.record_number)) continue;
        if (left_out(ranking.leave_out, scanned.bytes, scanned.times_on)) continue;
        push_entry(*ranking.buffer, key, scanned.record_number);
        const std::int64_t below = key_below(*ranking.buffer);
        risen |= below != all.below[r];
        all.below[r] = below;
    }
    if (risen) set_group_bounds(all);
}

}  // namespace

void rank_over_period(ReportRankings& all, std::size_t index) {
    all.rankings[index].over_period = true;
    // The totals' bounds let none of its keys in.
    all.below[index] = most;
    set_group_bounds(all);
}

void offer_record(ReportRankings& all, const ScannedRecord& scanned) {
    using namespace user_fields;
    const std::int32_t record_number = scanned.record_number;
    const std::uint8_t* const record = scanned.bytes;
    if (!rankable(record_number)) return;
    std::int64_t values[value_count];
    values[uploaded_value] = scanned.bytes_uploaded;
    values[downloaded_value] = scanned.bytes_downloaded;
    values[zero_uploader_value] = values[uploaded_value] == 0 ? values[downloaded_value] : -1;
    values[times_on_value] = scanned.times_on;
    values[files_uploaded_value] = all.gate.by_files ? word_to_long(record + upload_count.offset) : -1;
    values[files_downloaded_value] = all.gate.by_files ? word_to_long(record + download_count.offset) : -1;
    values[last_on_value_index] = all.gate.by_last_on ? last_on_value(record + last_on_date.offset) : -1;
    values[ratio_value] = all.gate.by_ratio && ratio_wanted(all.gate, values[uploaded_value], values[downloaded_value])
                              ? ratio_hundredths(values[uploaded_value], values[downloaded_value])
                              : -1;
    // -1 lets no key in: it is below every bound of the top, and -1 ^ most
    // is below every bound of the bottom.
    int wanted = 0;
    for (std::size_t k = 0; k < ranked_value_count; ++k) {
        wanted |= static_cast<int>(values[k] > all.gate.top_below[k]) |
                  static_cast<int>((values[k] ^ most) > all.gate.bottom_below[k]);
    }
    if (wanted != 0) offer_values(all, scanned, values);
}

bool all_over_period(const ReportRankings& rankings) {
    return std::all_of(rankings.rankings.begin(), rankings.rankings.end(),
                       [](const ReportRanking& ranking) { return ranking.over_period; });
}

RecordOffer record_offer(ReportRankings& rankings) {
    // Reports over a period are the period pass's: the scan then runs as
    // for the four alone (with a gate that lets none in, its loop for any
    // gate made a run with three such reports 3 to 4 ms slower).
    if (all_over_period(rankings)) return {};
    using namespace user_fields;
    // The date and the file counts may lie on the lines before and after
    // times_on's, which the pass reads anyway.
    const std::array<int, 2> ahead = {rankings.gate.by_last_on ? last_on_date.offset : -1,
                                      rankings.gate.by_files ? field_end(download_count) - 1 : -1};
    return {&rankings,
            [](void* context, std::int32_t record_number, const std::uint8_t* bytes, std::int32_t times_on,
               std::int64_t bytes_downloaded, std::int64_t bytes_uploaded) {
                offer_record(*static_cast<ReportRankings*>(context),
                             ScannedRecord{record_number, bytes, times_on, bytes_downloaded, bytes_uploaded});
            },
            report_fields_end, ahead, &rankings.gate};
}

std::vector<std::vector<Ranked>> finish_report_rankings(ReportRankings& all) {
    std::vector<std::vector<Ranked>> results;
    for (ReportRanking& ranking : all.rankings) results.push_back(join_rankings({ranking.buffer}, ranking.order, ranking.size));
    return results;
}

std::vector<Ranked> join_rankings(const std::vector<RankBuffer*>& buffers, RankOrder order, int size) {
    std::vector<RankEntry> entries;
    for (RankBuffer* buffer : buffers) {
        RankingTable table;
        finish_rank_buffer(*buffer, table, size);
        const std::vector<RankEntry> best = ranked_entries(table, size);
        entries.insert(entries.end(), best.begin(), best.end());
    }
    std::sort(entries.begin(), entries.end(), ranks_above);
    if (entries.size() > static_cast<std::size_t>(size)) entries.resize(static_cast<std::size_t>(size));
    std::vector<Ranked> ranked;
    for (const RankEntry& entry : entries) ranked.push_back({entry.record_number, value_of_key(order, entry.key)});
    return ranked;
}

}  // namespace zental
