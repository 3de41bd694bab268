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

#include "history/name_bytes.h"
#include "platform/mapped_file.h"
#include "platform/memory.h"
#include "users/ascii.h"

namespace zental {

namespace {

// list_size arrives in range from the settings; this only keeps a stray
// value from writing past the tables.
int slots_for(int list_size) { return std::clamp(list_size, 0, max_list_size); }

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

}  // namespace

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
    // (Whole runs on 10,000 users, one processor: 3.0 ms median, 3.1 with std::sort.)
    if (buffer.size > 0) sort_best_first(buffer.entries.data(), buffer.entries.data() + buffer.size, buffer.size);
    for (int i = 0; i < slots + 2; ++i) {
        const auto slot = static_cast<std::size_t>(i);
        const RankEntry entry = i < buffer.size ? buffer.entries[slot] : RankEntry{};
        table.keys[slot] = entry.key;
        table.record_numbers[slot] = entry.record_number;
    }
}

void clear_rankings(Rankings& rankings, int list_size, const Progress& progress) {
    show_status(progress, "Initializing program workspace.");
    clear_table(rankings.uploaders, list_size);
    clear_table(rankings.downloaders, list_size);
    clear_table(rankings.zero_uploaders, list_size);
    clear_table(rankings.callers, list_size);
}

std::vector<RankEntry> ranked_entries(const RankingTable& table, int list_size) {
    std::vector<RankEntry> entries;
    for (int i = 0; i < slots_for(list_size); ++i) {
        const auto slot = static_cast<std::size_t>(i);
        if (table.keys[slot] < 1) break;
        entries.push_back(RankEntry{table.keys[slot], table.record_numbers[slot]});
    }
    return entries;
}

// Records shown on the screen at a time, at most: a run ends anyway where the
// buffered data does. Small enough that the screen keeps up with the pass.
constexpr std::size_t progress_run_length = 256;

// Records ahead whose fields the scan asks for (8 measured best against 0,
// 16 and 32 on 1,000,000 users).
constexpr std::size_t scan_prefetch_distance = 8;

namespace {

// The smallest key would_enter could let in: every key below it stays out.
inline std::int64_t entry_floor(const RankBuffer& buffer) {
    if (buffer.keep == 0) return std::numeric_limits<std::int64_t>::max();
    return buffer.has_threshold ? buffer.threshold.key : 1;
}

}  // namespace

NameMatcher make_name_matcher(const std::vector<std::string>& names) {
    NameMatcher matcher;
    for (const std::string& name : names) {
        if (name.size() > 25) continue;  // longer than any record's name
        matcher.length_listed[name.size()] = true;
        std::string upper = name;
        for (char& c : upper) c = upper_ascii(c);
        matcher.upper.push_back(std::move(upper));
    }
    return matcher;
}

bool name_matches(const NameMatcher& matcher, const std::uint8_t* user_name) {
    const std::size_t length = history::trimmed_name_length(user_name);
    if (!matcher.length_listed[length]) return false;
    for (const std::string& name : matcher.upper) {
        if (name.size() != length) continue;
        std::size_t i = 0;
        while (i < length && upper_ascii(static_cast<char>(user_name[i])) == name[i]) ++i;
        if (i == length) return true;
    }
    return false;
}


