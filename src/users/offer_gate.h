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
#include <type_traits>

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
    // The ratio's bounds as factors of the bytes downloaded (ratio_wanted).
    double ratio_top_factor = 0;
    double ratio_bottom_factor = 0;
    // Fields read only when some ranking needs them: a field on a cache line
    // the four rankings do not read costs more than the rest of a record.
    bool by_last_on = false;
    bool by_files = false;
    bool by_ratio = false;
};

namespace gate_detail {

// Whether the six bytes in the low 48 bits of `x` are all digits, tested at
// once: a byte below '0' wraps round in x - '0', one above '9' reaches 0x80
// in x + 0x46, and one of 0x80 or more has its top bit already. Carries run
// upwards only, so the bits above the six do not count.
inline bool all_digits(std::uint64_t x) {
    constexpr std::uint64_t zeros = 0x303030303030ull;
    constexpr std::uint64_t tops = 0x808080808080ull;
    return ((x | (x - zeros) | (x + 0x464646464646ull)) & tops) == 0;
}

// The order of the date whose six bytes are the low 48 bits of `word`, the
// first byte highest: less '8' in the first byte, modulo 2^48, the years
// 80-99 come first (0x00 and 0x01 there) and 00-79 after (0xF8 to 0xFF).
// The least a date gets is 0x003030303030; bytes that are not digits, 0.
inline std::int64_t date_order(std::uint64_t word) {
    constexpr std::uint64_t six_bytes = (std::uint64_t{1} << 48) - 1;
    const std::uint64_t order = (word - (std::uint64_t{'8'} << 40)) & six_bytes;
    return all_digits(word) ? static_cast<std::int64_t>(order) : 0;
}

}  // namespace gate_detail

// The last call as CCYYMMDD, years 80-99 in the 1900s and 00-79 in the
// 2000s, 0 when the six stored bytes are not digits.
inline std::int64_t last_on_value(const std::uint8_t* yymmdd) {
    std::uint64_t word = 0;
    for (int i = 0; i < 6; ++i) word = (word << 8) | yymmdd[i];
    if (!gate_detail::all_digits(word)) return 0;
    std::int64_t value = 0;
    for (int i = 0; i < 6; ++i) value = value * 10 + (yymmdd[i] - '0');
    return (value >= 800000 ? 19000000 : 20000000) + value;
}

// A record's last call in an order of its own, for the pass to compare
// without converting it: two dates compare as their last_on_value do, and
// one that is not digits comes below every date. The six bytes come in one
// load of eight with the two before them, turned round to put the date's
// first byte highest but for those two.
inline std::int64_t last_on_order(const std::uint8_t* record) {
    std::uint64_t word;
    std::memcpy(&word, record + user_fields::last_on_date.offset - 2, sizeof word);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return gate_detail::date_order(word);
}

// The greatest last_on_order of a date whose last_on_value is at most
// `value`: -1 where there is none, 0 where only dates that are not digits
// have one. Every value from 19800000 to 20799999 is a date's.
inline std::int64_t last_on_order_at_most(std::int64_t value) {
    if (value < 0) return -1;
    if (value < 19800000) return 0;
    std::int64_t yymmdd = std::min<std::int64_t>(value, 20799999);
    yymmdd -= yymmdd >= 20000000 ? 20000000 : 19000000;
    std::uint64_t word = 0;
    for (std::int64_t scale = 100000; scale >= 1; scale /= 10)
        word = (word << 8) | static_cast<std::uint64_t>('0' + yymmdd / scale % 10);
    return gate_detail::date_order(word);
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
    // hundredths > h exactly when 200 x up >= (2h + 1) x down, and the
    // bottom's key (hundredths ^ most) > b exactly when hundredths < most -
    // b, that is when 200 x up < (2(most - b) - 1) x down. The factors are
    // (2h + 1) / 200 and (2(most - b) - 1) / 200, made 2^-40 wider than the
    // rounding of doubles could ever narrow them; no ranking: none passes.
    const std::int64_t top = gate.top_below[ratio_value];
    const std::int64_t bottom = gate.bottom_below[ratio_value];
    constexpr double wider = 0x1p-40;
    gate.ratio_top_factor = top < most ? (2 * static_cast<double>(top) + 1) / 200 * (1 - wider)
                                       : std::numeric_limits<double>::infinity();
    gate.ratio_bottom_factor = bottom < most ? (2 * static_cast<double>(most - bottom) - 1) / 200 * (1 + wider) : 0;
}

