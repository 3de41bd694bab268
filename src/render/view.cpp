/*
 * Turns code page 437 bytes with colour codes and page macros into pieces, then writes the pieces
 * as terminal text, HTML or ANSI art. Both halves stream: Parser carries the colours and an
 * undecided tail from chunk to chunk, and each renderer struct carries what is open or selected.
 * The HTML and ANSI renderers, and the text one when it has pages, ask pager_feed what must come
 * before a piece, so pieces must arrive in file order. After the last chunk comes parse_end, and
 * after the last piece the renderer's tail function, which closes what is still open.
 */
#include "render/view.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "render/pc_text.h"

namespace zental::view {
namespace {

std::optional<int> hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return std::nullopt;
}

// Appends to the last piece when it is text of the same colour, so runs
// stay maximal within a chunk.
void append_text(std::vector<Piece>& out, Attribute attribute, char byte) {
    // `out` may still hold pieces of an earlier chunk; if the caller kept them, a run goes on
    // across the chunk border.
    if (out.empty() || out.back().kind != Piece::Kind::text || out.back().attribute != attribute)
        out.push_back(Piece{Piece::Kind::text, attribute, {}});
    out.back().text += byte;
}

enum class Match { no, more, yes };

// `length` counts only for `yes`; for `more` the parser holds everything from the current position
// on.
struct Found {
    Match match = Match::no;
    std::size_t length = 0;
};

// Matches `pattern` at `pos`, where '#' stands for a hexadecimal digit.
// `more` when the bytes so far agree but the file may go on past them.
Found match_pattern(std::string_view s, std::size_t pos, bool final, std::string_view pattern) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // At the end of the file no further bytes can complete the pattern, so a partial match
        // such as "@CL" becomes plain text instead of being held.
        if (pos + i >= s.size()) return {final ? Match::no : Match::more, 0};
        const char c = s[pos + i];
        const bool ok = pattern[i] == '#' ? hex_digit(c).has_value() : c == pattern[i];
        if (!ok) return {};
    }
    return {Match::yes, pattern.size()};
}

// A full match wins at once, while `more` is only remembered, so that a later pattern that fails
// does not hide it. No pattern in a list used here is the beginning of another, so their order
// does not affect the result.
Found first_match(std::string_view s, std::size_t pos, bool final, std::initializer_list<std::string_view> patterns) {
    Found best;
    for (std::string_view pattern : patterns) {
        const Found found = match_pattern(s, pos, final, pattern);
        if (found.match == Match::yes) return found;
        if (found.match == Match::more) best = found;
    }
    return best;
}

// Longest ESC [ ... m read as colours; a longer sequence is text.
constexpr std::size_t longest_sgr = 32;

// ESC [ digits and semicolons m.
Found match_sgr(std::string_view s, std::size_t pos, bool final) {
    // The caller has already seen the ESC at `pos`, so checking starts at 1. The last index tried
    // is 31, which keeps an undecided sequence, and with it the held bytes, to 31 at most.
    for (std::size_t i = 1; i < longest_sgr; ++i) {
        if (pos + i >= s.size()) return {final ? Match::no : Match::more, 0};
        const char c = s[pos + i];
        if (i == 1) {
            if (c != '[') return {};
        } else if (c == 'm') {
            return {Match::yes, i + 1};
        } else if (!((c >= '0' && c <= '9') || c == ';')) {
            return {};
        }
    }
    return {};
}

