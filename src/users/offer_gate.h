#pragma once
// What the pass tests of a record before it offers it to the reports of
// one's own: most records enter no extra ranking, and for them the test in
// the pass is cheaper than the call (1,000,000 users, twenty reports).
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

#include "users/user_fields.h"
#include "users/users_file.h"

namespace zental {

// The values a record is ranked by, one per kind (zero_byte_uploaders and
// bytes_downloaded apart).
enum ValueIndex : int {
    uploaded_value,
    downloaded_value,
    zero_uploader_value,  // bytes downloaded, or -1 (which no key lets in) after an upload
    times_on_value,
    files_uploaded_value,
    files_downloaded_value,
    last_on_value_index,
    ratio_value,
    value_count,
};

inline constexpr std::size_t ranked_value_count = value_count;

// For each kind and order the lowest bound of its rankings: a key must be
// above it to enter (the greatest key where no ranking is). A top ranking's
// key is the value, a bottom's value ^ greatest.
struct OfferGate {
    std::array<std::int64_t, ranked_value_count> top_below{};
    std::array<std::int64_t, ranked_value_count> bottom_below{};
    // Fields read only when some ranking needs them: a field on a cache line
    // the four rankings do not read costs more than the rest of a record.
    bool by_last_on = false;
    bool by_files = false;
    bool by_ratio = false;
    bool always = false;  // every record is offered (rankings over a period)
};

// The last call as CCYYMMDD, years 80-99 in the 1900s and 00-79 in the
// 2000s, 0 when the six stored bytes are not digits.
inline std::int64_t last_on_value(const std::uint8_t* yymmdd) {
    // The six bytes all digits, tested at once: a byte below '0' wraps
    // round in x - '0', one above '9' reaches 0x80 in x + 0x46, and one of
    // 0x80 or more has its top bit already.
    std::uint64_t x = 0;
    std::memcpy(&x, yymmdd, 6);
    constexpr std::uint64_t zeros = 0x303030303030ull;
    constexpr std::uint64_t tops = 0x808080808080ull;
    if (((x | (x - zeros) | (x + 0x464646464646ull)) & tops) != 0) return 0;
    std::int64_t value = 0;
    for (int i = 0; i < 6; ++i) value = value * 10 + (yymmdd[i] - '0');
    return (value >= 800000 ? 19000000 : 20000000) + value;
}

// Whether the ratio could give a key above the gate's bounds, by products
// alone: a division for every record would cost more than the whole pass.
// hundredths > h exactly when 200 x up >= (2h + 1) x down; the bottom's key
// (hundredths ^ most) > b exactly when hundredths < most - b, that is when
// 200 x up < (2(most - b) - 1) x down.
inline bool ratio_wanted(const OfferGate& gate, std::int64_t uploaded, std::int64_t downloaded) {
    __extension__ using Wide = unsigned __int128;
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    const Wide up = static_cast<Wide>(uploaded) * 200;
    const Wide down = static_cast<Wide>(downloaded > 1 ? downloaded : 1);
    const std::int64_t top = gate.top_below[ratio_value];
    const std::int64_t bottom = gate.bottom_below[ratio_value];
    return (top < most && up >= (2 * static_cast<Wide>(top) + 1) * down) ||
           (bottom < most && up < (2 * static_cast<Wide>(most - bottom) - 1) * down);
}

// Whether a record's values could enter some ranking behind the gate. The
// ratio stands as 0 here: ratio_wanted decides for it.
inline bool gate_wants(const OfferGate& gate, const std::uint8_t* record, std::int32_t times_on,
                       std::int64_t downloaded, std::int64_t uploaded) {
    using namespace user_fields;
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    // 0 or 1, combined with | rather than ||: no branch per kind.
    const auto wants = [&gate](int k, std::int64_t value) {
        return static_cast<int>(value > gate.top_below[k]) | static_cast<int>((value ^ most) > gate.bottom_below[k]);
    };
    int wanted = wants(uploaded_value, uploaded) | wants(downloaded_value, downloaded) |
                 wants(zero_uploader_value, uploaded == 0 ? downloaded : -1) | wants(times_on_value, times_on);
    if (gate.by_files) {
        wanted |= wants(files_uploaded_value, word_to_long(record + upload_count.offset)) |
                  wants(files_downloaded_value, word_to_long(record + download_count.offset));
    }
    if (gate.by_last_on) wanted |= wants(last_on_value_index, last_on_value(record + last_on_date.offset));
    return wanted != 0 || (gate.by_ratio && ratio_wanted(gate, uploaded, downloaded));
}

}  // namespace zental
