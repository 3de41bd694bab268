#pragma once
// The four top-N rankings and the one pass over the USERS file that fills them.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "console/status_screen.h"
#include "users/users_file.h"

namespace zental {

inline constexpr int ranking_capacity = 1002;
inline constexpr int max_list_size = ranking_capacity - 3;

// Plain (no member initialisers), so that a buffer of them is not cleared
// when it is made; RankEntry{} is the empty entry.
struct RankEntry {
    std::int64_t key;
    std::int32_t record_number;
};

// Slots 0 .. list_size-1 are the ranking, best first, ties in file order; a
// key of 0 marks an empty slot and ends the ranking. insert_ranked also moves
// entries through slots list_size and list_size+1, which nothing shows; the
// scan leaves those two empty.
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
void clear_rankings(StatusScreen& console, Rankings& rankings, int list_size);

// Offers one entry to one ranking by the plain insertion from the bottom
// slot: the entry rises while it beats the slot above. Costs a move per slot
// passed, so the scan itself uses a RankBuffer, which must agree with this.
void insert_ranked(RankingTable& table, std::int64_t key, std::int32_t record_number, int list_size);

// Entries a ranking collects while the scan runs before they are sifted
// down to the best list_size again. More room means fewer siftings when many
// records beat the ones before (rising keys); 16,384 entries measured best.
// The first sifting comes at four times list_size, so that a threshold keeps
// most records out early (twice sifted the first records of a board once
// more for nothing), and each later one at twice the room of the one before.
inline constexpr int rank_buffer_capacity = 16384;

// A ranking while the scan runs. Entries that beat the threshold (the worst
// of the best list_size at the last sifting) are only appended; when the
// buffer is full it is sifted down to the best list_size again. An entry
// that stays out costs one comparison, one that gets in a constant amount,
// even when every record beats all before it. Slots 0..list_size-1 come out
// exactly as insert_ranked leaves them.
struct RankBuffer {
    // Not cleared: only the first `size` entries are ever read.
    std::array<RankEntry, rank_buffer_capacity> entries;
    int size = 0;
    int limit = 0;               // size at which the next sifting comes
    int keep = 0;                // list_size
    bool has_threshold = false;  // once `keep` entries are held
    RankEntry threshold{};
    // Every entry held ranks above the one before it (records that each beat
    // all before them): the best are then the last ones, and a sifting only
    // moves them to the front.
    bool rising = true;
};

// Takes over what the table already holds.
void start_rank_buffer(RankBuffer& buffer, const RankingTable& table, int list_size);
void offer_to_rank_buffer(RankBuffer& buffer, std::int64_t key, std::int32_t record_number);
// Writes slots 0..list_size-1 of the table, best first, and empties slots
// list_size and list_size+1.
void finish_rank_buffer(RankBuffer& buffer, RankingTable& table, int list_size);

// Who is offered to no ranking, besides record 1.
struct LeaveOut {
    bool deleted = false;            // records whose byte 224 is "Y"
    // Names as they stand, trimmed, none empty: a record whose 25 name bytes,
    // trailing blanks and NUL bytes dropped, equal one (ASCII letters
    // compared without regard to case) is left out.
    std::vector<std::string> names;
};

// The names to leave out, made ready for a comparison per record.
struct NameMatcher {
    std::array<bool, 26> length_listed{};  // some name has this length
    std::vector<std::string> upper;         // the names, ASCII letters in upper case
};

NameMatcher make_name_matcher(const std::vector<std::string>& names);

// Whether a record's 25 name bytes, trailing blanks and NUL bytes dropped,
// equal one of the names (ASCII letters compared without regard to case).
bool name_matches(const NameMatcher& matcher, const std::uint8_t* user_name);

// Length of a 25-byte name without its trailing blanks and NUL bytes.
std::size_t trimmed_length(const std::uint8_t* name);

// Reads every record from the position to the end of the file and offers it
// to the four rankings, showing each record's name and number.
void scan_users(StatusScreen& console, UsersFile& users, Rankings& rankings, int list_size,
                const LeaveOut& leave_out = {});

}  // namespace zental
