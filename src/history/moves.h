#pragma once
// Who moved: each row of a ranking against the same report's ranking in the
// run before, and the small file that keeps the rankings from run to run.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "history/history_file.h"

namespace zental::history {

struct Move {
    bool is_new = true;  // not in the ranking of the run before
    int places = 0;      // up (positive) or down (negative) since then
    friend bool operator==(const Move&, const Move&) = default;
};

// The move of each row of `current` (best first), a user known by name
// (compared as trimmed_name; the n-th row of a name now is the n-th then).
std::vector<Move> moves_between(const std::vector<UserName>& previous, const std::vector<UserName>& current);

// One report's ranking as a run wrote it, by the report's own name.
struct ReportRanking {
    std::string report;
    std::vector<UserName> names;  // best first, at most 999
    friend bool operator==(const ReportRanking&, const ReportRanking&) = default;
};

inline constexpr std::array<std::uint8_t, 8> rankings_magic = {'Z', 'E', 'N', 'T', 'A', 'L', 'R', 0x1A};
inline constexpr std::uint32_t rankings_version = 1;
inline constexpr std::size_t rankings_header_size = 32;
inline constexpr std::size_t max_ranking_rows = 999;
inline constexpr std::size_t max_report_name = 1024;

// Header: magic, version, report count, the file's length, a checksum of the
// whole file (its own eight bytes as zero); then per report its name (16-bit
// length and bytes) and its names (16-bit count, 25 bytes each).
std::vector<std::uint8_t> encode_rankings(const std::vector<ReportRanking>& rankings);

struct RankingsDecode {
    std::optional<std::vector<ReportRanking>> rankings;
    std::string reason;  // when there are none: what is wrong
};

RankingsDecode decode_rankings(std::span<const std::uint8_t> bytes);

// The ranking named `report`, or null.
const ReportRanking* find_ranking(const std::vector<ReportRanking>& rankings, const std::string& report);

}  // namespace zental::history
