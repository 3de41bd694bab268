// zental-view's @X parser and its terminal and HTML renderings. The parse
// in arbitrary chunks gives what the whole file gives, and keeps its promises
// (no empty text, no two neighbours in one colour, no line end inside a text,
// the text taken from the input in order); the terminal output and the HTML
// page show the same characters in the same colours as the parse, and neither
// lets a bulletin's bytes become escape sequences or markup.
//
// Input: byte 0 gives the length of the page title taken from the end and
// the chunk size; the rest is the bulletin.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "render/pc_text.h"
#include "fuzz_check.h"
#include "render/view.h"

using namespace zental;
using namespace zental::view;

namespace {

// One character as a caller sees it: its colour and its UTF-8 bytes.
using Shown = std::pair<Attribute, std::string>;

// Length of a well-formed UTF-8 sequence at `pos`, 0 when there is none.
std::size_t utf8_length(std::string_view s, std::size_t pos) {
    const auto c = static_cast<unsigned char>(s[pos]);
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || pos + n > s.size()) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((static_cast<unsigned char>(s[pos + i]) & 0xC0) != 0x80) return 0;
    }
    return n;
}

bool valid_utf8(std::string_view s) {
    for (std::size_t pos = 0; pos < s.size();) {
        const std::size_t n = utf8_length(s, pos);
        if (n == 0) return false;
        pos += n;
    }
    return true;
}

std::vector<Shown> from_parse(const std::vector<Piece>& pieces) {
    std::vector<Shown> shown;
    for (const Piece& piece : pieces) {
        if (piece.kind != Piece::Kind::text) continue;
        for (char c : piece.text) shown.emplace_back(piece.attribute, cp437_to_utf8(static_cast<std::uint8_t>(c)));
    }
    return shown;
}

// Adjacent texts in one colour joined, as the whole parse gives them.
std::vector<Piece> joined(const std::vector<Piece>& pieces) {
    std::vector<Piece> out;
    for (const Piece& piece : pieces) {
        if (piece.kind == Piece::Kind::text && piece.text.empty()) continue;
        if (piece.kind == Piece::Kind::text && !out.empty() && out.back().kind == Piece::Kind::text &&
            out.back().attribute == piece.attribute) {
            out.back().text += piece.text;
        } else {
            out.push_back(piece);
        }
    }
    return out;
}

// The byte at `pos`, or 0 past the end.
char at(std::string_view s, std::size_t pos) { return pos < s.size() ? s[pos] : '\0'; }

int number_at(std::string_view s, std::size_t& pos) {
    int value = 0;
    FUZZ_CHECK(at(s, pos) >= '0' && at(s, pos) <= '9');
    while (at(s, pos) >= '0' && at(s, pos) <= '9' && value < 1000) value = value * 10 + (s[pos++] - '0');
    return value;
}

// The PC colour of an ANSI colour number (30-37, 90-97 or 40-47).
int pc_color(int ansi) {
    static constexpr int from_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    const int base = ansi % 10;
    FUZZ_CHECK(base < 8);
    return from_ansi[base] + (ansi >= 90 ? 8 : 0);
}

// Reads the coloured terminal output back: every escape sequence must be one
// of the SGRs the renderer writes, and text comes only after its colours.
std::vector<Shown> from_terminal(std::string_view out) {
    std::vector<Shown> shown;
    int attribute = -1;  // none selected since the last reset
    for (std::size_t pos = 0; pos < out.size();) {
        if (out[pos] == '\x1b') {
            FUZZ_CHECK(out.substr(pos, 3) == "\x1b[0");
            pos += 3;
            if (at(out, pos) == 'm') {
                ++pos;
                FUZZ_CHECK(at(out, pos) == '\n' || at(out, pos) == '\f');
                attribute = -1;
                continue;
            }
            FUZZ_CHECK(at(out, pos++) == ';');
            const int fg = number_at(out, pos);
            FUZZ_CHECK((fg >= 30 && fg <= 37) || (fg >= 90 && fg <= 97));
            FUZZ_CHECK(at(out, pos++) == ';');
            const int bg = number_at(out, pos);
            FUZZ_CHECK(bg >= 40 && bg <= 47);
            bool blink = false;
            if (at(out, pos) == ';') {
                ++pos;
                FUZZ_CHECK(number_at(out, pos) == 5);
                blink = true;
            }
            FUZZ_CHECK(at(out, pos++) == 'm');
            attribute = pc_color(fg) | pc_color(bg) << 4 | (blink ? 0x80 : 0);
            continue;
        }
        if (out[pos] == '\n' || out[pos] == '\f') {  // a line end, or a page's end
            ++pos;
            continue;
        }
        const std::size_t n = utf8_length(out, pos);
        FUZZ_CHECK(n > 0);
        FUZZ_CHECK(attribute >= 0);
        shown.emplace_back(static_cast<Attribute>(attribute), std::string(out.substr(pos, n)));
        pos += n;
    }
    return shown;
}

Attribute class_attribute(std::string_view classes) {
    const auto hex = [](char c) {
        FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        return c <= '9' ? c - '0' : c - 'a' + 10;
    };
    FUZZ_CHECK(classes.size() >= 5 && classes.substr(0, 1) == "f" && classes.substr(2, 2) == " b");
    const int fg = hex(classes[1]);
    const int bg = hex(classes[4]);
    FUZZ_CHECK(bg < 8);
    const std::string_view rest = classes.substr(5);
    FUZZ_CHECK(rest.empty() || rest == " blink");
    return static_cast<Attribute>(fg | bg << 4 | (rest.empty() ? 0 : 0x80));
}