namespace {

// The four rankings while the pass runs, and the smallest key that could
// still enter each: a record whose keys all stay below is passed over after
// a few comparisons, without a branch per ranking.
struct ScanRankings {
    RankBuffer* buffers;  // callers, downloaders, uploaders, zero uploaders
    std::int64_t floor_callers = 0;
    std::int64_t floor_downloaders = 0;
    std::int64_t floor_uploaders = 0;
    std::int64_t floor_zero_uploaders = 0;
};

// Made afresh whenever a sifting moves a threshold.
void set_floors(ScanRankings& rankings) {
    rankings.floor_callers = entry_floor(rankings.buffers[0]);
    rankings.floor_downloaders = entry_floor(rankings.buffers[1]);
    rankings.floor_uploaders = entry_floor(rankings.buffers[2]);
    rankings.floor_zero_uploaders = entry_floor(rankings.buffers[3]);
}

// Who is offered to no ranking, made ready for a test per record.
struct LeftOut {
    bool deleted = false;
    NameMatcher names;
    bool by_name = false;
};

// Records read in place are told a run at a time: their names stay where
// they are until the next refill, and the screen reads only those it needs.
struct ProgressRun {
    const Progress& progress;
    const std::uint8_t* first = nullptr;
    std::size_t count = 0;
    std::int32_t first_number = 0;
};

void tell_run(ProgressRun& run) {
    if (run.count == 0) return;
    show_records(run.progress, run.first, user_record_size, run.count, run.first_number);
    run.count = 0;
}

struct Scan {
    ScanRankings rankings;
    LeftOut left_out;
    ProgressRun run;
    RecordOffer extra;
    CounterCopy copy;
    std::int32_t record_number = 0;
};

// Copies record `number`'s counters, where the copy holds it, and tells the
// records copied a run at a time. `file_counts`: the record's bytes from
// the upload count on (read only where the copy takes them).
inline void copy_counters(const CounterCopy& copy, std::int32_t number, std::int32_t times, std::int64_t downloaded,
                          std::int64_t uploaded, const std::uint8_t* file_counts) {
    using namespace user_fields;
    const auto at = static_cast<std::uint32_t>(number - 1);
    if (at >= copy.records) return;
    copy.times_on[at] = static_cast<std::uint16_t>(times);
    if (copy.bytes_downloaded != nullptr) copy.bytes_downloaded[at] = downloaded;
    if (copy.bytes_uploaded != nullptr) copy.bytes_uploaded[at] = uploaded;
    if (copy.files_uploaded != nullptr) {
        static_assert(download_count.offset == field_end(upload_count));
        copy.files_uploaded[at] = static_cast<std::uint16_t>(word_to_long(file_counts));
        copy.files_downloaded[at] = static_cast<std::uint16_t>(word_to_long(file_counts + upload_count.size));
    }
    if (number % progress_run_length == 0) copy.through->store(at + 1, std::memory_order_release);
}

// Offers one record's keys to the rankings it would enter; true when that
// moved a threshold.
inline bool offer(Scan& scan, std::int32_t number, std::int32_t times, std::int64_t downloaded,
                  std::int64_t uploaded, const std::uint8_t* name, const std::uint8_t* flag) {
    RankBuffer* const b = scan.rankings.buffers;
    const bool to_callers = would_enter(b[0], times, number);
    const bool to_downloaders = would_enter(b[1], downloaded, number);
    const bool to_uploaders = would_enter(b[2], uploaded, number);
    const bool to_zero_uploaders = uploaded == 0 && would_enter(b[3], downloaded, number);
    // Most records enter no ranking: only those that would are looked at
    // further, so the flag and the name cost nothing for the others.
    if (!(to_callers | to_downloaders | to_uploaders | to_zero_uploaders)) return false;
    // A deleted user is offered to no ranking, as if every key were 0.
    if (scan.left_out.deleted && *flag == 'Y') return false;
    if (scan.left_out.by_name && name_matches(scan.left_out.names, name)) return false;
    bool sifted = false;
    if (to_callers) sifted |= push_entry(b[0], times, number);
    if (to_downloaders) sifted |= push_entry(b[1], downloaded, number);
    if (to_uploaders) sifted |= push_entry(b[2], uploaded, number);
    if (to_zero_uploaders) sifted |= push_entry(b[3], downloaded, number);
    if (sifted) set_floors(scan.rankings);
    return sifted;
}

// Whether the extra hook takes this record.
inline bool extra_wants(const RecordOffer& extra, const std::uint8_t* record, std::int32_t times,
                        std::int64_t downloaded, std::int64_t uploaded) {
    return extra.gate == nullptr || gate_wants(*extra.gate, record, times, downloaded, uploaded);
}

// For the four values the pass reads of every record, the range of each
// that neither the four rankings nor the gate let in: with reports of one's
// own, one test a value decides for both.
struct SharedRanges {
    std::array<std::uint64_t, 4> low{};
    std::array<std::uint64_t, 4> width{};  // 0: every value passes
};

static_assert(uploaded_value < 4 && downloaded_value < 4 && zero_uploader_value < 4 && times_on_value < 4);

SharedRanges shared_ranges(const ScanRankings& four, const RecordOffer& extra) {
    SharedRanges shared;
    if (extra.gate == nullptr) return shared;
    std::array<std::int64_t, 4> floors{};
    floors[uploaded_value] = four.floor_uploaders;
    floors[downloaded_value] = four.floor_downloaders;
    floors[zero_uploader_value] = four.floor_zero_uploaders;
    floors[times_on_value] = four.floor_callers;
    for (std::size_t k = 0; k < 4; ++k) {
        // What the gate keeps out below the least value the four's ranking
        // of that kind may take (a floor is 1 or more).
        const std::uint64_t low = extra.gate->low[k];
        const auto floor = static_cast<std::uint64_t>(floors[k]);
        shared.low[k] = low;
        shared.width[k] = std::min(extra.gate->width[k], floor > low ? floor - low : 0);
    }
    return shared;
}

inline int outside(const SharedRanges& shared, int k, std::int64_t value) {
    const auto at = static_cast<std::size_t>(k);
    return static_cast<int>(static_cast<std::uint64_t>(value) - shared.low[at] >= shared.width[at]);
}

// No hook: the four alone.
constexpr unsigned four_alone = gate_field_sets;

// The records of `count` whole ones at `first`, read in place. The pass of
// the four alone apart, so that it keeps its registers, and one with a hook
// for each set of the gate's fields, so that it tests none of its flags a
// record (twenty reports, 1,000,000 users, the pass alone: 172.3 to 164.3
// million instructions, 31.9 to 30.8 ms, medians of 9 in turn). Not
// inlined: the loops then keep the code they have alone (the four's 82.9
// million instructions inlined, 79.6 not).
template <unsigned fields>
__attribute__((noinline)) void scan_in_place(Scan& scan, const std::uint8_t* first, std::size_t count) {
    constexpr bool with_extra = fields != four_alone;
    using namespace user_fields;
    ScanRankings floors = scan.rankings;
    // Held here: the copies' stores cannot then be taken to change it.
    const CounterCopy copy = scan.copy;
    [[maybe_unused]] SharedRanges shared;
    if constexpr (with_extra) shared = shared_ranges(floors, scan.extra);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* record = first + i * user_record_size;
        // The fields of a record some way on are asked for now: the loop
        // does so little per record that it otherwise waits for memory, a
        // record at a time (1,000,000 users: 24 ms fastest run, 29 without).
        if (i + scan_prefetch_distance < count) {
            const std::uint8_t* later = record + scan_prefetch_distance * user_record_size;
            __builtin_prefetch(later + bytes_downloaded.offset);
            // The reports of one's own may read the date before times_on and
            // the file counts after it, fewer bytes apart than a line: one
            // of their lines is times_on's, which is not asked for once
            // more (an unused one stands as times_on's, so no test a record).
            // Twenty reports, 1,000,000 users, the pass alone: 33.1 ms with
            // it asked for again, 31.4 without (medians of 9 in turn).
            if constexpr (with_extra) {
                __builtin_prefetch(later + scan.extra.ahead[0]);
                __builtin_prefetch(later + scan.extra.ahead[1]);
            } else {
                __builtin_prefetch(later + times_on.offset);
            }
        }
        const std::int32_t number = ++scan.record_number;
        if (scan.run.count == 0) {
            scan.run.first = record;
            scan.run.first_number = number;
        }
        if (++scan.run.count == progress_run_length) tell_run(scan.run);
        const std::int32_t times = word_to_long(record + times_on.offset);
        const std::int64_t downloaded = mbf_to_long(record + bytes_downloaded.offset);
        const std::int64_t uploaded = mbf_to_long(record + bytes_uploaded.offset);
        copy_counters(copy, number, times, downloaded, uploaded, record + upload_count.offset);
        const auto offer_to_four = [&] {
            const bool maybe = (times >= floors.floor_callers) | (downloaded >= floors.floor_downloaders) |
                               (uploaded >= floors.floor_uploaders) |
                               ((uploaded == 0) & (downloaded >= floors.floor_zero_uploaders));
            if (maybe && offer(scan, number, times, downloaded, uploaded, record, record + delete_flag.offset)) {
                floors = scan.rankings;
            }
        };
        if constexpr (!with_extra) {
            offer_to_four();
        } else {
            // The four's test and the gate's in one for the values both read,
            // then the gate's own fields (the pass alone with twenty reports,
            // 1,000,000 users: 208.8 to 199.0 million instructions).
            const std::int64_t zero_uploader =
                uploaded == 0 ? downloaded : static_cast<std::int64_t>(shared.low[zero_uploader_value]);
            const int either = outside(shared, uploaded_value, uploaded) | outside(shared, downloaded_value, downloaded) |
                               outside(shared, zero_uploader_value, zero_uploader) |
                               outside(shared, times_on_value, times);
            if (either != 0) {
                offer_to_four();
                if (extra_wants(scan.extra, record, times, downloaded, uploaded))
                    scan.extra.offer(scan.extra.context, number, record, times, downloaded, uploaded);
                shared = shared_ranges(floors, scan.extra);
            } else if (gate_wants_fields<fields>(*scan.extra.gate, record, downloaded, uploaded)) {
                scan.extra.offer(scan.extra.context, number, record, times, downloaded, uploaded);
                shared = shared_ranges(floors, scan.extra);
            }
        }
    }
}

