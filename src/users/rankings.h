#pragma once
// The four top-N rankings and the one pass over the USERS file that fills them.
#include <array>
#include <cstdint>

#include "console/console.h"
#include "users/users_file.h"

namespace zental {

inline constexpr int ranking_capacity = 1002;

struct RankEntry {
    std::int64_t key = 0;
    std::int32_t record_number = 0;
};

// Slots 0 .. list_size-1 are the ranking, best first, ties in file order; a
// key of 0 marks an empty slot and ends the ranking.
struct RankingTable {
    std::array<std::int64_t, ranking_capacity> keys{};
    std::array<std::int32_t, ranking_capacity> record_numbers{};
};

struct Rankings {
    RankingTable uploaders;
    RankingTable downloaders;
    RankingTable zero_uploaders;
    RankingTable callers;
};

// Shows "Initializing program workspace." and empties the slots in use.
void clear_rankings(Console& console, Rankings& rankings, int list_size);

// Offers one entry to one ranking, exactly as the plain insertion from the
// bottom slot would.
void insert_ranked(RankingTable& table, std::int64_t key, std::int32_t record_number, int list_size);

// Reads every record from the position to the end of the file and offers it
// to the four rankings, showing each record's name and number.
void scan_users(Console& console, UsersFile& users, Rankings& rankings, int list_size);

}  // namespace zental
