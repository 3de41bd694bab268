/*
 * Parses a bulletin into lines of coloured runs and writes such lines out as terminal text or as
 * an HTML page. parse_bulletin walks the bytes once, asks color_code_at about each @ it meets, and
 * keeps a current and a saved colour that outlive the line. Both renderers take its result and
 * share no state, so they can run in either order or alone. Run text stays in code page 437 until
 * a renderer converts it byte by byte; the page title takes a separate path that checks for UTF-8.
 */
#include "view.h"

#include <array>

#include "console/presenter.h"

namespace zental::view {
namespace {

std::optional<int> hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return std::nullopt;
}

// Appends to the last run when the colour is the same, so runs stay maximal.
void append_text(BulletinLine& line, Attribute attribute, char byte) {
    // The empty test must come first, since back() on an empty line is undefined. It also means
    // that each line starts its own run even when the colour has not changed.
    if (line.empty() || line.back().attribute != attribute) line.push_back(TextRun{attribute, {}});
    line.back().text += byte;
}

std::string to_utf8(std::string_view cp437) {
    std::string out;
    // Code page 437 characters take at most three bytes each in UTF-8, so the string need not grow
    // again.
    out.reserve(cp437.size() * 3);
    for (char c : cp437) out += cp437_to_utf8(static_cast<std::uint8_t>(c));
    return out;
}

// Quotes are left alone because the result is placed between tags, not inside an attribute value.
std::string html_escape_cp437(std::string_view cp437) {
    std::string out;
    for (char c : cp437) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += cp437_to_utf8(static_cast<std::uint8_t>(c));
        }
    }
    return out;
}

// Length of the well-formed UTF-8 sequence at `pos`, or 0.
std::size_t utf8_sequence_length(std::string_view s, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(pos);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;    // no overlong forms
        if (lead == 0xED) high = 0x9F;   // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;   // nothing above U+10FFFF
    } else {
        // Reached by stray continuation bytes (80-BF), by C0 and C1, which could only begin
        // overlong forms, and by F5-FF.
        return 0;
    }
    // Must precede the reads below, which would otherwise run past the end when a name is cut off
    // inside a character.
    if (pos + length > s.size()) return 0;
    if (byte(pos + 1) < low || byte(pos + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if ((byte(pos + i) & 0xC0) != 0x80) return 0;
    return length;
}

// A file name comes as raw bytes: escape it, and show bytes that are not
// UTF-8, or control characters, as U+FFFD so the page stays well formed.
std::string html_escape_name(std::string_view name) {
    std::string out;
    for (std::size_t pos = 0; pos < name.size();) {
        const char c = name[pos];
        const std::size_t length = utf8_sequence_length(name, pos);
        if (length == 0 || (length == 1 && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F))) {
            out += "\xEF\xBF\xBD";
            // Moves on by one byte only, so a valid character after a bad byte survives: "a", FF,
            // "b" becomes a, U+FFFD, b.
            ++pos;
            continue;
        }
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out.append(name, pos, length);
        }
        pos += length;
    }
    return out;
}

// Indexed by the PC colour number, where 1 is blue and 4 is red, the reverse of the ANSI order.
// Foregrounds use all sixteen entries, backgrounds the first eight.
constexpr std::array<const char*, 16> pc_palette = {
    "000000", "0000AA", "00AA00", "00AAAA", "AA0000", "AA00AA", "AA5500", "AAAAAA",
    "555555", "5555FF", "55FF55", "55FFFF", "FF5555", "FF55FF", "FFFF55", "FFFFFF",
};

constexpr char hex_digits[] = "0123456789abcdef";

// For 0x9E the foreground is 14, the background 9 & 7 = 1 and bit 7 is set, giving "fe b1 blink".
// page_style builds its selectors from the same hex_digits, so the two must change together.
std::string span_classes(Attribute attribute) {
    std::string classes = "f";
    classes += hex_digits[attribute & 0x0F];
    classes += " b";
    classes += hex_digits[(attribute >> 4) & 0x07];
    if (attribute & 0x80) classes += " blink";
    return classes;
}

std::string page_style() {
    std::string css;
    css += "body { margin: 0; padding: 1em; background: #000000; }\n";
    css += "pre { margin: 0; color: #AAAAAA; background: #000000; line-height: 1;\n";
    css += "  font-family: \"DejaVu Sans Mono\", \"Cascadia Mono\", Consolas, \"Liberation Mono\", "
           "\"Lucida Console\", \"Courier New\", monospace; }\n";
    for (int c = 0; c < 16; ++c)
        css += std::string(".f") + hex_digits[c] + " { color: #" + pc_palette[static_cast<std::size_t>(c)] + "; }\n";
    for (int c = 0; c < 8; ++c)
        css += std::string(".b") + hex_digits[c] + " { background-color: #" + pc_palette[static_cast<std::size_t>(c)] +
               "; }\n";
    // Blinking hides the character, never the background under it.
    css += ".blink { animation: blink 1s step-end infinite; }\n";
    css += "@keyframes blink { 50% { color: transparent; } }\n";
    return css;
}

}  // namespace