// Whether the ratio could give a key above the gate's bounds, by products
// alone: a division for every record would cost more than the whole pass.
// In doubles, a few more pass than the exact products would let in, none
// fewer (with the date's one load below, the pass alone with twenty
// reports, 1,000,000 users: 199.0 to 177.2 million instructions).
inline bool ratio_wanted(const OfferGate& gate, std::int64_t uploaded, std::int64_t downloaded) {
    const auto up = static_cast<double>(uploaded);
    const auto down = static_cast<double>(downloaded > 1 ? downloaded : 1);
    return (up >= gate.ratio_top_factor * down) | (up < gate.ratio_bottom_factor * down);
}

// Whether `value` of kind k lies outside the range the gate keeps out: 0 or
// 1, for | rather than ||, without a branch per kind.
inline int gate_passes(const OfferGate& gate, int k, std::int64_t value) {
    const auto at = static_cast<std::size_t>(k);
    return static_cast<int>(static_cast<std::uint64_t>(value) - gate.low[at] >= gate.width[at]);
}

// Which of the fields the four reports do not read some ranking needs, as
// bits: the pass has a loop of its own for each set of them.
enum GateFields : unsigned {
    gate_files = 1,
    gate_last_on = 2,
    gate_ratio = 4,
    gate_field_sets = 8,
};

inline unsigned gate_fields(const OfferGate& gate) {
    return (gate.by_files ? gate_files : 0u) | (gate.by_last_on ? gate_last_on : 0u) | (gate.by_ratio ? gate_ratio : 0u);
}

// Whether the fields of `fields` (the file counts, the date, the ratio of
// the bytes) could enter some ranking behind the gate.
template <unsigned fields>
inline bool gate_wants_fields(const OfferGate& gate, const std::uint8_t* record, std::int64_t downloaded,
                              std::int64_t uploaded) {
    using namespace user_fields;
    int wanted = 0;
    if constexpr ((fields & gate_files) != 0) {
        wanted |= gate_passes(gate, files_uploaded_value, word_to_long(record + upload_count.offset)) |
                  gate_passes(gate, files_downloaded_value, word_to_long(record + download_count.offset));
    }
    if constexpr ((fields & gate_last_on) != 0)
        wanted |= gate_passes(gate, last_on_value_index, last_on_order(record));
    if constexpr ((fields & gate_ratio) != 0) wanted |= static_cast<int>(ratio_wanted(gate, uploaded, downloaded));
    return wanted != 0;
}

// Calls f with a set of the gate's fields as a constant
// (std::integral_constant), for a loop of its own for each set.
template <typename F>
decltype(auto) with_gate_fields(unsigned fields, F&& f) {
    switch (fields) {
        case 0: return f(std::integral_constant<unsigned, 0>{});
        case 1: return f(std::integral_constant<unsigned, 1>{});
        case 2: return f(std::integral_constant<unsigned, 2>{});
        case 3: return f(std::integral_constant<unsigned, 3>{});
        case 4: return f(std::integral_constant<unsigned, 4>{});
        case 5: return f(std::integral_constant<unsigned, 5>{});
        case 6: return f(std::integral_constant<unsigned, 6>{});
        default: return f(std::integral_constant<unsigned, 7>{});
    }
}

// The same for the fields the gate's rankings need.
inline bool gate_wants_more(const OfferGate& gate, const std::uint8_t* record, std::int64_t downloaded,
                            std::int64_t uploaded) {
    return with_gate_fields(gate_fields(gate), [&](auto fields) {
        return gate_wants_fields<fields()>(gate, record, downloaded, uploaded);
    });
}

// Whether the four values every pass reads could enter some ranking behind
// the gate: 0 or 1.
inline int gate_wants_values(const OfferGate& gate, std::int32_t times_on, std::int64_t downloaded,
                             std::int64_t uploaded) {
    // After an upload the zero-byte kind takes its own `low`, which passes
    // only where every value does.
    const std::int64_t zero_uploader = uploaded == 0 ? downloaded : static_cast<std::int64_t>(gate.low[zero_uploader_value]);
    return gate_passes(gate, uploaded_value, uploaded) | gate_passes(gate, downloaded_value, downloaded) |
           gate_passes(gate, zero_uploader_value, zero_uploader) | gate_passes(gate, times_on_value, times_on);
}

// Whether a record's values could enter some ranking behind the gate. The
// ratio stands as 0 here: ratio_wanted decides for it.
inline bool gate_wants(const OfferGate& gate, const std::uint8_t* record, std::int32_t times_on,
                       std::int64_t downloaded, std::int64_t uploaded) {
    return gate_wants_values(gate, times_on, downloaded, uploaded) != 0 ||
           gate_wants_more(gate, record, downloaded, uploaded);
}

}  // namespace zental