// PC colour numbers and ANSI colour numbers swap red and blue, cyan and
// brown; the table is its own inverse.
constexpr int pc_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Applies the semicolon-separated numbers from left to right. An empty field counts as 0, so
// "ESC[m" and a trailing semicolon both reset to the start colour. Numbers that no branch below
// knows change nothing.
Attribute apply_sgr(Attribute attribute, std::string_view parameters) {
    std::size_t start = 0;
    // Numbers still to pass over: the arguments of a 256-colour (38;5;n) or
    // RGB (38;2;r;g;b) colour, which the PC palette has no place for; read as
    // codes of their own, a 5 or a 1 among them would blink or brighten.
    int skip = 0;
    int extended = 0;  // the number after a 38 or 48
    while (true) {
        // `find` gives npos for the last field; `min` turns that into the end of the string, which
        // also ends the loop.
        const std::size_t end = std::min(parameters.find(';', start), parameters.size());
        int n = 0;
        // Stopping once n reaches 1000 keeps a long run of digits from overflowing the int; such a
        // number matches no code anyway.
        for (std::size_t i = start; i < end && n < 1000; ++i) n = n * 10 + (parameters[i] - '0');
        // For "38;5;1" the 38 sets `extended`, the 5 sets `skip` to 1, and the 1 is passed over.
        // The value -1 matches none of the codes below, so neither blink nor brightness is
        // touched.
        if (extended == 1) {
            skip = n == 5 ? 1 : n == 2 ? 3 : 0;
            extended = 0;
            n = -1;
        } else if (skip > 0) {
            --skip;
            n = -1;
        } else if (n == 38 || n == 48) {
            extended = 1;
        }
        // Replaces only the bits in `mask`. Because 30-37 leave bit 3 alone, "1;31" and "31;1"
        // both give foreground 12, while 91 sets hue and brightness together.
        const auto keep = [&](int mask, int bits) {
            attribute = static_cast<Attribute>((attribute & ~mask) | bits);
        };
        if (n == 0) attribute = start_attribute;
        else if (n == 1) keep(0x08, 0x08);
        else if (n == 5) keep(0x80, 0x80);
        else if (n == 22) keep(0x08, 0);
        else if (n == 25) keep(0x80, 0);
        else if (n >= 30 && n <= 37) keep(0x07, pc_ansi[n - 30]);
        else if (n == 39) keep(0x07, 0x07);
        else if (n >= 40 && n <= 47) keep(0x70, pc_ansi[n - 40] << 4);
        else if (n == 49) keep(0x70, 0);
        else if (n >= 90 && n <= 97) keep(0x0F, 0x08 | pc_ansi[n - 90]);
        else if (n >= 100 && n <= 107) keep(0xF0, 0x80 | pc_ansi[n - 100] << 4);
        if (end == parameters.size()) return attribute;
        start = end + 1;
    }
}

// Walks the bytes once, turning codes into state changes or pieces and the rest into text. `final`
// says that no more bytes follow, so that nothing is left undecided.
void parse(Parser& parser, std::string_view chunk, bool final, std::vector<Piece>& out) {
    if (parser.ended) return;
    std::string joined;
    std::string_view s = chunk;
    // Held bytes are put in front of the new chunk and scanned again from their start. `joined`
    // must outlive the loop, since `s` looks into it; with nothing held the chunk is read in
    // place, without a copy.
    if (!parser.held.empty()) {
        joined = std::move(parser.held);
        joined += chunk;
        s = joined;
    }
    // A moved-from string has an unspecified value, so it is cleared before anything new may be
    // held.
    parser.held.clear();
    for (std::size_t pos = 0; pos < s.size();) {
        const char c = s[pos];
        Found found;
        if (c == '@') found = first_match(s, pos, final, {"@X##", "@CLS@", "@MORE@"});
        else if (c == '\x1b') found = match_sgr(s, pos, final);
        else if (c == '\x1a') found = first_match(s, pos, final, {"\x1a" "SAUCE00", "\x1a" "COMNT"});
        else if (c == '\r') {
            // A CR needs the next byte to tell CR LF from a lone CR. At a chunk's end it is held,
            // so a CR LF cut in two still gives one line end; at the end of the file it counts
            // alone.
            if (pos + 1 < s.size()) found = {Match::yes, s[pos + 1] == '\n' ? 2u : 1u};
            else found = {final ? Match::yes : Match::more, 1};
        } else if (c == '\n') found = {Match::yes, 1};
        if (found.match == Match::more) {
            parser.held.assign(s.substr(pos));
            return;
        }
        if (found.match == Match::no) {
            // Only this one byte becomes text, and matching starts afresh at the next, so in
            // "@CL@X0F" the colour code is still found.
            append_text(out, parser.current, c);
            ++pos;
            continue;
        }
        if (c == '@' && s[pos + 1] == 'X') {
            // The match has already checked both digits, so `code` holds a value here.
            const auto code = color_code_at(s, pos);
            switch (code->kind) {
                case ColorCode::Kind::set: parser.current = code->attribute; break;
                case ColorCode::Kind::save: parser.saved = parser.current; break;
                case ColorCode::Kind::restore: parser.current = parser.saved; break;
            }
        } else if (c == '@') {
            // Only "@CLS@" and "@MORE@" can reach this branch, so the letter after the '@' tells
            // them apart.
            out.push_back(Piece{s[pos + 1] == 'C' ? Piece::Kind::clear_screen : Piece::Kind::pause, parser.current, {}});
        } else if (c == '\x1b') {
            // Cuts off "ESC[" in front and 'm' behind: "ESC[1;31m" has length 7 and leaves the
            // four characters "1;31".
            parser.current = apply_sgr(parser.current, s.substr(pos + 2, found.length - 3));
        } else if (c == '\x1a') {
            // From here on parse returns at once, so the record and later chunks yield no pieces.
            parser.ended = true;
            return;
        } else {
            out.push_back(Piece{Piece::Kind::line_end, parser.current, {}});
        }
        pos += found.length;
    }
}

