#pragma once
// What the pass tests of a record before it offers it to the reports of
// one's own: most records enter no extra ranking, and for them the test in
// the pass is cheaper than the call (1,000,000 users, twenty reports).
#include <algorithm>
#include <array>
#include <bit>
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
// key is the value, a bottom's value ^ greatest. set_gate_bounds makes what
// the pass tests from them.
struct OfferGate {
    std::array<std::int64_t, ranked_value_count> top_below{};
    std::array<std::int64_t, ranked_value_count> bottom_below{};
    // A value v of kind k passes when v - low[k], as unsigned, is at least
    // width[k]: below low for some bottom ranking, past low + width - 1 for
    // some top one. One subtraction and one comparison a kind instead of two,
    // and the date compared as it is stored (the pass alone with twenty
    // reports, 1,000,000 users: 34.0 to 30.4 ms, medians of 11 in turn). The
    // date's in the order of last_on_order, not of its value. As made here
    // every value passes.
    std::array<std::uint64_t, ranked_value_count> low{};
    std::array<std::uint64_t, ranked_value_count> width{};
    // The ratio's bounds as the factors of ratio_wanted's products.
    bool ratio_top = false;
    bool ratio_bottom = false;
    std::uint64_t ratio_top_factor = 0;
    std::uint64_t ratio_bottom_factor = 0;
    // Fields read only when some ranking needs them: a field on a cache line
    // the four rankings do not read costs more than the rest of a record.
    bool by_last_on = false;
    bool by_files = false;
    bool by_ratio = false;
    bool always = false;  // every record is offered (rankings over a period)
};

namespace gate_detail {

// The six bytes of a date as one word, each byte in a lane of its own.
struct SixBytes {
    std::uint32_t first4;
    std::uint16_t last2;
};

inline SixBytes six_bytes(const std::uint8_t* bytes) {
    // Four bytes and two: six copied into a word of eight go through memory,
    // and the load of the word then waits for both stores.
    SixBytes six{};
    std::memcpy(&six.first4, bytes, 4);
    std::memcpy(&six.last2, bytes + 4, 2);
    return six;
}

// Whether all six bytes are digits, tested at once: a byte below '0' wraps
// round in x - '0', one above '9' reaches 0x80 in x + 0x46, and one of 0x80
// or more has its top bit already.
inline bool all_digits(const SixBytes& six) {
    const std::uint64_t x = six.first4 | (std::uint64_t{six.last2} << 32);
    constexpr std::uint64_t zeros = 0x303030303030ull;
    constexpr std::uint64_t tops = 0x808080808080ull;
    return ((x | (x - zeros) | (x + 0x464646464646ull)) & tops) == 0;
}

}  // namespace gate_detail

// The last call as CCYYMMDD, years 80-99 in the 1900s and 00-79 in the
// 2000s, 0 when the six stored bytes are not digits.
inline std::int64_t last_on_value(const std::uint8_t* yymmdd) {
    if (!gate_detail::all_digits(gate_detail::six_bytes(yymmdd))) return 0;
    std::int64_t value = 0;
    for (int i = 0; i < 6; ++i) value = value * 10 + (yymmdd[i] - '0');
    return (value >= 800000 ? 19000000 : 20000000) + value;
}

// The last call in an order of its own, for the pass to compare without
// converting: the six bytes as one number, the first byte highest, its
// years 80-99 put before 00-79; 0 when they are not all digits. Two dates
// compare as their last_on_value do.
inline std::int64_t last_on_order(const std::uint8_t* yymmdd) {
    const gate_detail::SixBytes six = gate_detail::six_bytes(yymmdd);
    std::uint64_t order;
    if constexpr (std::endian::native == std::endian::little) {
        order = (std::uint64_t{__builtin_bswap32(six.first4)} << 16) | __builtin_bswap16(six.last2);
    } else {
        order = (std::uint64_t{six.first4} << 16) | six.last2;
    }
    // The year's first digit at bits 40 to 47: '8' and '9' become '0' and
    // '1', '0' to '7' become '2' to '9'.
    constexpr std::uint64_t eight = std::uint64_t{'8'} << 40;
    order = order >= eight ? order - (std::uint64_t{8} << 40) : order + (std::uint64_t{2} << 40);
    return gate_detail::all_digits(six) ? static_cast<std::int64_t>(order) : 0;
}