void scan_whole_records(Scan& scan, const std::uint8_t* first, std::size_t count) {
    if (scan.extra.offer == nullptr) return scan_in_place<four_alone>(scan, first, count);
    // Without a gate every record takes the slow way, which tests no fields.
    with_gate_fields(scan.extra.gate == nullptr ? 0 : gate_fields(*scan.extra.gate),
                     [&](auto fields) { scan_in_place<fields()>(scan, first, count); });
}

// Seeks from the end of field `from` to the start of field `to`.
void seek_between(UsersFile& users, const UserField& from, const UserField& to) {
    if (to.offset != field_end(from)) seek_relative(users, to.offset - field_end(from));
}

// One record that is not whole in the buffer (the last, short one; one that
// straddles a refill after a jump), field by field.
void scan_by_fields(Scan& scan, UsersFile& users) {
    using namespace user_fields;
    if (scan.extra.offer != nullptr) {
        // The extra rankings read more of the record: take its first bytes whole.
        std::array<std::uint8_t, user_record_size> record{};
        const std::int32_t number = ++scan.record_number;
        tell_run(scan.run);  // before the buffer moves
        read_field(users, record.data(), scan.extra.fields_end);
        seek_relative(users, user_record_size - static_cast<std::int32_t>(scan.extra.fields_end));
        show_record(scan.run.progress, std::string_view(reinterpret_cast<const char*>(record.data()), user_name.size),
                    number);
        const std::uint8_t* r = record.data();
        const ScannedRecord scanned{number, r, word_to_long(r + times_on.offset),
                                    mbf_to_long(r + bytes_downloaded.offset), mbf_to_long(r + bytes_uploaded.offset)};
        copy_counters(scan.copy, number, scanned.times_on, scanned.bytes_downloaded, scanned.bytes_uploaded,
                      r + upload_count.offset);
        offer(scan, number, scanned.times_on, scanned.bytes_downloaded, scanned.bytes_uploaded, r + user_name.offset,
              r + delete_flag.offset);
        if (extra_wants(scan.extra, r, scanned.times_on, scanned.bytes_downloaded, scanned.bytes_uploaded))
            scan.extra.offer(scan.extra.context, number, r, scanned.times_on, scanned.bytes_downloaded,
                             scanned.bytes_uploaded);
        return;
    }
    std::array<std::uint8_t, user_name.size> name{};
    std::array<std::uint8_t, times_on.size> times{};
    std::array<std::uint8_t, bytes_downloaded.size> downloaded{};
    std::array<std::uint8_t, bytes_uploaded.size> uploaded{};
    std::uint8_t flag = 0;
    const std::int32_t number = ++scan.record_number;
    tell_run(scan.run);  // before the buffer moves
    read_field(users, name.data(), name.size());
    seek_between(users, user_name, times_on);
    read_field(users, times.data(), times.size());
    // The file counts lie between, read where the copy takes them.
    std::array<std::uint8_t, upload_count.size + download_count.size> file_counts{};
    if (scan.copy.files_uploaded != nullptr) {
        seek_between(users, times_on, upload_count);
        read_field(users, file_counts.data(), file_counts.size());
        seek_between(users, download_count, bytes_downloaded);
    } else {
        seek_between(users, times_on, bytes_downloaded);
    }
    read_field(users, downloaded.data(), downloaded.size());
    seek_between(users, bytes_downloaded, bytes_uploaded);
    read_field(users, uploaded.data(), uploaded.size());
    const UserField* last = &bytes_uploaded;
    if (scan.left_out.deleted) {
        // A trailing part that ends before it reads it as 0: not deleted.
        seek_between(users, bytes_uploaded, delete_flag);
        read_field(users, &flag, 1);
        last = &delete_flag;
    }
    seek_relative(users, user_record_size - field_end(*last));
    show_record(scan.run.progress, std::string_view(reinterpret_cast<const char*>(name.data()), name.size()), number);
    copy_counters(scan.copy, number, word_to_long(times.data()), mbf_to_long(downloaded.data()),
                  mbf_to_long(uploaded.data()), file_counts.data());
    offer(scan, number, word_to_long(times.data()), mbf_to_long(downloaded.data()), mbf_to_long(uploaded.data()),
          name.data(), &flag);
}

}  // namespace