// Reads the page's <pre> blocks back: only the renderer's own spans, never
// nested, and only the three entities it writes.
std::vector<Shown> from_html(std::string_view page) {
    std::vector<Shown> shown;
    for (std::size_t open = page.find("<pre>\n"); open != std::string_view::npos; open = page.find("<pre>\n", open)) {
        const std::size_t close = page.find("</pre>", open);
        FUZZ_CHECK(close != std::string_view::npos);
        const std::string_view pre = page.substr(open + 6, close - open - 6);
        open = close;
        int attribute = -1;
        for (std::size_t pos = 0; pos < pre.size();) {
            if (pre.substr(pos, 13) == "<span class=\"") {
                FUZZ_CHECK(attribute < 0);
                const std::size_t end = pre.find("\">", pos + 13);
                FUZZ_CHECK(end != std::string_view::npos);
                attribute = class_attribute(pre.substr(pos + 13, end - pos - 13));
                pos = end + 2;
            } else if (pre.substr(pos, 7) == "</span>") {
                FUZZ_CHECK(attribute >= 0);
                attribute = -1;
                pos += 7;
            } else if (pre[pos] == '\n') {
                ++pos;
            } else {
                std::string text;
                if (pre[pos] == '&') {
                    if (pre.substr(pos, 5) == "&amp;") text = "&";
                    if (pre.substr(pos, 4) == "&lt;") text = "<";
                    if (pre.substr(pos, 4) == "&gt;") text = ">";
                    FUZZ_CHECK(!text.empty());
                    pos = pre.find(';', pos) + 1;
                } else {
                    FUZZ_CHECK(pre[pos] != '<' && pre[pos] != '>');
                    const std::size_t n = utf8_length(pre, pos);
                    FUZZ_CHECK(n > 0);
                    text = std::string(pre.substr(pos, n));
                    pos += n;
                }
                FUZZ_CHECK(attribute >= 0);
                shown.emplace_back(static_cast<Attribute>(attribute), text);
            }
        }
        FUZZ_CHECK(attribute < 0);  // each block closes its span
    }
    return shown;
}

void check_parse(const std::vector<Piece>& pieces, std::string_view bytes) {
    std::size_t from = 0;  // the text must come from the input, in order
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& piece = pieces[i];
        if (piece.kind != Piece::Kind::text) continue;
        FUZZ_CHECK(!piece.text.empty());
        if (i > 0 && pieces[i - 1].kind == Piece::Kind::text) FUZZ_CHECK(pieces[i - 1].attribute != piece.attribute);
        for (char c : piece.text) {
            FUZZ_CHECK(c != '\r' && c != '\n');
            from = bytes.find(c, from);
            FUZZ_CHECK(from != std::string_view::npos);
            ++from;
        }
    }
}

std::string terminal_text(const std::vector<Piece>& pieces, bool colors) {
    TextRenderer renderer;
    renderer.colors = colors;
    std::string out;
    for (const Piece& piece : pieces) render_text(renderer, piece, out);
    return out + text_tail(renderer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t title_size = std::min<std::size_t>(data[0] % 32, input.size());
    const std::string_view bytes = input.substr(0, input.size() - title_size);
    const std::string_view title = input.substr(input.size() - title_size);

    const std::vector<Piece> pieces = parse_bulletin(bytes);
    check_parse(pieces, bytes);
    Parser parser;
    std::vector<Piece> streamed;
    const std::size_t step = 1 + data[0] / 32;
    for (std::size_t pos = 0; pos < bytes.size(); pos += step) parse_chunk(parser, bytes.substr(pos, step), streamed);
    parse_end(parser, streamed);
    FUZZ_CHECK(joined(streamed) == pieces);

    const std::vector<Shown> expected = from_parse(pieces);
    const std::string plain = terminal_text(pieces, false);
    FUZZ_CHECK(valid_utf8(plain));
    FUZZ_CHECK(plain.find('\x1b') == std::string::npos);
    std::string characters;
    for (const Shown& c : expected) characters += c.second;
    std::string plain_characters = plain;
    std::erase(plain_characters, '\n');
    std::erase(plain_characters, '\f');
    FUZZ_CHECK(plain_characters == characters);
    FUZZ_CHECK(from_terminal(terminal_text(pieces, true)) == expected);

    const std::string page = render_html_page(pieces, title);
    FUZZ_CHECK(valid_utf8(page));
    FUZZ_CHECK(from_html(page) == expected);
    // The title stays text: the head has exactly one <title> element and no
    // markup inside it.
    const std::size_t t0 = page.find("<title>");
    const std::size_t t1 = page.find("</title>");
    FUZZ_CHECK(t0 != std::string::npos && t1 != std::string::npos && t0 < t1);
    FUZZ_CHECK(page.find("<title>", t0 + 1) == std::string::npos);
    const std::string_view shown_title = std::string_view(page).substr(t0 + 7, t1 - t0 - 7);
    FUZZ_CHECK(shown_title.find_first_of("<>") == std::string_view::npos);
    return 0;
}
