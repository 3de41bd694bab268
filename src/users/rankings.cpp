#include "users/rankings.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string_view>

#include "console/status_screen.h"

namespace zental {

namespace {

// list_size arrives in range from the settings; this only keeps a stray
// value from writing past the tables.
int slots_for(int list_size) { return std::clamp(list_size, 0, max_list_size); }

// Higher key first; among equal keys the earlier record.
bool ranks_above(const RankEntry& a, const RankEntry& b) {
    return (a.key > b.key) | ((a.key == b.key) & (a.record_number < b.record_number));
}

void clear_table(RankingTable& table, int list_size) {
    for (int i = 0; i <= slots_for(list_size) + 2; ++i) {
        table.keys[static_cast<std::size_t>(i)] = 0;
        table.record_numbers[static_cast<std::size_t>(i)] = 0;
    }
}

// The heap's top (index 0) is its worst entry: every parent ranks below
// both of its children.
void sift_down(RankHeap& heap, int index) {
    auto* entries = heap.entries.data();
    const RankEntry moving = entries[index];
    for (;;) {
        int child = 2 * index + 1;
        if (child >= heap.size) break;
        // The worse child, picked without a branch: with rising keys which
        // one it is cannot be predicted.
        if (child + 1 < heap.size) child += static_cast<int>(ranks_above(entries[child], entries[child + 1]));
        if (!ranks_above(moving, entries[child])) break;
        entries[index] = entries[child];
        index = child;
    }
    entries[index] = moving;
}

void sift_up(RankHeap& heap, int index) {
    auto* entries = heap.entries.data();
    const RankEntry moving = entries[index];
    while (index > 0) {
        const int parent = (index - 1) / 2;
        if (!ranks_above(entries[parent], moving)) break;
        entries[index] = entries[parent];
        index = parent;
    }
    entries[index] = moving;
}

}  // namespace

void clear_rankings(Console& console, Rankings& rankings, int list_size) {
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

void start_rank_heap(RankHeap& heap, const RankingTable& table, int list_size) {
    const int slots = slots_for(list_size);
    heap.capacity = slots + 1;
    heap.size = 0;
    for (int i = 0; i <= slots; ++i) {
        const auto slot = static_cast<std::size_t>(i);
        if (table.keys[slot] < 1) break;
        heap.entries[slot] = RankEntry{table.keys[slot], table.record_numbers[slot]};
        ++heap.size;
    }
    // Best first read backwards is worst first: already a heap.
    std::reverse(heap.entries.begin(), heap.entries.begin() + heap.size);
    const auto below = static_cast<std::size_t>(slots + 1);
    heap.pushed_out = RankEntry{table.keys[below], table.record_numbers[below]};
}

void offer_to_rank_heap(RankHeap& heap, std::int64_t key, std::int32_t record_number) {
    if (record_number == 1 || key < 1) return;
    const RankEntry entry{key, record_number};
    if (heap.size < heap.capacity) {
        heap.entries[static_cast<std::size_t>(heap.size)] = entry;
        ++heap.size;
        sift_up(heap, heap.size - 1);
        return;
    }
    if (!ranks_above(entry, heap.entries[0])) return;
    heap.pushed_out = heap.entries[0];
    heap.entries[0] = entry;
    sift_down(heap, 0);
}

void finish_rank_heap(const RankHeap& heap, RankingTable& table, int list_size) {
    const int slots = slots_for(list_size);
    std::array<RankEntry, ranking_capacity> ordered;
    std::copy(heap.entries.begin(), heap.entries.begin() + heap.size, ordered.begin());
    std::sort(ordered.begin(), ordered.begin() + heap.size, ranks_above);
    for (int i = 0; i <= slots; ++i) {
        const auto slot = static_cast<std::size_t>(i);
        const RankEntry entry = i < heap.size ? ordered[slot] : RankEntry{};
        table.keys[slot] = entry.key;
        table.record_numbers[slot] = entry.record_number;
    }
    const auto below = static_cast<std::size_t>(slots + 1);
    table.keys[below] = heap.pushed_out.key;
    table.record_numbers[below] = heap.pushed_out.record_number;
}

void scan_users(Console& console, UsersFile& users, Rankings& rankings, int list_size) {
    show_status(console, "Reading and Sorting USERS file.");

    // Allocated once, before the first record.
    auto heaps = std::make_unique<std::array<RankHeap, 4>>();
    RankHeap& callers = (*heaps)[0];
    RankHeap& downloaders = (*heaps)[1];
    RankHeap& uploaders = (*heaps)[2];
    RankHeap& zero_uploaders = (*heaps)[3];
    start_rank_heap(callers, rankings.callers, list_size);
    start_rank_heap(downloaders, rankings.downloaders, list_size);
    start_rank_heap(uploaders, rankings.uploaders, list_size);
    start_rank_heap(zero_uploaders, rankings.zero_uploaders, list_size);

    // Field storage for records that are not whole in the buffer (the last,
    // short one; one that straddles a refill after a jump).
    std::array<std::uint8_t, 25> user_name{};
    std::array<std::uint8_t, 2> times_on{};
    std::array<std::uint8_t, 8> bytes_downloaded{};
    std::array<std::uint8_t, 8> bytes_uploaded{};
    // The fields read lie within the first 224 bytes of a record.
    constexpr std::size_t fields_end = 224;
    std::int32_t record_number = 0;
    // A record past the last number that fits cannot be ranked or found
    // again, so the pass stops there (a file of some 860 GB).
    while (!at_end(users) && record_number < std::numeric_limits<std::int32_t>::max()) {
        ++record_number;
        const std::uint8_t* name = nullptr;
        const std::uint8_t* calls = nullptr;
        const std::uint8_t* down = nullptr;
        const std::uint8_t* up = nullptr;
        if (const std::uint8_t* record = buffered_bytes(users, fields_end)) {
            name = record;
            calls = record + 108;
            down = record + 208;
            up = record + 216;
            seek_relative(users, user_record_size);
        } else {
            read_field(users, user_name.data(), user_name.size());
            seek_relative(users, 83);
            read_field(users, times_on.data(), times_on.size());
            seek_relative(users, 98);
            read_field(users, bytes_downloaded.data(), bytes_downloaded.size());
            read_field(users, bytes_uploaded.data(), bytes_uploaded.size());
            seek_relative(users, 176);
            name = user_name.data();
            calls = times_on.data();
            down = bytes_downloaded.data();
            up = bytes_uploaded.data();
        }
        show_progress(console, std::string_view(reinterpret_cast<const char*>(name), user_name.size()), record_number);
        offer_to_rank_heap(callers, word_to_long(calls), record_number);
        const std::int64_t downloaded = mbf_to_long(down);
        offer_to_rank_heap(downloaders, downloaded, record_number);
        const std::int64_t uploaded = mbf_to_long(up);
        offer_to_rank_heap(uploaders, uploaded, record_number);
        if (uploaded == 0) offer_to_rank_heap(zero_uploaders, downloaded, record_number);
    }

    finish_rank_heap(callers, rankings.callers, list_size);
    finish_rank_heap(downloaders, rankings.downloaders, list_size);
    finish_rank_heap(uploaders, rankings.uploaders, list_size);
    finish_rank_heap(zero_uploaders, rankings.zero_uploaders, list_size);
}

}  // namespace zental
