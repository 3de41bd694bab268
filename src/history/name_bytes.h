#pragma once
// A user's name as a record holds it, 25 bytes padded with blanks or NULs:
// its length without the padding, found a word at a time with no loop and
// no branch on the name. The scan asks for it of every record when names are
// left out, the history's hash of every record's name in a period pass.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zental::history {

inline constexpr std::size_t name_size = 25;

namespace name_bytes_detail {

// The high bit of each byte of `word` that is neither blank nor NUL.
constexpr std::uint64_t kept_bytes(std::uint64_t word) {
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    const auto nonzero = [](std::uint64_t w) { return (((w & low7) + low7) | w) & ~low7; };
    return nonzero(word) & nonzero(word ^ 0x2020202020202020ull);
}

}  // namespace name_bytes_detail

// The length of the name at `name` (its 25 bytes) without trailing blanks
// and NULs.
inline std::size_t trimmed_name_length(const std::uint8_t* name) {
    const std::uint8_t last = name[name_size - 1];
    if constexpr (std::endian::native == std::endian::little) {
        using name_bytes_detail::kept_bytes;
        std::size_t length = 0;
        for (std::size_t w = 0; w < 3; ++w) {
            std::uint64_t word;
            std::memcpy(&word, name + 8 * w, sizeof word);
            const std::uint64_t kept = kept_bytes(word);
            length = kept != 0 ? 8 * w + static_cast<std::size_t>(63 - std::countl_zero(kept)) / 8 + 1 : length;
        }
        return last != 0 && last != ' ' ? name_size : length;
    } else {
        std::size_t length = name_size;
        while (length > 0 && (name[length - 1] == ' ' || name[length - 1] == 0)) --length;
        return length;
    }
}

}  // namespace zental::history
