#pragma once
// Turning a bulletin (code page 437 bytes with PCBoard @X colour codes) into
// what a caller sees: pure functions, so both renderings can be checked
// without a terminal or a browser.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zental::view {

// A PC text attribute, as the two digits of "@Xbf" give it: bits 0-3 the
// foreground (0-15), bits 4-6 the background (0-7), bit 7 blinking.
using Attribute = std::uint8_t;

// The colour a bulletin starts in before its first code: light grey on black.
inline constexpr Attribute start_attribute = 0x07;

struct ColorCode {
    enum class Kind { set, save, restore };
    Kind kind = Kind::set;
    Attribute attribute = start_attribute;  // for `set`
};

// The @X code that starts at `pos` of `text`: "@X" and two hexadecimal
// digits of either case. "@X00" saves the current colour and "@XFF" restores
// it; any other pair selects a colour. Nothing when the bytes there are not a
// whole code (they are then text).
std::optional<ColorCode> color_code_at(std::string_view text, std::size_t pos);

// A stretch of one line's text in one colour; `text` is code page 437.
struct TextRun {
    Attribute attribute = start_attribute;
    std::string text;
    friend bool operator==(const TextRun&, const TextRun&) = default;
};

using BulletinLine = std::vector<TextRun>;

// Splits a bulletin into lines of coloured runs. CR LF, a lone LF and a lone
// CR each end a line; a last line without a line end counts when it holds
// text. Colours carry over from one line to the next, as they do on a
// caller's screen. Adjacent runs never share a colour and no run is empty.
std::vector<BulletinLine> parse_bulletin(std::string_view bytes);

// The SGR sequence that selects `attribute` from a reset: bright foregrounds
// as 90-97, a background 8-15 as 0-7 with blink (5).
std::string select_attribute(Attribute attribute);

// The lines as UTF-8 for a terminal, each ended by "\n". With `colors`, every
// line that shows text selects its colours and ends with a reset (SGR 0), so
// that a pager or a later prompt never inherits them.
std::string render_terminal(const std::vector<BulletinLine>& lines, bool colors);

// One self-contained HTML page: a <pre> of coloured spans in the PC palette,
// titled with `title` (any bytes; escaped, and made valid UTF-8).
std::string render_html(const std::vector<BulletinLine>& lines, std::string_view title);

}  // namespace zental::view
