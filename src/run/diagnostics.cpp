/*
 * Builds the text of warnings and errors; it prints nothing and keeps no state.
 * escape_control_bytes is the base: path_for_message and file_diagnostic send paths through it,
 * users_size_warning words its finding through file_diagnostic, and diagnostic_text turns finished
 * lines into output. The what and reason arguments are copied as given, so callers pass them ready
 * for a terminal.
 */
#include "run/diagnostics.h"

#include "platform/files.h"
#include "platform/process.h"
#include "run/dos_paths.h"
#include "run/names.h"

namespace zental {
namespace {

bool is_control(unsigned char byte) { return byte < 0x20 || (byte >= 0x7F && byte <= 0x9F); }

bool is_continuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

// Length of the well-formed UTF-8 sequence of two or more bytes at `i`, or 0.
std::size_t utf8_length(std::string_view text, std::size_t i) {
    // Unsigned, because a negative char would fail the range tests below. It checks no bounds
    // itself.
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // Narrower second bytes shut out overlong forms and, after 0xED, surrogates: ED A0 80
        // would be U+D800, so the result is 0.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The size test comes first and keeps at() inside the text: E2 94 at the very end needs three
    // bytes, has two, and gives 0.
    if (i + length > text.size() || at(i + 1) < low || at(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (!is_continuation(at(i + k))) return 0;
    }
    return length;
}

void append_escaped(std::string& out, unsigned char byte) {
    constexpr char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

}  // namespace

std::string escape_control_bytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t length = byte >= 0x80 ? utf8_length(text, i) : 0;
        if (length == 0) {
            if (is_control(byte)) append_escaped(out, byte);
            else out += text[i];
            // Only one byte is passed after a failed sequence, so a good one right behind it is
            // still found. A lone 9B becomes \x9b, while in E2 94 9B it is part of a character and
            // stays.
            ++i;
            continue;
        }
        const std::string_view sequence = text.substr(i, length);
        // U+0080 to U+009F are the 8-bit controls as UTF-8 has them.
        if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(sequence[1]) <= 0x9F) {
            for (char c : sequence) append_escaped(out, static_cast<unsigned char>(c));
        } else {
            out += sequence;
        }
        i += length;
    }
    return out;
}

std::string path_for_message(std::string_view path, std::string_view current_directory) {
    if (path.empty()) return "''";
    // A relative path with backslashes (GEN\BLT1, opened as it stands on
    // Windows) hangs off the current folder like any other.
    if (starts_from_root(path)) return escape_control_bytes(path);
    return escape_control_bytes(join_path(std::string(current_directory), path));
}

std::string file_diagnostic(std::string_view what, const std::string& path, std::string_view reason,
                            std::string_view written) {
    std::string line(what);
    line += ' ';
    if (path.empty() && written.empty()) {
        line += "'': empty file name";
        return line;
    }
    if (path.empty()) {
        line += escape_control_bytes(written);
        line += ": no host path for this DOS path";
        return line;
    }
    line += platform::display_path(path_for_message(path, platform::current_directory()));
    // Shown only when translation changed the text, as in /dos/USERS (C:\USERS).
    if (!written.empty() && written != path) {
        line += " (";
        line += escape_control_bytes(written);
        line += ')';
    }
    line += ": ";
    line += reason;
    return line;
}

std::optional<std::string> users_size_warning(const std::string& path, std::string_view written,
                                              std::int64_t length) {
    constexpr std::int64_t record = 400;
    // The sign is tested first, since -1 % 400 is -1 and would pass for a broken length. For 1000
    // bytes the remainder is 200; an empty file gives no warning.
    if (length < 0 || length % record == 0) return std::nullopt;
    return file_diagnostic("USERS file", path,
                           std::to_string(length) + " bytes is not a whole number of 400-byte records: the last " +
                               std::to_string(length % record) + " bytes are part of a record",
                           written);
}

// Each entry must be a single line: a line feed inside it would start another without the prefix.
std::string diagnostic_text(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += "zental: ";
        text += line;
        text += '\n';
    }
    return text;
}

}  // namespace zental