void release(ScanHandOver& hand_over) {
    platform::unmap_file_view(hand_over.window);
    platform::give_back_memory_block(hand_over.memory);
}

ScanHandOver scan_users(UsersFile& users, Rankings& rankings, int list_size, const LeaveOut& leave_out,
                        const Progress& progress, const RecordOffer& extra, const CounterCopy& copy) {
    show_status(progress, "Reading and Sorting USERS file.");

    // Made once, before the first record, and not cleared: a buffer's pages
    // are touched only as entries come in. The block goes on to the bulletin.
    ScanHandOver hand_over;
    hand_over.memory = platform::take_memory_block(4 * sizeof(RankBuffer));
    RankBuffer* const buffers = reinterpret_cast<RankBuffer*>(hand_over.memory.data);
    std::uninitialized_default_construct_n(buffers, 4);
    RankingTable* const tables[] = {&rankings.callers, &rankings.downloaders, &rankings.uploaders,
                                    &rankings.zero_uploaders};
    for (int k = 0; k < 4; ++k) start_rank_buffer(buffers[k], *tables[k], list_size);

    Scan scan{{buffers}, {leave_out.deleted, make_name_matcher(leave_out.names), false}, {progress}, extra, copy};
    scan.extra.fields_end = std::min<std::size_t>(extra.fields_end, user_record_size);
    for (int& offset : scan.extra.ahead) {
        if (offset < 0) offset = user_fields::times_on.offset;
    }
    scan.left_out.by_name = !scan.left_out.names.upper.empty();
    set_floors(scan.rankings);
    // The fields read lie within the first user_fields_end bytes of a
    // record, and the delete flag after them when it counts.
    const std::size_t fields_end = std::max(
        leave_out.deleted ? static_cast<std::size_t>(field_end(user_fields::delete_flag)) : user_fields_end,
        scan.extra.offer != nullptr ? scan.extra.fields_end : 0);
    // A record past the last number that fits cannot be ranked or found
    // again, so the pass stops there (a file of some 860 GB).
    constexpr std::int32_t last_number = std::numeric_limits<std::int32_t>::max();
    while (!at_end(users) && scan.record_number < last_number) {
        if (const std::uint8_t* first = buffered_bytes(users, fields_end)) {
            // Every record whole in the buffer, read in place.
            const std::int64_t buffered = users.buffer_start + users.buffer_length - users.position;
            const auto whole = static_cast<std::size_t>(
                std::min<std::int64_t>((buffered - static_cast<std::int64_t>(fields_end)) / user_record_size + 1,
                                       last_number - scan.record_number));
            scan_whole_records(scan, first, whole);
            seek_relative(users, static_cast<std::int32_t>(whole * user_record_size));
        } else {
            scan_by_fields(scan, users);
        }
    }
    tell_run(scan.run);
    if (copy.records > 0)
        copy.through->store(std::min(static_cast<std::uint32_t>(scan.record_number), copy.records),
                            std::memory_order_release);

    for (int k = 0; k < 4; ++k) finish_rank_buffer(buffers[k], *tables[k], list_size);
    hand_over.window = take_window(users);
    return hand_over;
}

}  // namespace zental
