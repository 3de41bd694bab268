#pragma once
// Turning a bulletin (code page 437 bytes with PCBoard @X colour codes) into
// what a caller sees: pure functions over small pieces, so that a file of any
// size streams through in bounded memory and every rendering can be checked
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

// What the bulletin tells the caller's screen, in file order.
struct Piece {
    enum class Kind {
        text,          // `text` (code page 437) in `attribute`
        line_end,      // CR LF, a lone LF or a lone CR
        clear_screen,  // @CLS@
        pause,         // @MORE@: the board waits for the caller
    };
    Kind kind = Kind::text;
    Attribute attribute = start_attribute;
    std::string text;
    friend bool operator==(const Piece&, const Piece&) = default;
};

// The reading state carried from one chunk of a file to the next: colours,
// and the few bytes at a chunk's end that may begin a code.
struct Parser {
    Attribute current = start_attribute;
    Attribute saved = start_attribute;  // a restore with nothing saved: the start colour
    std::string held;
    bool ended = false;  // a SAUCE record began: the rest is not text
};

// Appends the pieces of `chunk` to `out`. Besides @X codes, @CLS@ and
// @MORE@, it reads the colour sequences of an ANSI file (ESC [ ... m) and
// stops at the end-of-file byte that begins a SAUCE record, so that what
// `render_ansi` writes reads back as the same screen. Every other byte,
// control bytes and other @ macros included, is text. A run of text in one
// colour may come as several pieces when it spans chunks.
void parse_chunk(Parser& parser, std::string_view chunk, std::vector<Piece>& out);

// Appends what the held bytes were, once the file has ended.
void parse_end(Parser& parser, std::vector<Piece>& out);

// A whole file at once: adjacent text pieces never share a colour and no
// text piece is empty.
std::vector<Piece> parse_bulletin(std::string_view bytes);

// The SGR sequence that selects `attribute` from a reset: bright foregrounds
// as 90-97, a background 8-15 as 0-7 with blink (5).
std::string select_attribute(Attribute attribute);

// Where pages break when nobody is there to press a key: @CLS@ and @MORE@
// each end the page that has been shown, an empty page is never made, and a
// line end right after @MORE@ belongs to the row the board paused on. The
// renderers below use it; `feed` says what to write before a piece.
struct Pager {
    bool page_shown = false;    // the current page holds something
    bool break_due = false;     // the next thing shown starts a new page
    bool pause_due = false;     // ... after a pause marker
    bool after_pause = false;   // the last piece was @MORE@
};

struct PageStep {
    bool page_break = false;  // end the page before the piece
    bool pause = false;       // with a pause marker
    bool show = false;        // the piece itself is shown (a text or line end)
};

PageStep pager_feed(Pager& pager, const Piece& piece);

// True when a pause waits unshown at the end of the file.
bool pager_pause_at_end(const Pager& pager);

// Text for a terminal, a pager or a file, as UTF-8 with "\n" line ends.
// With `colors`, every line that shows text selects its colours and ends
// with a reset (SGR 0), so that a pager or a later prompt never inherits
// them. With `pages` (nobody to press a key), a page break is a line of its
// own holding a form feed; otherwise @CLS@ clears the screen and @MORE@
// writes nothing (the program itself waits there).
struct TextRenderer {
    bool colors = true;
    bool pages = true;
    Pager pager;
    std::optional<Attribute> selected;  // colours selected on the current line
    bool line_open = false;             // text shown since the last line end
};

void render_text(TextRenderer& renderer, const Piece& piece, std::string& out);

// Resets the colours when the current line selected any (before a prompt).
void reset_text_colors(TextRenderer& renderer, std::string& out);

// Ends a last line that has no line end, so nothing inherits its colours.
std::string text_tail(TextRenderer& renderer);

// One self-contained HTML page, written head first, then a <pre> block of
// 80 columns for each page, with a marker where the board pauses.
struct HtmlRenderer {
    Pager pager;
    bool block_open = false;
    std::optional<Attribute> open_span;
};

// The page's head, titled with `title` (any bytes; escaped, and made valid
// UTF-8).
std::string html_head(std::string_view title);
void render_html(HtmlRenderer& renderer, const Piece& piece, std::string& out);
std::string html_tail(HtmlRenderer& renderer);

// The whole page of a bulletin at once.
std::string render_html_page(const std::vector<Piece>& pieces, std::string_view title);

// The last part of a path: the name a page is titled with.
std::string_view base_name(std::string_view path);

// An ANSI art file: code page 437 bytes, CR LF, SGR colours in the classic
// form (1 for bright foregrounds, 5 for backgrounds 8-F), the pages one
// after another with an empty line where the board pauses, and a SAUCE
// record at the end.
struct AnsiRenderer {
    Pager pager;
    std::optional<Attribute> selected;
    std::uint64_t bytes = 0;     // written before the SAUCE record
    std::uint64_t lines = 0;     // line ends written
    bool line_open = false;      // text written since the last line end
    bool after_at = false;       // the last byte written is an '@' of the text
    // The board's name, taken from the first report's header: the row
    // after the first that begins with a title bar's corner.
    int header_row = 0;          // 0 looking for a title bar, 2 on the name row, 3 done
    std::string row_text;        // the current row's text (kept short)
    std::string board_name;
};

// The SGR sequence of an ANSI art file for `attribute`, from a reset.
std::string ansi_art_attribute(Attribute attribute);

void render_ansi(AnsiRenderer& renderer, const Piece& piece, std::string& out);

// The colour reset, the end-of-file byte and the SAUCE record. `title` is
// used when no board name was found; `date` is "CCYYMMDD".
std::string ansi_tail(AnsiRenderer& renderer, std::string_view title, std::string_view date);

}  // namespace zental::view
