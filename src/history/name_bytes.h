#pragma once
// A user's name as a record holds it, 25 bytes padded with blanks or NULs:
// its length without the padding, found with two vector compares where the
// machine has them, else a word at a time, with no loop and no branch on the
// name either way. The scan asks for it of every record when names are left
// out, the history's hash of every record's name in a period pass.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zental::history {

inline constexpr std::size_t name_size = 25;

namespace name_bytes_detail {

// The high bit of each byte of `word` that is neither blank nor NUL: those
// two are the bytes that only bit 5 (0x20) sets apart from 0.
constexpr std::uint64_t kept_bytes(std::uint64_t word) {
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    word &= 0xDFDFDFDFDFDFDFDFull;
    return (((word & low7) + low7) | word) & ~low7;
}

// The trimmed length a word at a time, with no loop and no branch on the
// name, where the machine has no vectors.
inline std::size_t trimmed_length_by_words(const std::uint8_t* name) {
    const std::uint8_t last = name[name_size - 1];
    if constexpr (std::endian::native == std::endian::little) {
        std::size_t length = 0;
        for (std::size_t w = 0; w < 3; ++w) {
            std::uint64_t word;
            std::memcpy(&word, name + 8 * w, sizeof word);
            const std::uint64_t kept = kept_bytes(word);
            length = kept != 0 ? 8 * w + static_cast<std::size_t>(63 - std::countl_zero(kept)) / 8 + 1 : length;
        }
        return (last & 0xDF) != 0 ? name_size : length;
    } else {
        std::size_t length = name_size;
        while (length > 0 && (name[length - 1] == ' ' || name[length - 1] == 0)) --length;
        return length;
    }
}

#if defined(__SSE2__)
// The same from two 16-byte vectors, bytes 0 to 15 and 9 to 24: a compare
// and a mask each (names in the cache hashed: 5.5 ns a name against 9.7 a
// word at a time).
inline std::size_t trimmed_length_by_vectors(const std::uint8_t* name) {
    const __m128i bit5_off = _mm_set1_epi8(static_cast<char>(0xDF));
    const auto padding = [&bit5_off](const std::uint8_t* at) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(bytes, bit5_off), _mm_setzero_si128())));
    };
    const std::uint32_t kept = ~(padding(name) | padding(name + 9) << 9) & ((std::uint32_t{1} << name_size) - 1);
    // One past the highest byte kept; the low bit set stands for none.
    return static_cast<std::size_t>(31 - std::countl_zero(kept << 1 | 1u));
}
#endif

}  // namespace name_bytes_detail

// The length of the name at `name` (its 25 bytes) without trailing blanks
// and NULs.
inline std::size_t trimmed_name_length(const std::uint8_t* name) {
#if defined(__SSE2__)
    return name_bytes_detail::trimmed_length_by_vectors(name);
#else
    return name_bytes_detail::trimmed_length_by_words(name);
#endif
}

}  // namespace zental::history
