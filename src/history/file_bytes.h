#pragma once
// What zental's own files share: little-endian numbers, and a header that
// starts with an 8-byte magic, a 32-bit version at byte 8, a 32-bit count
// at 12 and the file's 64-bit length at 16.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace zental::history::file_bytes {

// One machine load or store where the machine is little-endian.
inline std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t value = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&value, p, 8);
    } else {
        for (int i = 7; i >= 0; --i) value = value << 8 | p[i];
    }
    return value;
}

inline std::uint32_t load32(const std::uint8_t* p) {
    std::uint32_t value = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&value, p, 4);
    } else {
        for (int i = 3; i >= 0; --i) value = value << 8 | p[i];
    }
    return value;
}

inline std::uint16_t load16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

inline void store64(std::uint8_t* p, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline void store32(std::uint8_t* p, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline void store16(std::uint8_t* p, std::uint16_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}

inline constexpr std::size_t count_offset = 12;
inline constexpr std::size_t length_offset = 16;

// What is wrong with the header's start and the file's length, or empty.
// `what` names the kind of file ("history"); versions from `oldest_version`
// (0: `version` alone) up to `version` are read.
inline std::string check_head(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, 8>& magic,
                              const char* what, std::size_t header_size, std::uint32_t version,
                              std::uint32_t oldest_version = 0) {
    const std::size_t magic_size = std::min(bytes.size(), magic.size());
    if (!std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(magic_size), magic.begin()))
        return "not a zental " + std::string(what) + " file";
    if (bytes.size() < header_size) return "cut short in its header";
    const std::uint32_t oldest = oldest_version == 0 ? version : oldest_version;
    if (const std::uint32_t found = load32(bytes.data() + 8); found < oldest || found > version)
        return "version " + std::to_string(found) + ", this zental reads version " +
               (oldest == version ? std::to_string(version) : std::to_string(oldest) + " to " + std::to_string(version));
    return {};
}

inline std::string check_length(std::span<const std::uint8_t> bytes) {
    const std::uint64_t length = load64(bytes.data() + length_offset);
    if (bytes.size() < length)
        return "cut short: " + std::to_string(bytes.size()) + " of " + std::to_string(length) + " bytes";
    if (bytes.size() > length) return std::to_string(bytes.size() - length) + " bytes past its end";
    return {};
}

// Writes the header's start.
inline void store_head(std::span<std::uint8_t> bytes, const std::array<std::uint8_t, 8>& magic, std::uint32_t version,
                       std::uint32_t count) {
    std::copy(magic.begin(), magic.end(), bytes.begin());
    store32(bytes.data() + 8, version);
    store32(bytes.data() + count_offset, count);
    store64(bytes.data() + length_offset, bytes.size());
}

}  // namespace zental::history::file_bytes
