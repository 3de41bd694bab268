/*
 * Works out how far each row of a ranking has moved, and turns a set of rankings into bytes and
 * back. The encoder and the decoder walk the same layout front to back, with no index, and both
 * take the checksum with its own field zeroed, so a change to the layout must be made in both.
 */
#include "history/moves.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "history/file_bytes.h"

namespace zental::history {

namespace {

// Low byte first, whatever the machine: 999 goes out as E7 03.
void put16(std::vector<std::uint8_t>& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

}  // namespace

std::vector<Move> moves_between(const std::vector<UserName>& previous, const std::vector<UserName>& current) {
    // The places each name held then, best first: where one name is on more
    // than one row, the first of them now is matched to the first then, the
    // second to the second, so that a ranking that did not change shows no move.
    std::unordered_map<std::string_view, std::vector<int>> ranks_before;
    // Ranks count from 1. The keys are views that own no text, so both input vectors must stay
    // unchanged while the maps are in use.
    for (std::size_t i = 0; i < previous.size(); ++i) ranks_before[trimmed_name(previous[i])].push_back(static_cast<int>(i) + 1);
    std::unordered_map<std::string_view, std::size_t> seen;
    std::vector<Move> moves;
    moves.reserve(current.size());
    for (std::size_t i = 0; i < current.size(); ++i) {
        const std::string_view name = trimmed_name(current[i]);
        const auto found = ranks_before.find(name);
        const std::size_t nth = seen[name]++;
        // A name on two rows now but one then has its second row marked new. Otherwise the old
        // rank less the new one: fifth then and second now gives 5 - 2 = 3 places up.
        if (found == ranks_before.end() || nth >= found->second.size()) moves.push_back(Move{});
        else moves.push_back(Move{false, found->second[nth] - (static_cast<int>(i) + 1)});
    }
    return moves;
}

std::vector<std::uint8_t> encode_rankings(const std::vector<ReportRanking>& rankings) {
    // The header starts as zeros and is filled last; the checksum field must still be zero when
    // the sum is taken.
    std::vector<std::uint8_t> out(rankings_header_size);
    for (const ReportRanking& ranking : rankings) {
        // Cut to the limits that decode_rankings refuses to go beyond, which also keeps both
        // lengths within 16 bits.
        const std::size_t name_size = std::min(ranking.report.size(), max_report_name);
        put16(out, name_size);
        out.insert(out.end(), ranking.report.begin(), ranking.report.begin() + static_cast<std::ptrdiff_t>(name_size));
        const std::size_t rows = std::min(ranking.names.size(), max_ranking_rows);
        put16(out, rows);
        for (std::size_t i = 0; i < rows; ++i) out.insert(out.end(), ranking.names[i].begin(), ranking.names[i].end());
    }
    file_bytes::store_head(out, rankings_magic, rankings_version, static_cast<std::uint32_t>(rankings.size()));
    file_bytes::store64(out.data() + 24, checksum64(out));  // of all, these eight bytes as zero
    return out;
}

RankingsDecode decode_rankings(std::span<const std::uint8_t> bytes) {
    const auto fail = [](std::string reason) { return RankingsDecode{std::nullopt, std::move(reason)}; };
    if (std::string wrong = file_bytes::check_head(bytes, rankings_magic, "rankings", rankings_header_size, rankings_version);
        !wrong.empty())
        return fail(std::move(wrong));
    if (std::string wrong = file_bytes::check_length(bytes); !wrong.empty()) return fail(std::move(wrong));
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    // Done on a copy, since the caller's bytes are read-only and the stored sum is still needed
    // for the comparison.
    std::fill(copy.begin() + 24, copy.begin() + 32, std::uint8_t{0});
    if (checksum64(copy) != file_bytes::load64(bytes.data() + 24)) return fail("checksum does not match");
    const std::uint64_t count = file_bytes::load32(bytes.data() + file_bytes::count_offset);
    std::vector<ReportRanking> rankings;
    std::size_t at = rankings_header_size;
    const auto take16 = [&](std::uint64_t& value) {
        if (bytes.size() - at < 2) return false;
        value = file_bytes::load16(bytes.data() + at);
        at += 2;
        return true;
    };
    for (std::uint64_t k = 0; k < count; ++k) {
        ReportRanking ranking;
        std::uint64_t name_size = 0;
        if (!take16(name_size) || name_size > max_report_name || bytes.size() - at < name_size)
            return fail("report " + std::to_string(k + 1) + ": bad name");
        ranking.report.assign(reinterpret_cast<const char*>(bytes.data() + at), static_cast<std::size_t>(name_size));
        at += static_cast<std::size_t>(name_size);
        std::uint64_t rows = 0;
        // Dividing what is left avoids trusting the count: with 60 bytes left only 2 rows fit, so
        // a count of 3 is refused before the resize.
        if (!take16(rows) || rows > max_ranking_rows || (bytes.size() - at) / 25 < rows)
            return fail("report " + std::to_string(k + 1) + ": bad rows");
        ranking.names.resize(static_cast<std::size_t>(rows));
        for (UserName& name : ranking.names) {
            std::memcpy(name.data(), bytes.data() + at, name.size());
            at += name.size();
        }
        rankings.push_back(std::move(ranking));
    }
    if (at != bytes.size()) return fail("bytes after the last report");
    return RankingsDecode{std::move(rankings), {}};
}

// The name must match exactly, and the first match wins. The pointer leads into `rankings`, so it
// lasts only while that vector is neither changed nor destroyed.
const ReportRanking* find_ranking(const std::vector<ReportRanking>& rankings, const std::string& report) {
    for (const ReportRanking& ranking : rankings)
        if (ranking.report == report) return &ranking;
    return nullptr;
}

}  // namespace zental::history
