#include "users/rankings.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/status_screen.h"
#include "platform/memory.h"

namespace zental {

namespace {

// list_size arrives in range from the settings; this only keeps a stray
// value from writing past the tables.
int slots_for(int list_size) { return std::clamp(list_size, 0, max_list_size); }

// Higher key first; among equal keys the earlier record.
bool ranks_above(const RankEntry& a, const RankEntry& b) {
    return (a.key > b.key) | ((a.key == b.key) & (a.record_number < b.record_number));
}

// The same as a type, so that sorting inlines it instead of calling through
// a pointer.
struct RanksAbove {
    bool operator()(const RankEntry& a, const RankEntry& b) const { return ranks_above(a, b); }
};

void clear_table(RankingTable& table, int list_size) {
    for (int i = 0; i <= slots_for(list_size) + 2; ++i) {
        table.keys[static_cast<std::size_t>(i)] = 0;
        table.record_numbers[static_cast<std::size_t>(i)] = 0;
    }
}

// Keeps the best `keep` entries; the worst of them is the new threshold.
void sift(RankBuffer& buffer) {
    auto* entries = buffer.entries.data();
    const int kept = std::min(buffer.size, buffer.keep);
    const bool sifted = buffer.size > kept;
    if (sifted && buffer.rising) {
        // The best, in rising order, are the last: the worst of them first.
        std::copy(entries + buffer.size - kept, entries + buffer.size, entries);
    } else if (sifted) {
        // nth_element puts the worst kept entry last.
        std::nth_element(entries, entries + kept - 1, entries + buffer.size, RanksAbove{});
    }
    buffer.size = kept;
    buffer.limit = std::min(rank_buffer_capacity, 2 * buffer.limit);
    if (kept == buffer.keep && kept > 0) {
        buffer.has_threshold = true;
        if (!sifted) {
            buffer.threshold = *std::max_element(entries, entries + kept, RanksAbove{});
        } else {
            buffer.threshold = buffer.rising ? entries[0] : entries[kept - 1];
        }
    }
}

// Appends an entry that would_enter has let in; true when that sifted the
// buffer, which moves its threshold.
inline bool push_entry(RankBuffer& buffer, std::int64_t key, std::int32_t record_number) {
    const RankEntry entry{key, record_number};
    auto* entries = buffer.entries.data();
    // Rising while each entry's key is above the one before it: it then
    // ranks above it too. (An equal key may rank above only out of file
    // order; taking that as the end of the rise is merely cautious.)
    buffer.rising &= buffer.size == 0 || key > entries[buffer.size - 1].key;
    entries[static_cast<std::size_t>(buffer.size)] = entry;
    if (++buffer.size < buffer.limit) return false;
    sift(buffer);
    return true;
}

}  // namespace

void start_rank_buffer(RankBuffer& buffer, const RankingTable& table, int list_size) {
    const int slots = slots_for(list_size);
    buffer.keep = slots;
    buffer.size = 0;
    buffer.limit = std::min(rank_buffer_capacity, std::max(4 * slots, 1));
    buffer.has_threshold = false;
    for (int i = 0; i < slots; ++i) {
        const auto slot = static_cast<std::size_t>(i);
        if (table.keys[slot] < 1) break;
        buffer.entries[slot] = RankEntry{table.keys[slot], table.record_numbers[slot]};
        ++buffer.size;
    }
    // The table holds its entries best first.
    buffer.rising = buffer.size <= 1;
    if (buffer.size == buffer.keep && buffer.keep > 0) {
        buffer.has_threshold = true;
        buffer.threshold = buffer.entries[static_cast<std::size_t>(slots - 1)];
    }
}

void offer_to_rank_buffer(RankBuffer& buffer, std::int64_t key, std::int32_t record_number) {
    if (record_number == 1 || key < 1 || buffer.keep == 0) return;
    const RankEntry entry{key, record_number};
    if (buffer.has_threshold && !ranks_above(entry, buffer.threshold)) return;
    push_entry(buffer, key, record_number);
}

namespace {

// Puts entries[0, n) in ranking order (ranks_above) through `scratch`, which
// has room for n more: a least-significant-digit radix sort by bytes, first of
// the record number (earlier first), then of the key (larger first), each
// pass stable. Passes where every entry has the same byte are left out;
// what a ranking holds seldom needs more than five. The counts of all twelve
// bytes are taken in one pass over the entries.
void sort_best_first(RankEntry* entries, RankEntry* scratch, int n) {
    constexpr int passes = 12;
    const auto digit = [](const RankEntry& entry, int pass) -> unsigned {
        if (pass < 4) return (static_cast<std::uint32_t>(entry.record_number) >> (8 * pass)) & 0xFFu;
        return static_cast<unsigned>((~static_cast<std::uint64_t>(entry.key) >> (8 * (pass - 4))) & 0xFFu);
    };
    std::array<std::array<int, 256>, passes> counts{};
    for (int i = 0; i < n; ++i) {
        for (int pass = 0; pass < passes; ++pass) ++counts[static_cast<std::size_t>(pass)][digit(entries[i], pass)];
    }
    RankEntry* from = entries;
    RankEntry* to = scratch;
    for (int pass = 0; pass < passes; ++pass) {
        auto& count = counts[static_cast<std::size_t>(pass)];
        if (count[digit(from[0], pass)] == n) continue;  // one byte for all: the order stands
        int at = 0;
        for (int& c : count) at += std::exchange(c, at);
        for (int i = 0; i < n; ++i) to[count[digit(from[i], pass)]++] = from[i];
        std::swap(from, to);
    }
    if (from != entries) std::copy(from, from + n, entries);
}

}  // namespace

void finish_rank_buffer(RankBuffer& buffer, RankingTable& table, int list_size) {
    sift(buffer);
    const int slots = slots_for(list_size);
    // The sort's second copy goes after the entries: the buffer holds at
    // most list_size of them now, and has room for many times as many.
    if (buffer.size > 0) sort_best_first(buffer.entries.data(), buffer.entries.data() + buffer.size, buffer.size);
    for (int i = 0; i < slots + 2; ++i) {
        const auto slot = static_cast<std::size_t>(i);
        const RankEntry entry = i < buffer.size ? buffer.entries[slot] : RankEntry{};
        table.keys[slot] = entry.key;
        table.record_numbers[slot] = entry.record_number;
    }
}

void clear_rankings(StatusScreen& console, Rankings& rankings, int list_size) {
    show_status(console, "Initializing program workspace.");
    clear_table(rankings.uploaders, list_size);
    clear_table(rankings.downloaders, list_size);
    clear_table(rankings.zero_uploaders, list_size);
    clear_table(rankings.callers, list_size);
}

void insert_ranked(RankingTable& table, std::int64_t key, std::int32_t record_number, int list_size) {
    if (record_number == 1) return;  // the sysop's own record
    auto& keys = table.keys;
    auto& numbers = table.record_numbers;
    for (auto i = static_cast<std::size_t>(slots_for(list_size));; --i) {
        if (!(key > keys[i])) break;
        keys[i + 1] = keys[i];
        numbers[i + 1] = numbers[i];
        keys[i] = key;
        numbers[i] = record_number;
        if (i == 0) break;
    }
}

// Records shown on the screen at a time, at most: a run ends anyway where the
// buffered data does. Small enough that the screen keeps up with the pass.
constexpr std::size_t progress_run_length = 256;

// Records ahead whose fields the scan asks for (8 measured best against 0,
// 16 and 32 on 1,000,000 users).
constexpr std::size_t scan_prefetch_distance = 8;

namespace {

// Whether offer_to_rank_buffer would take the entry in.
inline bool would_enter(const RankBuffer& buffer, std::int64_t key, std::int32_t record_number) {
    return record_number != 1 && key >= 1 && buffer.keep > 0 &&
           (!buffer.has_threshold || ranks_above(RankEntry{key, record_number}, buffer.threshold));
}

// The smallest key would_enter could let in: every key below it stays out.
inline std::int64_t entry_floor(const RankBuffer& buffer) {
    if (buffer.keep == 0) return std::numeric_limits<std::int64_t>::max();
    return buffer.has_threshold ? buffer.threshold.key : 1;
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// High bit of each byte of `word` that is not 0.
constexpr std::uint64_t nonzero_bytes(std::uint64_t word) {
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return (((word & low7) + low7) | word) & ~low7;
}

}  // namespace

// Length of a 25-byte name without its trailing blanks and NUL bytes.
std::size_t trimmed_length(const std::uint8_t* name) {
    if (name[24] != ' ' && name[24] != '\0') return 25;
    if constexpr (std::endian::native == std::endian::little) {
        // Eight bytes at a time: the last byte that is neither blank nor NUL.
        for (int word = 2; word >= 0; --word) {
            std::uint64_t bytes;
            std::memcpy(&bytes, name + 8 * word, sizeof bytes);
            const std::uint64_t kept = nonzero_bytes(bytes) & nonzero_bytes(bytes ^ 0x2020202020202020ull);
            if (kept != 0) return static_cast<std::size_t>(8 * word + (63 - std::countl_zero(kept)) / 8 + 1);
        }
        return 0;
    } else {
        std::size_t length = 24;
        while (length > 0 && (name[length - 1] == ' ' || name[length - 1] == '\0')) --length;
        return length;
    }
}

NameMatcher make_name_matcher(const std::vector<std::string>& names) {
    NameMatcher matcher;
    for (const std::string& name : names) {
        if (name.size() > 25) continue;  // longer than any record's name
        matcher.length_listed[name.size()] = true;
        std::string upper = name;
        for (char& c : upper) c = ascii_upper(c);
        matcher.upper.push_back(std::move(upper));
    }
    return matcher;
}

bool name_matches(const NameMatcher& matcher, const std::uint8_t* user_name) {
    const std::size_t length = trimmed_length(user_name);
    if (!matcher.length_listed[length]) return false;
    for (const std::string& name : matcher.upper) {
        if (name.size() != length) continue;
        std::size_t i = 0;
        while (i < length && ascii_upper(static_cast<char>(user_name[i])) == name[i]) ++i;
        if (i == length) return true;
    }
    return false;
}


void scan_users(StatusScreen& console, UsersFile& users, Rankings& rankings, int list_size, const LeaveOut& leave_out) {
    show_status(console, "Reading and Sorting USERS file.");

    // Made once, before the first record, and not cleared: a buffer's pages
    // are touched only as entries come in. The block goes back afterwards for
    // the bulletin to use.
    platform::MemoryBlock block = platform::take_memory_block(4 * sizeof(RankBuffer));
    const struct GiveBack {
        platform::MemoryBlock& block;
        ~GiveBack() { platform::give_back_memory_block(block); }
    } give_back{block};
    RankBuffer* const buffers = reinterpret_cast<RankBuffer*>(block.data);
    std::uninitialized_default_construct_n(buffers, 4);
    RankBuffer& callers = buffers[0];
    RankBuffer& downloaders = buffers[1];
    RankBuffer& uploaders = buffers[2];
    RankBuffer& zero_uploaders = buffers[3];
    start_rank_buffer(callers, rankings.callers, list_size);
    start_rank_buffer(downloaders, rankings.downloaders, list_size);
    start_rank_buffer(uploaders, rankings.uploaders, list_size);
    start_rank_buffer(zero_uploaders, rankings.zero_uploaders, list_size);

    // Field storage for records that are not whole in the buffer (the last,
    // short one; one that straddles a refill after a jump).
    std::array<std::uint8_t, 25> user_name{};
    std::array<std::uint8_t, 2> times_on{};
    std::array<std::uint8_t, 8> bytes_downloaded{};
    std::array<std::uint8_t, 8> bytes_uploaded{};
    std::uint8_t delete_flag = 0;
    const NameMatcher names = make_name_matcher(leave_out.names);
    const bool leaving_out_names = !names.upper.empty();
    // The fields read lie within the first 224 bytes of a record, and the
    // delete flag at 224 when it counts.
    const std::size_t fields_end = leave_out.deleted ? 225 : 224;
    std::int32_t record_number = 0;
    // Records read in place are shown a run at a time: their names stay where
    // they are until the next refill, and the screen reads only those it needs.
    const std::uint8_t* run_first = nullptr;
    std::size_t run_count = 0;
    std::int32_t run_first_number = 0;
    const auto show_run = [&] {
        show_progress_run(console, run_first, user_record_size, run_count, run_first_number);
        run_count = 0;
    };
    // The smallest key that could still enter each ranking: a record whose
    // keys all stay below is passed over after a few comparisons, without a
    // branch per ranking. Made afresh whenever a sifting moves a threshold.
    std::int64_t floor_callers = 0;
    std::int64_t floor_downloaders = 0;
    std::int64_t floor_uploaders = 0;
    std::int64_t floor_zero_uploaders = 0;
    const auto set_floors = [&] {
        floor_callers = entry_floor(callers);
        floor_downloaders = entry_floor(downloaders);
        floor_uploaders = entry_floor(uploaders);
        floor_zero_uploaders = entry_floor(zero_uploaders);
    };
    set_floors();
    // Offers one record's keys to the rankings it would enter.
    const auto offer = [&](std::int32_t number, std::int32_t times, std::int64_t downloaded, std::int64_t uploaded,
                           const std::uint8_t* name, const std::uint8_t* flag) __attribute__((always_inline)) {
        const bool to_callers = would_enter(callers, times, number);
        const bool to_downloaders = would_enter(downloaders, downloaded, number);
        const bool to_uploaders = would_enter(uploaders, uploaded, number);
        const bool to_zero_uploaders = uploaded == 0 && would_enter(zero_uploaders, downloaded, number);
        // Most records enter no ranking: only those that would are looked at
        // further, so the flag and the name cost nothing for the others.
        if (!(to_callers | to_downloaders | to_uploaders | to_zero_uploaders)) return;
        // A deleted user is offered to no ranking, as if every key were 0.
        if (leave_out.deleted && *flag == 'Y') return;
        if (leaving_out_names && name_matches(names, name)) return;
        bool sifted = false;
        if (to_callers) sifted |= push_entry(callers, times, number);
        if (to_downloaders) sifted |= push_entry(downloaders, downloaded, number);
        if (to_uploaders) sifted |= push_entry(uploaders, uploaded, number);
        if (to_zero_uploaders) sifted |= push_entry(zero_uploaders, downloaded, number);
        if (sifted) set_floors();
    };
    // A record past the last number that fits cannot be ranked or found
    // again, so the pass stops there (a file of some 860 GB).
    constexpr std::int32_t last_number = std::numeric_limits<std::int32_t>::max();
    while (!at_end(users) && record_number < last_number) {
        if (const std::uint8_t* first = buffered_bytes(users, fields_end)) {
            // Every record whole in the buffer, read in place.
            const std::int64_t buffered = users.buffer_start + users.buffer_length - users.position;
            const auto whole = static_cast<std::size_t>(
                std::min<std::int64_t>((buffered - static_cast<std::int64_t>(fields_end)) / user_record_size + 1,
                                       last_number - record_number));
            for (std::size_t i = 0; i < whole; ++i) {
                const std::uint8_t* record = first + i * user_record_size;
                // The fields of a record some way on are asked for now: the
                // loop does so little per record that it otherwise waits for
                // memory, a record at a time.
                if (i + scan_prefetch_distance < whole) {
                    const std::uint8_t* later = record + scan_prefetch_distance * user_record_size;
                    __builtin_prefetch(later + 108);
                    __builtin_prefetch(later + 208);
                }
                ++record_number;
                if (run_count == 0) {
                    run_first = record;
                    run_first_number = record_number;
                }
                if (++run_count == progress_run_length) show_run();
                const std::int32_t times = word_to_long(record + 108);
                const std::int64_t downloaded = mbf_to_long(record + 208);
                const std::int64_t uploaded = mbf_to_long(record + 216);
                const bool maybe = (times >= floor_callers) | (downloaded >= floor_downloaders) |
                                   (uploaded >= floor_uploaders) |
                                   ((uploaded == 0) & (downloaded >= floor_zero_uploaders));
                if (maybe) offer(record_number, times, downloaded, uploaded, record, record + 224);
            }
            seek_relative(users, static_cast<std::int32_t>(whole * user_record_size));
            continue;
        }
        ++record_number;
        if (run_count > 0) show_run();  // before the buffer moves
        read_field(users, user_name.data(), user_name.size());
        seek_relative(users, 83);
        read_field(users, times_on.data(), times_on.size());
        seek_relative(users, 98);
        read_field(users, bytes_downloaded.data(), bytes_downloaded.size());
        read_field(users, bytes_uploaded.data(), bytes_uploaded.size());
        if (leave_out.deleted) {
            // A trailing part that ends before it reads it as 0: not deleted.
            read_field(users, &delete_flag, 1);
            seek_relative(users, 175);
        } else {
            seek_relative(users, 176);
        }
        show_progress(console, std::string_view(reinterpret_cast<const char*>(user_name.data()), user_name.size()),
                      record_number);
        offer(record_number, word_to_long(times_on.data()), mbf_to_long(bytes_downloaded.data()),
              mbf_to_long(bytes_uploaded.data()), user_name.data(), &delete_flag);
    }
    if (run_count > 0) show_run();

    finish_rank_buffer(callers, rankings.callers, list_size);
    finish_rank_buffer(downloaders, rankings.downloaders, list_size);
    finish_rank_buffer(uploaders, rankings.uploaders, list_size);
    finish_rank_buffer(zero_uploaders, rankings.zero_uploaders, list_size);
}

}  // namespace zental
