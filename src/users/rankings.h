#pragma once
// The four top-N rankings and the one pass over the USERS file that fills them.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/memory.h"
#include "users/offer_gate.h"
#include "users/progress.h"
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
// key of 0 marks an empty slot and ends the ranking. The plain insertion
// from the bottom slot also moves entries through slots list_size and
// list_size+1, which nothing shows; the scan leaves those two empty.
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

// Tells "Initializing program workspace." and empties the slots in use.
void clear_rankings(Rankings& rankings, int list_size, const Progress& progress = {});

// Record 1 is the sysop's own: it never enters a ranking.
constexpr bool rankable(std::int32_t record_number) { return record_number != 1; }

// Higher key first; among equal keys the earlier record.
inline bool ranks_above(const RankEntry& a, const RankEntry& b) {
    return (a.key > b.key) | ((a.key == b.key) & (a.record_number < b.record_number));
}

// The entries of a ranking, best first: slots before list_size up to the
// first empty one.
std::vector<RankEntry> ranked_entries(const RankingTable& table, int list_size);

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
// exactly as the plain insertion from the bottom slot (the entry rising while
// it beats the slot above) leaves them.
struct RankBuffer {
    int size = 0;
    int limit = 0;               // size at which the next sifting comes
    int keep = 0;                // list_size
    bool has_threshold = false;  // once `keep` entries are held
    RankEntry threshold{};
    // Every entry held ranks above the one before it (records that each beat
    // all before them): the best are then the last ones, and a sifting only
    // moves them to the front.
    bool rising = true;
    // Not cleared: only the first `size` entries are ever read. After the
    // counts, so that a fresh buffer's first page holds both.
    std::array<RankEntry, rank_buffer_capacity> entries;
};

// Takes over what the table already holds.
void start_rank_buffer(RankBuffer& buffer, const RankingTable& table, int list_size);

// Whether an entry gets into the buffer: a rankable record with a key above
// 0 that beats the threshold.
inline bool would_enter(const RankBuffer& buffer, std::int64_t key, std::int32_t record_number) {
    return rankable(record_number) && key >= 1 && buffer.keep > 0 &&
           (!buffer.has_threshold || ranks_above(RankEntry{key, record_number}, buffer.threshold));
}

// Keeps the best `keep` entries; the worst of them is the new threshold.
void sift(RankBuffer& buffer);

// Appends an entry that would_enter has let in; true when that sifted the
// buffer, which moves its threshold.
inline bool push_entry(RankBuffer& buffer, std::int64_t key, std::int32_t record_number) {
    auto* entries = buffer.entries.data();
    // Rising while each entry's key is above the one before it: it then
    // ranks above it too. (An equal key may rank above only out of file
    // order; taking that as the end of the rise is merely cautious.)
    buffer.rising &= buffer.size == 0 || key > entries[buffer.size - 1].key;
    entries[static_cast<std::size_t>(buffer.size)] = RankEntry{key, record_number};
    if (++buffer.size < buffer.limit) return false;
    sift(buffer);
    return true;
}

// Writes slots 0..list_size-1 of the table, best first, and empties slots
// list_size and list_size+1.
void finish_rank_buffer(RankBuffer& buffer, RankingTable& table, int list_size);

// Who is offered to no ranking, besides record 1.
struct LeaveOut {
    bool deleted = false;            // records whose delete_flag is "Y"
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

// What the pass leaves for the reports: the last window of the file it
// mapped (empty when none), and the memory its buffers used, for the
// bulletin to fill (its pages are touched already).
struct ScanHandOver {
    platform::FileView window;
    platform::MemoryBlock memory;
};

// Gives the window and the memory back (when nothing took them on).
void release(ScanHandOver& hand_over);

// What the pass read of a record, for whoever else it offers the record to.
struct ScannedRecord {
    std::int32_t record_number;
    const std::uint8_t* bytes;  // the first `fields_end` bytes, those past the end of the file as 0
    std::int32_t times_on;
    std::int64_t bytes_downloaded;
    std::int64_t bytes_uploaded;
};

// Who else the pass offers every record to (the reports of one's own). The
// record comes in five arguments, which travel in registers: as one record
// in memory the callee reads it back before the stores have landed.
struct RecordOffer {
    void* context = nullptr;
    void (*offer)(void* context, std::int32_t record_number, const std::uint8_t* bytes, std::int32_t times_on,
                  std::int64_t bytes_downloaded, std::int64_t bytes_uploaded) = nullptr;
    std::size_t fields_end = 0;  // at most a record
    // Offsets in the record of fields beyond the four rankings' that it
    // reads, asked for ahead as the pass's own are (-1: none). Only those
    // it reads: a line asked for and not read costs the pass as much.
    std::array<int, 2> ahead = {-1, -1};
    // Tested by the pass before each call, which it skips for a record the
    // gate keeps out (none: every record is offered). Read afresh each record.
    const OfferGate* gate = nullptr;
};

// Where the pass copies the counters it reads of each record, for a pass on
// a thread beside it that would otherwise fetch the same memory lines again.
// Columns from record 1, `records` long (records past them are not copied);
// a null byte column is not wanted. After each run of records `through`
// tells the last one copied, and at the end the last of all: the copies up
// to it may then be read.
// The file counts are copied only where their columns are given (a day's
// first run, which keeps every counter).
struct CounterCopy {
    std::uint32_t records = 0;  // 0: nothing is copied
    std::uint16_t* times_on = nullptr;
    std::int64_t* bytes_downloaded = nullptr;
    std::int64_t* bytes_uploaded = nullptr;
    std::atomic<std::uint32_t>* through = nullptr;
    std::uint16_t* files_uploaded = nullptr;
    std::uint16_t* files_downloaded = nullptr;
};

// Reads every record from the position to the end of the file and offers it
// to the four rankings and to `extra`, telling each record's name and number,
// and copies its counters into `copy`.
ScanHandOver scan_users(UsersFile& users, Rankings& rankings, int list_size, const LeaveOut& leave_out = {},
                        const Progress& progress = {}, const RecordOffer& extra = {}, const CounterCopy& copy = {});

}  // namespace zental
