/*
 * Converts text between code page 437 and UTF-8, and PC colour numbers into ANSI SGR numbers. Both
 * text directions share the table cp437_unicode: a byte finds its character by index, a character
 * finds its byte by a search. The decoder signals a malformed sequence with length 0, which
 * utf8_to_cp437 turns into an empty result and a position.
 */
#include "render/pc_text.h"

#include <utility>

namespace zental {
namespace {

// PC palette order (blue before red) against ANSI order (red before blue).
constexpr std::array<int, 8> pc_to_ansi = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

// `pos` must lie inside `s`: the lead byte is read before the size is tested.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view s, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t code = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        least = 0x10000;
    } else {
        return {0, 0};
    }
    if (pos + length > s.size()) return {0, 0};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) return {0, 0};
        code = code << 6 | (byte(pos + i) & 0x3F);
    }
    // No overlong forms, surrogates or code points past U+10FFFF.
    if (code < least || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return {0, 0};
    return {code, length};
}

std::string cp437_to_utf8(std::uint8_t byte) {
    std::string out;
    append_utf8(out, cp437_unicode[byte]);
    return out;
}

std::string cp437_text_to_utf8(std::string_view cp437) {
    std::string out;
    out.reserve(cp437.size() * 3);
    for (char c : cp437) append_utf8(out, cp437_unicode[static_cast<std::uint8_t>(c)]);
    return out;
}

std::optional<std::string> utf8_to_cp437(std::string_view utf8, std::size_t* bad_at) {
    std::string out;
    for (std::size_t pos = 0; pos < utf8.size();) {
        const auto [code, length] = decode_utf8(utf8, pos);
        // Byte 0x00 shows as a blank too, but a blank is 0x20: it is not searched.
        std::size_t byte = 1;
        while (length > 0 && byte < cp437_unicode.size() && cp437_unicode[byte] != code) ++byte;
        if (length == 0 || byte == cp437_unicode.size()) {
            // Offset of the sequence's first byte; on success bad_at is left untouched.
            if (bad_at != nullptr) *bad_at = pos;
            return std::nullopt;
        }
        out += static_cast<char>(byte);
        pos += length;
    }
    return out;
}

int ansi_foreground(int pc_color) {
    pc_color &= 15;
    // Bit 3 picks the bright range and the low three bits the hue: colour 12 gives 90 +
    // pc_to_ansi[4] = 91.
    return (pc_color < 8 ? 30 : 90) + pc_to_ansi[static_cast<std::size_t>(pc_color & 7)];
}

// Bit 3 is dropped, so colour 9 gives the same 44 as colour 1.
int ansi_background(int pc_color) { return 40 + pc_to_ansi[static_cast<std::size_t>(pc_color & 7)]; }

}  // namespace zental