// The greatest last_on_order of a date whose last_on_value is at most
// `value`: -1 where there is none, 0 where only dates that are not digits
// have one. Every value from 19800000 to 20799999 is a date's.
inline std::int64_t last_on_order_at_most(std::int64_t value) {
    if (value < 0) return -1;
    if (value < 19800000) return 0;
    std::int64_t yymmdd = std::min<std::int64_t>(value, 20799999);
    yymmdd -= yymmdd >= 20000000 ? 20000000 : 19000000;
    std::uint8_t digits[6];
    for (int i = 5; i >= 0; --i) {
        digits[i] = static_cast<std::uint8_t>('0' + yymmdd % 10);
        yymmdd /= 10;
    }
    return last_on_order(digits);
}

// Makes what the pass tests from top_below and bottom_below.
inline void set_gate_bounds(OfferGate& gate) {
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    for (std::size_t k = 0; k < ranked_value_count; ++k) {
        // A value above `top` may enter a top ranking, one below `low` a
        // bottom one (keys are 0 and up, so bottom_below is too).
        std::int64_t top = gate.top_below[k];
        std::int64_t low = most - gate.bottom_below[k];
        if (k == last_on_value_index) {
            top = last_on_order_at_most(top);
            low = last_on_order_at_most(low - 1) + 1;
        }
        gate.low[k] = static_cast<std::uint64_t>(low);
        gate.width[k] = low <= top ? static_cast<std::uint64_t>(top) - static_cast<std::uint64_t>(low) + 1 : 0;
    }
    const std::int64_t top = gate.top_below[ratio_value];
    const std::int64_t bottom = gate.bottom_below[ratio_value];
    gate.ratio_top = top < most;
    gate.ratio_bottom = bottom < most;
    gate.ratio_top_factor = gate.ratio_top ? 2 * static_cast<std::uint64_t>(top) + 1 : 0;
    gate.ratio_bottom_factor = gate.ratio_bottom ? 2 * static_cast<std::uint64_t>(most - bottom) - 1 : 0;
}

// Whether the ratio could give a key above the gate's bounds, by products
// alone: a division for every record would cost more than the whole pass.
// hundredths > h exactly when 200 x up >= (2h + 1) x down; the bottom's key
// (hundredths ^ most) > b exactly when hundredths < most - b, that is when
// 200 x up < (2(most - b) - 1) x down.
inline bool ratio_wanted(const OfferGate& gate, std::int64_t uploaded, std::int64_t downloaded) {
    __extension__ using Wide = unsigned __int128;
    const Wide up = static_cast<Wide>(static_cast<std::uint64_t>(uploaded)) * 200;
    const auto down = static_cast<std::uint64_t>(downloaded > 1 ? downloaded : 1);
    return (gate.ratio_top && up >= static_cast<Wide>(gate.ratio_top_factor) * down) ||
           (gate.ratio_bottom && up < static_cast<Wide>(gate.ratio_bottom_factor) * down);
}

// Whether a record's values could enter some ranking behind the gate. The
// ratio stands as 0 here: ratio_wanted decides for it.
inline bool gate_wants(const OfferGate& gate, const std::uint8_t* record, std::int32_t times_on,
                       std::int64_t downloaded, std::int64_t uploaded) {
    using namespace user_fields;
    // 0 or 1, combined with | rather than ||: no branch per kind.
    const auto wants = [&gate](int k, std::int64_t value) {
        return static_cast<int>(static_cast<std::uint64_t>(value) - gate.low[k] >= gate.width[k]);
    };
    // After an upload the zero-byte kind takes its own `low`, which passes
    // only where every value does.
    const std::int64_t zero_uploader = uploaded == 0 ? downloaded : static_cast<std::int64_t>(gate.low[zero_uploader_value]);
    int wanted = wants(uploaded_value, uploaded) | wants(downloaded_value, downloaded) |
                 wants(zero_uploader_value, zero_uploader) | wants(times_on_value, times_on);
    if (gate.by_files) {
        wanted |= wants(files_uploaded_value, word_to_long(record + upload_count.offset)) |
                  wants(files_downloaded_value, word_to_long(record + download_count.offset));
    }
    if (gate.by_last_on) wanted |= wants(last_on_value_index, last_on_order(record + last_on_date.offset));
    return wanted != 0 || (gate.by_ratio && ratio_wanted(gate, uploaded, downloaded));
}

}  // namespace zental
