// The scan's ranking structure (RankBuffer) against the plain insert_ranked,
// slot for slot, and both against the best entries sorted out of everything
// offered.
//
// Input: byte 0 picks list_size (mostly small, so the buffer sifts often),
// byte 1 how many entries the table holds before the buffer takes over, then
// the entries: one byte gives a small key (many ties, zero and negatives) or
// says that a wide key follows; the record number rises by one, or jumps.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "../rooms.h"
#include "fuzz_check.h"
#include "users/rankings.h"

using namespace zental;

namespace {

struct Offer {
    std::int64_t key;
    std::int32_t record_number;
};

std::vector<Offer> decode(const std::uint8_t* data, std::size_t size) {
    std::vector<Offer> offers;
    std::int32_t record_number = 0;
    for (std::size_t i = 0; i < size;) {
        const std::uint8_t b = data[i++];
        record_number += (b & 0x40) ? 1 + (b & 0x3F) * 97 : 1;  // records passed over in between
        std::int64_t key = static_cast<std::int64_t>(b & 0x3F) - 8;
        if ((b & 0x80) && i + 8 <= size) {
            std::memcpy(&key, data + i, 8);
            i += 8;
        }
        offers.push_back(Offer{key, record_number});
    }
    return offers;
}

void check_ranking(const RankingTable& table, int list_size) {
    bool empty_seen = false;
    for (int i = 0; i <= list_size; ++i) {
        const auto s = static_cast<std::size_t>(i);
        if (table.keys[s] == 0) {
            FUZZ_CHECK(table.record_numbers[s] == 0);
            empty_seen = true;
            continue;
        }
        FUZZ_CHECK(!empty_seen);  // empty slots only after the occupied ones
        FUZZ_CHECK(table.keys[s] >= 1);
        FUZZ_CHECK(table.record_numbers[s] >= 2);
        if (i > 0) {
            FUZZ_CHECK(table.keys[s - 1] >= table.keys[s]);
            if (table.keys[s - 1] == table.keys[s]) FUZZ_CHECK(table.record_numbers[s - 1] < table.record_numbers[s]);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int list_size = data[0] < 240 ? data[0] % 12 : max_list_size - (data[0] - 240) * 61;
    const std::vector<Offer> offers = decode(data + 2, size - 2);
    const std::size_t before = std::min<std::size_t>(data[1] % 32, offers.size());

    auto plain = std::make_unique<RankingTable>();
    for (std::size_t i = 0; i < before; ++i) {
        testing::insert_ranked(*plain, offers[i].key, offers[i].record_number, list_size);
    }
    auto buffered = std::make_unique<RankingTable>(*plain);
    auto buffer = std::make_unique<RankBuffer>();
    start_rank_buffer(*buffer, *buffered, list_size);
    for (std::size_t i = before; i < offers.size(); ++i) {
        testing::insert_ranked(*plain, offers[i].key, offers[i].record_number, list_size);
        testing::offer_to_rank_buffer(*buffer, offers[i].key, offers[i].record_number);
    }
    finish_rank_buffer(*buffer, *buffered, list_size);

    check_ranking(*plain, list_size);
    // The ranking itself slot for slot; the buffer leaves the two slots
    // below it empty, where insert_ranked moves entries through.
    for (std::size_t s = 0; s < static_cast<std::size_t>(list_size); ++s) {
        FUZZ_CHECK(buffered->keys[s] == plain->keys[s]);
        FUZZ_CHECK(buffered->record_numbers[s] == plain->record_numbers[s]);
    }
    for (std::size_t s = static_cast<std::size_t>(list_size); s <= static_cast<std::size_t>(list_size) + 1; ++s) {
        FUZZ_CHECK(buffered->keys[s] == 0 && buffered->record_numbers[s] == 0);
    }

    // The ranking and its next entry are the best list_size + 1 of all
    // entries that may rank: higher key first, ties in file order.
    std::vector<Offer> best;
    for (const Offer& o : offers) {
        if (o.key >= 1 && o.record_number != 1) best.push_back(o);
    }
    std::stable_sort(best.begin(), best.end(), [](const Offer& a, const Offer& b) { return a.key > b.key; });
    for (std::size_t s = 0; s <= static_cast<std::size_t>(list_size); ++s) {
        const Offer expected = s < best.size() ? best[s] : Offer{0, 0};
        FUZZ_CHECK(plain->keys[s] == expected.key);
        FUZZ_CHECK(plain->record_numbers[s] == expected.record_number);
    }
    return 0;
}