std::optional<ColorCode> color_code_at(std::string_view text, std::size_t pos) {
    // The length test guards the three reads after it. Only a capital X counts, so "@x1F" stays
    // text, as does "@X1" at the very end.
    if (pos + 4 > text.size() || text[pos] != '@' || text[pos + 1] != 'X') return std::nullopt;
    const auto background = hex_digit(text[pos + 2]);
    const auto foreground = hex_digit(text[pos + 3]);
    if (!background || !foreground) return std::nullopt;
    const auto attribute = static_cast<Attribute>(*background << 4 | *foreground);
    // Tested on the combined value, so "@Xff" restores just as "@XFF" does. Neither 0x00 nor 0xFF
    // can therefore be selected as a colour.
    if (attribute == 0x00) return ColorCode{ColorCode::Kind::save, attribute};
    if (attribute == 0xFF) return ColorCode{ColorCode::Kind::restore, attribute};
    return ColorCode{ColorCode::Kind::set, attribute};
}

std::vector<BulletinLine> parse_bulletin(std::string_view bytes) {
    std::vector<BulletinLine> lines;
    BulletinLine line;
    Attribute current = start_attribute;
    // A restore with nothing saved goes back to the starting colour.
    Attribute saved = start_attribute;
    for (std::size_t pos = 0; pos < bytes.size();) {
        const char c = bytes[pos];
        if (c == '\r' || c == '\n') {
            lines.push_back(std::move(line));
            // A moved-from vector has no guaranteed contents, so it is cleared before the next
            // line uses it.
            line.clear();
            // CR LF is stepped over as one line end; LF CR would count as two, leaving an empty
            // line between.
            pos += (c == '\r' && pos + 1 < bytes.size() && bytes[pos + 1] == '\n') ? 2 : 1;
            continue;
        }
        if (c == '@') {
            if (const auto code = color_code_at(bytes, pos)) {
                // Codes change only the state; a run begins with the next text byte. So
                // "@X1F@X07Hi" gives the single run 0x07 "Hi", with no empty run before it.
                switch (code->kind) {
                    case ColorCode::Kind::set: current = code->attribute; break;
                    case ColorCode::Kind::save: saved = current; break;
                    case ColorCode::Kind::restore: current = saved; break;
                }
                pos += 4;
                continue;
            }
        }
        // An @ that starts no code lands here as text and uses up one byte, so in "@@X1F" the
        // second @ is still tried as a code.
        append_text(line, current, c);
        ++pos;
    }
    // "A" and LF give one line, not a second empty one. A last line made only of colour codes is
    // dropped too.
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

std::string select_attribute(Attribute attribute) {
    // The leading 0 clears blink and colours from the run before, so each sequence stands on its
    // own whatever came earlier.
    std::string sgr = "\x1b[0;" + std::to_string(ansi_foreground(attribute & 0x0F)) + ";" +
                      std::to_string(ansi_background((attribute >> 4) & 0x07));
    if (attribute & 0x80) sgr += ";5";
    sgr += "m";
    return sgr;
}

std::string render_terminal(const std::vector<BulletinLine>& lines, bool colors) {
    std::string out;
    for (const BulletinLine& line : lines) {
        for (const TextRun& run : line) {
            if (colors) out += select_attribute(run.attribute);
            out += to_utf8(run.text);
        }
        if (colors && !line.empty()) out += "\x1b[0m";
        out += '\n';
    }
    return out;
}

std::string render_html(const std::vector<BulletinLine>& lines, std::string_view title) {
    std::string out;
    out += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>";
    out += html_escape_name(title);
    out += "</title>\n<style>\n";
    out += page_style();
    out += "</style>\n</head>\n<body>\n";
    // A line end straight after <pre> is dropped by the parser: give it one,
    // so an empty first line of the bulletin survives.
    out += "<pre>\n";
    std::optional<Attribute> open;
    for (const BulletinLine& line : lines) {
        for (const TextRun& run : line) {
            // An empty optional differs from every attribute, so the first run always opens a
            // span. The span then stays open across line ends: three lines all in 0x07 share one.
            if (open != run.attribute) {
                if (open) out += "</span>";
                out += "<span class=\"" + span_classes(run.attribute) + "\">";
                open = run.attribute;
            }
            out += html_escape_cp437(run.text);
        }
        out += '\n';
    }
    // Without any run, as in an empty bulletin, no span was opened and none may be closed.
    if (open) out += "</span>";
    out += "</pre>\n</body>\n</html>\n";
    return out;
}

}  // namespace zental::view
