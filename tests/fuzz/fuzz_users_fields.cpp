// The USERS record's number encodings: mbf_to_long against the real's value
// worked out in long double (exact for a 56-bit significand), and a whole
// result written back as MBF reading as itself; word_to_long as the stored
// unsigned count.
//
// Input: groups of ten bytes, an 8-byte real then a 2-byte count.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "fuzz_check.h"
#include "users/users_file.h"

using namespace zental;

namespace {

std::int64_t expected_mbf(const std::uint8_t* b) {
    const int exponent = b[7];
    if (exponent == 0 || (b[6] & 0x80) != 0) return 0;  // zero, or negative
    std::uint64_t significand = std::uint64_t{1} << 55 | std::uint64_t{b[6]} << 48;
    for (int i = 5; i >= 0; --i) significand |= std::uint64_t{b[i]} << (8 * i);
    const long double whole = std::floor(std::ldexp(static_cast<long double>(significand), exponent - 184));
    if (whole >= std::ldexp(1.0L, 63)) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(whole);
}

// A positive whole number as an MBF real: the leading bit implied at bit 55.
void encode_mbf(std::int64_t value, std::uint8_t* b) {
    const auto v = static_cast<std::uint64_t>(value);
    const int top = 63 - __builtin_clzll(v);
    const std::uint64_t significand = top <= 55 ? v << (55 - top) : v >> (top - 55);
    for (int i = 0; i < 7; ++i) b[i] = static_cast<std::uint8_t>(significand >> (8 * i));
    b[6] &= 0x7F;  // sign bit clear: positive
    b[7] = static_cast<std::uint8_t>(129 + top);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (std::size_t at = 0; at + 10 <= size; at += 10) {
        const std::uint8_t* real = data + at;
        const std::int64_t value = mbf_to_long(real);
        FUZZ_CHECK(value == expected_mbf(real));
        if (value >= 1 && value < std::numeric_limits<std::int64_t>::max()) {
            std::uint8_t again[8];
            encode_mbf(value, again);
            FUZZ_CHECK(mbf_to_long(again) == value);
        }
        const std::uint8_t* count = data + at + 8;
        FUZZ_CHECK(word_to_long(count) == count[0] + 256 * count[1]);
    }
    return 0;
}