// Quotes stay as they are, because this text is placed between tags and not inside an attribute.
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
    // Only four lead bytes narrow this range. E0 80 80, for instance, fails because 80 is below
    // A0, so the code point itself need not be computed.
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
        return 0;
    }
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
        // A bad byte is replaced alone and reading resumes at the next one, so a three-byte
        // sequence cut after two bytes shows as two U+FFFD.
        if (length == 0 || (length == 1 && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F))) {
            out += "\xEF\xBF\xBD";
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

// Indexed by PC colour number, so blue is 1 and red is 4. page_style uses all 16 for foregrounds
// and the first 8 for backgrounds.
constexpr std::array<const char*, 16> pc_palette = {
    "000000", "0000AA", "00AA00", "00AAAA", "AA0000", "AA00AA", "AA5500", "AAAAAA",
    "555555", "5555FF", "55FF55", "55FFFF", "FF5555", "FF55FF", "FFFF55", "FFFFFF",
};

constexpr char hex_digits[] = "0123456789abcdef";

// 0x9E gives "fe b1 blink". The names must stay in step with the selectors that page_style writes
// from the same digits.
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
    // Each page is a block of 80 columns that wraps where the caller's
    // screen would; the line height leaves room for descenders.
    css += "body { margin: 0; padding: 1em; background: #000000; color: #AAAAAA;\n";
    css += "  font-family: \"DejaVu Sans Mono\", \"Cascadia Mono\", Consolas, \"Liberation Mono\", "
           "\"Lucida Console\", \"Courier New\", monospace; }\n";
    css += "pre { margin: 0 0 1em 0; width: 80ch; background: #000000; line-height: 1.2;\n";
    css += "  font-family: inherit; white-space: pre-wrap; word-break: break-all; line-break: anywhere; }\n";
    css += ".more { width: 80ch; margin: 0 0 1em 0; padding: 0.2em 0; text-align: center;\n";
    css += "  color: #FFFF55; border: 1px dashed #555555; }\n";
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

// Any `pos` up to the end of the text may be passed; fewer than four bytes left means no code.
std::optional<ColorCode> color_code_at(std::string_view text, std::size_t pos) {
    if (pos + 4 > text.size() || text[pos] != '@' || text[pos + 1] != 'X') return std::nullopt;
    const auto background = hex_digit(text[pos + 2]);
    const auto foreground = hex_digit(text[pos + 3]);
    if (!background || !foreground) return std::nullopt;
    // "@X1E" gives 1 << 4 | 14 = 0x1E, yellow on blue. The pairs 00 and FF are taken for save and
    // restore, so those two attributes cannot be selected by an @X code.
    const auto attribute = static_cast<Attribute>(*background << 4 | *foreground);
    if (attribute == 0x00) return ColorCode{ColorCode::Kind::save, attribute};
    if (attribute == 0xFF) return ColorCode{ColorCode::Kind::restore, attribute};
    return ColorCode{ColorCode::Kind::set, attribute};
}

void parse_chunk(Parser& parser, std::string_view chunk, std::vector<Piece>& out) { parse(parser, chunk, false, out); }

// With an empty chunk only the held bytes are read again, now with nothing able to stay undecided:
// "@MO" comes out as text and a held CR as a line end.
void parse_end(Parser& parser, std::vector<Piece>& out) { parse(parser, {}, true, out); }

std::vector<Piece> parse_bulletin(std::string_view bytes) {
    Parser parser;
    std::vector<Piece> pieces;
    // Both calls append to the same vector, so held bytes that turn out to be text join the run
    // before them.
    parse_chunk(parser, bytes, pieces);
    parse_end(parser, pieces);
    return pieces;
}

std::string select_attribute(Attribute attribute) {
    // The leading 0 clears blink and colours left by an earlier selection, so the result does not
    // depend on what was active. 0x9E gives "ESC[0;93;44;5m".
    std::string sgr = "\x1b[0;" + std::to_string(ansi_foreground(attribute & 0x0F)) + ";" +
                      std::to_string(ansi_background((attribute >> 4) & 0x07));
    if (attribute & 0x80) sgr += ";5";
    sgr += "m";
    return sgr;
}

// Macros only set flags; the break or pause is handed out with the next piece that is shown. That
// is why several @CLS@ in a row make one break, and why one at the end of the file makes no empty
// page.
PageStep pager_feed(Pager& pager, const Piece& piece) {
    PageStep step;
    switch (piece.kind) {
        case Piece::Kind::clear_screen:
            // Before anything has been shown there is no page to end, so a leading @CLS@ leaves
            // break_due false.
            pager.break_due = pager.break_due || pager.page_shown;
            pager.after_pause = false;
            return step;
        case Piece::Kind::pause:
            pager.break_due = pager.break_due || pager.page_shown;
            // Unlike the break, the pause is due even when nothing has been shown yet.
            pager.pause_due = true;
            pager.after_pause = true;
            return step;
        case Piece::Kind::line_end:
            // The swallowed line end leaves break_due and pause_due set: in "@MORE@", CR LF,
            // "text", it is the text that brings the break and the pause.
            if (pager.after_pause) {  // the row the board paused on
                pager.after_pause = false;
                return step;
            }
            break;
        case Piece::Kind::text: break;
    }
    pager.after_pause = false;
    step.page_break = pager.break_due;
    step.pause = pager.pause_due;
    step.show = true;
    // Each request is handed out once; the piece being shown now is the first on its page or
    // continues it.
    pager.break_due = pager.pause_due = false;
    pager.page_shown = true;
    return step;
}

// The flag is cleared by the next shown piece, so if it is still set, nothing was shown after the
// last @MORE@.
bool pager_pause_at_end(const Pager& pager) { return pager.pause_due; }

void reset_text_colors(TextRenderer& renderer, std::string& out) {
    // An empty `selected` means no colour is active, so calling this twice writes a single reset.
    if (renderer.selected) out += "\x1b[0m";
    renderer.selected.reset();
}

void render_text(TextRenderer& renderer, const Piece& piece, std::string& out) {
    // Without pages the pager is left alone, and screen macros are handled right here.
    if (!renderer.pages) {
        if (piece.kind == Piece::Kind::clear_screen) {
            reset_text_colors(renderer, out);
            out += "\x1b[H\x1b[2J";
            renderer.line_open = false;
        }
        if (piece.kind == Piece::Kind::clear_screen || piece.kind == Piece::Kind::pause) return;
    } else {
        const PageStep step = pager_feed(renderer.pager, piece);
        if (step.page_break || step.pause) {
            reset_text_colors(renderer, out);
            // Ends an unfinished line first, so that the form feed stands on a line of its own.
            if (renderer.line_open) out += '\n';
            out += "\f\n";
            renderer.line_open = false;
        }
        if (!step.show) return;
    }
    if (piece.kind == Piece::Kind::line_end) {
        // The reset comes before the newline so that a background colour does not run on into the
        // next line. It also empties `selected`, which makes the next text choose its colour
        // again.
        reset_text_colors(renderer, out);
        out += '\n';
        renderer.line_open = false;
        return;
    }
    // An empty optional differs from every attribute, so the first text of a line always selects.
    if (renderer.colors && renderer.selected != piece.attribute) {
        out += select_attribute(piece.attribute);
        renderer.selected = piece.attribute;
    }
    out += cp437_text_to_utf8(piece.text);
    renderer.line_open = true;
}

std::string text_tail(TextRenderer& renderer) {
    std::string out;
    reset_text_colors(renderer, out);
    if (renderer.line_open) out += '\n';
    renderer.line_open = false;
    return out;
}

std::string html_head(std::string_view title) {
    std::string out;
    out += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>";
    out += html_escape_name(title);
    out += "</title>\n<style>\n";
    out += page_style();
    out += "</style>\n</head>\n<body>\n";
    return out;
}

namespace {

// The span is closed before the block that contains it, to keep the tags nested. Both flags are
// cleared, so a second call writes nothing.
void close_block(HtmlRenderer& renderer, std::string& out) {
    if (renderer.open_span) out += "</span>";
    renderer.open_span.reset();
    if (renderer.block_open) out += "</pre>\n";
    renderer.block_open = false;
}

constexpr const char* pause_marker = "<div class=\"more\">&#x25BC; the board pauses here &#x25BC;</div>\n";

}  // namespace

void render_html(HtmlRenderer& renderer, const Piece& piece, std::string& out) {
    const PageStep step = pager_feed(renderer.pager, piece);
    // The marker is a div and may not stand inside a <pre>, so the block is closed before it is
    // written.
    if (step.page_break || step.pause) close_block(renderer, out);
    if (step.pause) out += pause_marker;
    if (!step.show) return;
    // A block is opened only once a piece is really shown, so a page break by itself leaves no
    // empty <pre>.
    if (!renderer.block_open) {
        // A line end straight after <pre> is dropped by the parser: give it
        // one, so an empty first line of the page survives.
        out += "<pre>\n";
        renderer.block_open = true;
    }
    if (piece.kind == Piece::Kind::line_end) {
        // The line end is written inside the open span, if there is one, so text of the same
        // colour needs no new tag on the next row.
        out += '\n';
        return;
    }
    if (renderer.open_span != piece.attribute) {
        if (renderer.open_span) out += "</span>";
        out += "<span class=\"" + span_classes(piece.attribute) + "\">";
        renderer.open_span = piece.attribute;
    }
    out += html_escape_cp437(piece.text);
}

std::string html_tail(HtmlRenderer& renderer) {
    std::string out;
    close_block(renderer, out);
    // A pause is normally written ahead of the next shown piece; with none left to come, it is
    // written here.
    if (pager_pause_at_end(renderer.pager)) out += pause_marker;
    out += "</body>\n</html>\n";
    return out;
}

std::string render_html_page(const std::vector<Piece>& pieces, std::string_view title) {
    HtmlRenderer renderer;
    std::string out = html_head(title);
    for (const Piece& piece : pieces) render_html(renderer, piece, out);
    return out + html_tail(renderer);
}

// Trailing slashes are dropped first, so "a/b/" gives "b". A path of slashes alone gives "/" and
// an empty one stays empty. The result looks into `path` and must not outlive its bytes.
std::string_view base_name(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || path.size() == 1) return path;
    return path.substr(slash + 1);
}

// 0x9E gives "ESC[0;1;5;33;44m", and apply_sgr reads that back as 07, 0F, 8F, 8E and at last 9E.
// The leading 0 matters: without it, brightness or blink from the colour before would stay on.
std::string ansi_art_attribute(Attribute attribute) {
    std::string sgr = "\x1b[0;";
    if (attribute & 0x08) sgr += "1;";
    if (attribute & 0x80) sgr += "5;";
    sgr += "3";
    sgr += static_cast<char>('0' + pc_ansi[attribute & 0x07]);
    sgr += ";4";
    sgr += static_cast<char>('0' + pc_ansi[(attribute >> 4) & 0x07]);
    sgr += "m";
    return sgr;
}

namespace {

// Bytes that an ANSI terminal or viewer would act on instead of showing:
// a user's name must not move the cursor, end the file or start a sequence.
char ansi_safe(char c) {
    switch (c) {
        case '\x00': return ' ';
        case '\x07': case '\x08': case '\x09': case '\x0c': case '\x1a': case '\x1b': return '?';
        default: return c;
    }
}

// True when `rest`, the text after an '@', begins a code or a macro, or
// could once the text goes on past its end.
bool may_complete_code(std::string_view rest) {
    for (std::string_view pattern : {"X##", "CLS@", "MORE@"}) {
        bool agrees = true;
        // Comparison stops at the shorter of the two, so "MO" at the end of a piece counts as a
        // match: the next piece might go on with "RE@".
        for (std::size_t i = 0; i < pattern.size() && i < rest.size() && agrees; ++i)
            agrees = pattern[i] == '#' ? hex_digit(rest[i]).has_value() : rest[i] == pattern[i];
        if (agrees) return true;
    }
    return false;
}

constexpr unsigned char double_down_right = 0xC9;  // a title bar's left corner
constexpr unsigned char double_vertical = 0xBA;
constexpr std::size_t row_text_limit = 200;

void ansi_line_end(AnsiRenderer& renderer, std::string& out) {
    out += "\r\n";
    renderer.bytes += 2;
    ++renderer.lines;
    renderer.line_open = false;
    renderer.after_at = false;
    // The name row is tested before the title bar, so the row that opens the title bar is not
    // itself taken for the name: one call moves 0 to 2, the next 2 to 3.
    if (renderer.header_row == 2) {
        std::string_view name = renderer.row_text;
        if (!name.empty() && static_cast<unsigned char>(name.front()) == double_vertical) name.remove_prefix(1);
        if (!name.empty() && static_cast<unsigned char>(name.back()) == double_vertical) name.remove_suffix(1);
        const std::size_t first = name.find_first_not_of(' ');
        name = first == std::string_view::npos ? std::string_view{} : name.substr(first, name.find_last_not_of(' ') - first + 1);
        // Copies the bytes out of row_text, which `name` looks into, before row_text is cleared
        // below.
        renderer.board_name = name;
        renderer.header_row = 3;
    } else if (renderer.header_row == 0 && !renderer.row_text.empty() &&
               static_cast<unsigned char>(renderer.row_text.front()) == double_down_right) {
        renderer.header_row = 2;
    }
    renderer.row_text.clear();
}

// Adds exactly `width` bytes, cutting or filling as needed; a field of another size would shift
// every field after it in the SAUCE record.
void put_field(std::string& out, std::string_view text, std::size_t width, char fill) {
    const std::string_view cut = text.substr(0, std::min(text.size(), width));
    out += cut;
    out.append(width - cut.size(), fill);
}

// Lowest byte first: 80 in two bytes is 0x50, 0x00.
void put_le(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

void render_ansi(AnsiRenderer& renderer, const Piece& piece, std::string& out) {
    const PageStep step = pager_feed(renderer.pager, piece);
    if (step.page_break || step.pause) {
        // Closing an open line takes one line end and the paused row a second, so an empty row
        // appears whether or not the last line was finished.
        if (renderer.line_open) ansi_line_end(renderer, out);  // a page starts on a row of its own
        if (step.pause) ansi_line_end(renderer, out);          // the row the board paused on
    }
    if (!step.show) return;
    if (piece.kind == Piece::Kind::line_end) {
        ansi_line_end(renderer, out);
        return;
    }
    // `selected` is kept across line ends, so a colour is written again only when it changes. The
    // sequence then also separates a preceding '@' from this text, hence after_at is cleared.
    if (renderer.selected != piece.attribute) {
        const std::string sgr = ansi_art_attribute(piece.attribute);
        out += sgr;
        renderer.bytes += sgr.size();
        renderer.selected = piece.attribute;
        renderer.after_at = false;
    }
    const std::string_view text = piece.text;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An '@' of the text and what follows it may spell a code or a macro
        // (the colours that stood between them are gone): a colour sequence
        // between the two keeps them text when the file is shown.
        if (renderer.after_at && may_complete_code(text.substr(i))) {
            const std::string sgr = ansi_art_attribute(piece.attribute);
            out += sgr;
            renderer.bytes += sgr.size();
        }
        out += ansi_safe(text[i]);
        renderer.after_at = text[i] == '@';
    }
    // Counts the text bytes only; the sequences above added their own size.
    renderer.bytes += piece.text.size();
    renderer.line_open = true;
    // The text is kept only until the name row has been read, and the limit bounds the memory a
    // very long row can take.
    if (renderer.header_row < 3 && renderer.row_text.size() < row_text_limit)
        renderer.row_text.append(piece.text, 0, row_text_limit - renderer.row_text.size());
}

std::string ansi_tail(AnsiRenderer& renderer, std::string_view title, std::string_view date) {
    std::string out = "\x1b[0m";
    // The reset belongs to the content and is counted; the 0x1A and the record after it are not.
    renderer.bytes += out.size();
    // A last row without a line end still takes up a row.
    const std::uint64_t lines = renderer.lines + (renderer.line_open ? 1 : 0);
    out += '\x1a';
    out += "SAUCE00";
    // From "SAUCE00" on the record has a fixed layout of 128 bytes, so the order and width of
    // these writes must not change.
    put_field(out, renderer.board_name.empty() ? title : std::string_view(renderer.board_name), 35, ' ');
    put_field(out, "", 20, ' ');  // author
    put_field(out, "", 20, ' ');  // group
    put_field(out, date, 8, ' ');
    // A count too large for its field is held at the field's maximum instead of wrapping round to
    // a small number.
    put_le(out, std::min<std::uint64_t>(renderer.bytes, 0xFFFFFFFF), 4);
    out += '\x01';  // character data
    out += '\x01';  // ANSI
    put_le(out, 80, 2);
    put_le(out, std::min<std::uint64_t>(lines, 0xFFFF), 2);
    put_le(out, 0, 4);  // TInfo3, TInfo4
    // Added as a char: the string literal "\x00" would end at its first byte and append nothing.
    out += '\x00';      // no comment lines
    out += '\x00';      // blinking, not iCE colours; no spacing or aspect preference
    put_field(out, std::string_view("IBM VGA"), 22, '\0');
    return out;
}

}  // namespace zental::view
