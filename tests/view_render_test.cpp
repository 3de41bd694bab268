// The previewer's parser and its renderings (text, HTML, ANSI art), on small
// bulletins whose expected output is written out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "render/view.h"

namespace zental::view {
namespace {

// "[{1F}ab{07}c][]" : one bracket per line, each run as its attribute in hex
// and its text, <CLS> and <MORE> where the macros stand. Adjacent text of one
// colour reads as one run, however the parser cut it.
std::string describe(const std::vector<Piece>& pieces) {
    // A digit can index this table directly because both halves of an attribute lie in 0 to 15:
    // 0x1F prints as 1 and F.
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "[";
    // Holds the colour of the run being printed, and is empty at the start and after each line end
    // or macro. An empty optional differs from every attribute, so the first text after such a
    // break prints its colour even if it has not changed.
    std::optional<Attribute> run;
    for (const Piece& piece : pieces) {
        switch (piece.kind) {
            case Piece::Kind::text:
                if (run != piece.attribute) {
                    out += '{';
                    out += digits[piece.attribute >> 4];
                    out += digits[piece.attribute & 0x0F];
                    out += '}';
                    run = piece.attribute;
                }
                out += piece.text;
                // Skips the reset below the switch. Two adjacent text pieces of one colour thus
                // print as one run, which lets a chunked parse compare equal to a whole one.
                continue;
            case Piece::Kind::line_end: out += "]["; break;
            case Piece::Kind::clear_screen: out += "<CLS>"; break;
            case Piece::Kind::pause: out += "<MORE>"; break;
        }
        // Reached after a line end or a macro, so the text that follows states its colour again:
        // "@X1Fa\r\nb" gives "[{1F}a][{1F}b]".
        run.reset();
    }
    // A final line end has already opened a bracket for a line that never comes, so "a\r\n" stands
    // here as "[{07}a][" and loses its last byte. An empty file is the single "[" and becomes the
    // empty string.
    if (out.ends_with("[")) out.pop_back();
    else out += ']';
    return out;
}

// Feeds the bytes to one parser in pieces, so whatever it holds back at a cut carries into the
// next call. The cuts must be in ascending order and no larger than the size: a descending pair
// would wrap the unsigned length. Equal cuts are allowed and give an empty chunk.
std::vector<Piece> parse_in_chunks(std::string_view bytes, const std::vector<std::size_t>& cuts) {
    Parser parser;
    std::vector<Piece> pieces;
    std::size_t start = 0;
    for (std::size_t cut : cuts) {
        parse_chunk(parser, bytes.substr(start, cut - start), pieces);
        start = cut;
    }
    // The rest after the last cut, which is the whole input when there are no cuts and empty when
    // the last cut is the size.
    parse_chunk(parser, bytes.substr(start), pieces);
    // Must come once, after the last chunk: an unfinished code such as "a@X1" can be settled as
    // text when it is known that nothing follows.
    parse_end(parser, pieces);
    return pieces;
}

// One row of the table below. The byte fields are std::string rather than C strings so that a row
// can hold a NUL, given with its explicit length.
struct ParseCase {
    const char* name;
    std::string bytes;
    std::string expected;
};

// Expected values are in the notation of describe. As an example of the ANSI rows, 1;34;41 gives
// 0x49: blue is 1, bold adds 8 and the red background is 4. A following 5;32 keeps bold and
// background, sets the blink bit and turns the text green, hence 0xCA. In the 256-colour and RGB
// row the arguments must be skipped, or their 5s and 1s would read as blink and bold.
TEST(ViewParse, ColourCodesAndLineEnds) {
    const std::vector<ParseCase> cases = {
        {"no code: start colour", "plain", "[{07}plain]"},
        {"code selects background and foreground", "@X1Fhi", "[{1F}hi]"},
        {"lower-case digits", "@X1fhi@Xab!", "[{1F}hi{AB}!]"},
        {"lower-case x is not a code", "@x1Fhi", "[{07}@x1Fhi]"},
        {"invalid second digit", "@X1Ghi", "[{07}@X1Ghi]"},
        {"invalid first digit", "@XG1hi", "[{07}@XG1hi]"},
        {"@X at the end of the file", "a@X", "[{07}a@X]"},
        {"one digit at the end of the file", "a@X1", "[{07}a@X1]"},
        {"one digit before a line end", "a@X1\r\nb", "[{07}a@X1][{07}b]"},
        {"a code cut by a line end is text", "@X\r\n1F", "[{07}@X][{07}1F]"},
        {"@ before a code is text", "@@X1Fa", "[{07}@{1F}a]"},
        {"clear screen and pause take no column", "a@CLS@b@MORE@c", "[{07}a<CLS>{07}b<MORE>{07}c]"},
        {"the macros between lines", "@MORE@\r\n@CLS@@X1Fa", "[<MORE>][<CLS>{1F}a]"},
        {"other macros are text", "@USER@x@ @cls@ @More@", "[{07}@USER@x@ @cls@ @More@]"},
        {"a macro cut short is text", "@CLS\r\n@MORE", "[{07}@CLS][{07}@MORE]"},
        {"@ inside a macro", "@@CLS@@", "[{07}@<CLS>{07}@]"},
        {"ANSI colours", "\x1b[0;1;34;41mA\x1b[5;32mB\x1b[mC", "[{49}A{CA}B{07}C]"},
        {"ANSI bright and default colours", "\x1b[96;100mA\x1b[22;25;39;49mB", "[{8B}A{07}B]"},
        {"256-colour and RGB forms change nothing", "\x1b[1;31mA\x1b[38;5;5;48;5;1mB\x1b[38;2;1;5;5;44mC\x1b[48;2;5;1;1mD",
         "[{0C}AB{1C}CD]"},
        {"other escapes are text", "\x1b[2Ja\x1b(b", "[{07}\x1b[2Ja\x1b(b]"},
        {"an escape cut short is text", "a\x1b[1", "[{07}a\x1b[1]"},
        {"a SAUCE record ends the text", "ab\x1aSAUCE00xy\r\nz", "[{07}ab]"},
        {"a comment block ends the text", "ab\x1a" "COMNTxy", "[{07}ab]"},
        {"a lone end-of-file byte is text", "a\x1a" "b", "[{07}a\x1a" "b]"},
        {"background 8-F keeps the blink bit", "@X8Fa@XF0b", "[{8F}a{F0}b]"},
        {"codes without text between leave one run", "@X1F@X2Ea", "[{2E}a]"},
        {"same colour again continues the run", "@X1Fa@X1Fb", "[{1F}ab]"},
        {"save is not a colour", "@X1Fa@X00b", "[{1F}ab]"},
        {"save then restore", "@X1Fa@X00@X2Eb@XFFc", "[{1F}a{2E}b{1F}c]"},
        {"the last save counts", "@X1F@X00@X2E@X00@X3Da@XFFb", "[{3D}a{2E}b]"},
        {"restore without save: start colour", "@X1Fa@XFFb", "[{1F}a{07}b]"},
        {"restore lasts until the next code", "@X00@X1Fa@XFFb\r\nc", "[{1F}a{07}b][{07}c]"},
        {"colour carries over a line end", "@X1Fa\r\nb", "[{1F}a][{1F}b]"},
        {"CR LF, LF and a lone CR each end a line", "a\r\nb\nc\rd", "[{07}a][{07}b][{07}c][{07}d]"},
        {"CR CR LF is two line ends", "a\r\r\nb", "[{07}a][][{07}b]"},
        {"LF CR is two line ends", "a\n\rb", "[{07}a][][{07}b]"},
        {"final line end adds no line", "a\r\n", "[{07}a]"},
        {"empty lines are kept", "\r\n\r\na", "[][][{07}a]"},
        {"codes after the last line end add no line", "a\r\n@X1F", "[{07}a]"},
        {"empty file", "", ""},
        {"NUL and high bytes are text", std::string("\x00\xC4@X4E\xFF", 7), std::string("[{07}\x00\xC4{4E}\xFF]", 13)},
    };
    // The trace names the row, and EXPECT lets the remaining rows run after a failure.
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(parse_bulletin(c.bytes)), c.expected);
    }
}

// A file streams through in chunks: a code, a macro, an escape or a CR LF
// cut by a chunk's end must read as if it came whole.
TEST(ViewParse, ChunksReadAsTheWholeFile) {
    // Chosen so that a cut can fall inside each construct. 1F is saved, 2E becomes 2C when the
    // escape asks for bold red on the same background, and the restore brings 1F back for the last
    // lines. Of the two 0x1A bytes the first is text and the second, followed by the SAUCE mark,
    // ends the file.
    const std::string bytes =
        "@CLS@@X1Fab\r\n@X00@X2E\x1b[1;31mc\rd@XFF\n@MORE@\r\n@X1@CL@MORE\x1b[1x\r\n\x1a\x1aSAUCE00 gone";
    const std::string whole = describe(parse_bulletin(bytes));
    // Pins the whole parse to a hand-written value first, since the comparisons below would also
    // pass if both sides were wrong in the same way.
    ASSERT_EQ(whole,
              "[<CLS>{1F}ab][{2C}c][{2C}d][<MORE>][{1F}@X1@CL@MORE\x1b[1x][{1F}\x1a]");
    // Both ends are included, so an empty first chunk and an empty last chunk are tried too.
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(describe(parse_in_chunks(bytes, {cut})), whole);
    }
    // Chunks of one byte: a code like "@X1F" is then spread over four calls, so the parser has to
    // keep a partial match across more than one chunk.
    std::vector<std::size_t> every_byte;
    for (std::size_t cut = 1; cut < bytes.size(); ++cut) every_byte.push_back(cut);
    EXPECT_EQ(describe(parse_in_chunks(bytes, every_byte)), whole);

    // Files made of the pieces codes are made of, cut at random places.
    const std::vector<std::string> fragments = {"@", "X", "1", "f", "CLS", "MORE", "\x1b", "[", ";", "5", "m",
                                                "\r", "\n", "\x1a", "SAUCE00", "COMNT", "a", "\xC4"};
    // A fixed seed and plain remainders give the same files on every run, so a failure can be
    // repeated.
    std::mt19937 random(12);
    for (int file = 0; file < 300; ++file) {
        std::string made;
        for (int i = 0; i < 40; ++i) made += fragments[random() % fragments.size()];
        std::vector<std::size_t> cuts;
        // The remainder is taken of size + 1 so that a cut may also fall at the very end.
        for (int i = 0; i < 4; ++i) cuts.push_back(random() % (made.size() + 1));
        // parse_in_chunks needs ascending cuts. Duplicates stay in and produce empty chunks.
        std::sort(cuts.begin(), cuts.end());
        // No expected text exists for random files, so the whole parse serves as the reference.
        // The file is printed on failure because its control bytes would otherwise be hard to see.
        EXPECT_EQ(describe(parse_in_chunks(made, cuts)), describe(parse_bulletin(made))) << testing::PrintToString(made);
    }
}

// Asks for a code at a given position without running the parser. In the text, codes start at 1,
// 5, 9 and 13. Position 17 has one digit left before the end and position 20 is the end itself,
// and both must answer that there is no code.
TEST(ViewParse, CodeKinds) {
    const std::string text = "x@X00@XFF@Xff@X7e@X0";
    struct Case {
        std::size_t pos;
        bool found;
        ColorCode::Kind kind;
        Attribute attribute;
    };
    const std::vector<Case> cases = {
        {0, false, ColorCode::Kind::set, 0},      {1, true, ColorCode::Kind::save, 0},
        {5, true, ColorCode::Kind::restore, 0},   {9, true, ColorCode::Kind::restore, 0},
        {13, true, ColorCode::Kind::set, 0x7E},   {17, false, ColorCode::Kind::set, 0},
        {text.size(), false, ColorCode::Kind::set, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pos);
        const auto code = color_code_at(text, c.pos);
        // Stops the test on a mismatch, as the lines below read through the optional.
        ASSERT_EQ(code.has_value(), c.found);
        if (!code) continue;
        EXPECT_EQ(code->kind, c.kind);
        // The attribute has a meaning to check for a colour code. For save and restore the table's
        // 0 is a filler and is not compared.
        if (c.kind == ColorCode::Kind::set) {
            EXPECT_EQ(code->attribute, c.attribute);
        }
    }
}

// The attribute's low half is the foreground and its high half the background, with the top bit as
// blink. The palette numbers blue 1 and red 4 where SGR has red 1 and blue 4, so the two swap:
// 0x41 is 34;41. Bright foregrounds use 90 to 97. For 0xCB, B gives 96 and C gives 41 plus blink.
TEST(ViewTerminal, PaletteToSgr) {
    const std::vector<std::pair<Attribute, std::string>> cases = {
        {0x07, "\x1b[0;37;40m"},    // light grey on black
        {0x1F, "\x1b[0;97;44m"},    // white on blue
        {0x41, "\x1b[0;34;41m"},    // blue on red
        {0x36, "\x1b[0;33;46m"},    // brown on cyan
        {0x25, "\x1b[0;35;42m"},    // magenta on green
        {0x70, "\x1b[0;30;47m"},    // black on light grey
        {0x08, "\x1b[0;90;40m"},    // dark grey
        {0x0C, "\x1b[0;91;40m"},    // light red
        {0x09, "\x1b[0;94;40m"},    // light blue
        {0x8E, "\x1b[0;93;40;5m"},  // yellow on black, blinking
        {0xCB, "\x1b[0;96;41;5m"},  // light cyan on red, blinking
        {0xF0, "\x1b[0;30;47;5m"},  // black on light grey, blinking
    };
    for (const auto& [attribute, sgr] : cases) {
        SCOPED_TRACE(static_cast<int>(attribute));
        EXPECT_EQ(select_attribute(attribute), sgr);
    }
}

// A framed box as the report frames draw it: frame colour, text colour,
// the line-end code with nothing after it, an empty line.
const std::string framed_box =
    "@X0B\xC9\xCD\xCD\xCD\xCD\xBB@X0E\r\n"
    "@X0B\xBA@X1Fok @X9E!@X0B\xBA@X0E\r\n"
    "\r\n"
    "@X0B\xC8\xCD\xCD\xCD\xCD\xBC@X0E\r\n";

// Renders the pieces in order through one renderer, which carries the state between them, and then
// adds the tail. The tail has to be asked for after the last piece, because what it closes depends
// on how the output ended.
std::string text_of(const std::vector<Piece>& pieces, bool colors, bool pages = true) {
    TextRenderer renderer;
    renderer.colors = colors;
    renderer.pages = pages;
    std::string out;
    for (const Piece& piece : pieces) render_text(renderer, piece, out);
    return out + text_tail(renderer);
}

// Colour is reset before each line end and selected anew on the next line, so no background runs
// on past the text. A code with no text after it, like the @X0E at each line's end, writes
// nothing, and the empty line has no escapes at all.
TEST(ViewTerminal, FramedBoxInColour) {
    const std::string expected =
        "\x1b[0;96;40m\xE2\x95\x94\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x97\x1b[0m\n"
        "\x1b[0;96;40m\xE2\x95\x91\x1b[0;97;44mok \x1b[0;93;44;5m!\x1b[0;96;40m\xE2\x95\x91\x1b[0m\n"
        "\n"
        "\x1b[0;96;40m\xE2\x95\x9A\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x9D\x1b[0m\n";
    EXPECT_EQ(text_of(parse_bulletin(framed_box), true), expected);
}

// The same box without colour: the frame bytes still turn into UTF-8, 0xC9 for instance into the
// three bytes of the top left corner.
TEST(ViewTerminal, FramedBoxPlain) {
    EXPECT_EQ(text_of(parse_bulletin(framed_box), false),
              "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x97\n"  // ╔════╗
              "\xE2\x95\x91ok !\xE2\x95\x91\n"                                              // ║ok !║
              "\n"
              "\xE2\x95\x9A\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x9D\n");  // ╚════╝
}

// The tail supplies what the file left out: first the colour reset, then the line end.
TEST(ViewTerminal, LastLineWithoutLineEndIsEndedAndReset) {
    EXPECT_EQ(text_of(parse_bulletin("@X4Fend"), true), "\x1b[0;97;41mend\x1b[0m\n");
}

// The input is 12 bytes long. The cut at 7 falls between "c" and "d", so the run arrives as two
// pieces but must select its colour once. The cut at 12 adds an empty last chunk.
TEST(ViewTerminal, ARunCutByChunksSelectsItsColourOnce) {
    EXPECT_EQ(text_of(parse_in_chunks("@X1Fabcd\r\nef", {7, 12}), true),
              "\x1b[0;97;44mabcd\x1b[0m\n\x1b[0;97;44mef\x1b[0m\n");
}

// How the board's clear screen and pause come out where nobody presses a
// key (pages) and on a terminal (where the program itself waits).
TEST(ViewTerminal, PagesAndScreens) {
    // One bulletin with both of its renderings. An empty screen field means that rendering is not
    // checked for the row.
    struct Case {
        const char* name;
        std::string bulletin;
        std::string pages;   // plain text, away from a terminal
        std::string screen;  // in colour, on a terminal
    };
    // With pages, a break is a form feed on a line of its own, and a pause directly followed by a
    // clear screen makes one break, not two. A line holding nothing but a pause adds no empty
    // line, while the line end after a lone clear screen does. On a terminal the clear screen
    // becomes cursor home and erase, and the pause itself writes nothing.
    const std::vector<Case> cases = {
        {"the bulletin's own layout: a page break where the board pauses",
         "@CLS@a\r\n@MORE@\r\n@CLS@b\r\n", "a\n\f\nb\n",
         "\x1b[H\x1b[2J\x1b[0;37;40ma\x1b[0m\n\n\x1b[H\x1b[2J\x1b[0;37;40mb\x1b[0m\n"},
        {"a clear screen at the start makes no empty page", "@CLS@@CLS@a", "a\n", "\x1b[H\x1b[2J\x1b[H\x1b[2J\x1b[0;37;40ma\x1b[0m\n"},
        {"clear screens alone break pages", "a\r\n@CLS@b\r\n@CLS@\r\nc", "a\n\f\nb\n\f\n\nc\n", ""},
        {"a clear screen in a line ends it", "@X1Fa@CLS@b", "a\n\f\nb\n",
         "\x1b[0;97;44ma\x1b[0m\x1b[H\x1b[2J\x1b[0;97;44mb\x1b[0m\n"},
        {"a pause in a line", "a@MORE@b\r\n", "a\n\f\nb\n", ""},
        {"pauses in a row make one break", "a\r\n@MORE@@MORE@\r\n\r\nb", "a\n\f\n\nb\n", ""},
        {"a pause at the end breaks nothing", "a\r\n@MORE@\r\n", "a\n", ""},
        {"a pause at the start", "@MORE@\r\na", "\f\na\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_of(parse_bulletin(c.bulletin), false), c.pages);
        if (!c.screen.empty()) {
            EXPECT_EQ(text_of(parse_bulletin(c.bulletin), true, false), c.screen);
        }
    }
}

// Line ends are left out because the parser consumes them. 0x1A and 0x1B are each followed by a
// byte that starts no record or colour sequence, so they stay text and show as arrows. NUL shows
// as a space and 0x7F as the house glyph.
TEST(ViewTerminal, ControlBytesShowAsGlyphs) {
    std::string bytes;
    for (int b = 0x00; b < 0x20; ++b)
        if (b != '\r' && b != '\n') bytes += static_cast<char>(b);
    bytes += '\x7F';
    EXPECT_EQ(text_of(parse_bulletin(bytes), false),
              " \u263A\u263B\u2665\u2666\u2663\u2660\u2022\u25D8\u25CB\u2642\u2640\u266B\u263C"  // 00-0F
              "\u25BA\u25C4\u2195\u203C\u00B6\u00A7\u25AC\u21A8\u2191\u2193\u2192\u2190\u221F\u2194\u25B2\u25BC"
              "\u2302\n");
}

// Covers each byte value once and adds escapes for erase, window title and a malformed colour.
TEST(ViewTerminal, NoByteOfTheFileReachesTheTerminalAsAControl) {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    bytes += "\x1b[2J\x1b]0;title\x07\x1b[31;1x";  // escapes that are not colours
    // Rendered without colour, so that the renderer's own escapes cannot be mistaken for ones let
    // through from the file.
    const std::string out = text_of(parse_bulletin(bytes), false);
    for (char c : out) {
        // Without the cast, bytes of multi-byte UTF-8 characters would be negative where char is
        // signed and fail the comparison with 0x20.
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7F)) << "control byte " << int(byte);
    }
}

// The expected page, written out in full.
std::string expected_page(const std::string& title, const std::string& body) {
    // Title and body go in as given, so callers pass them already escaped. The style sheet has
    // sixteen foreground classes but eight backgrounds, since the top background bit is blink and
    // has its own class.
    return "<!DOCTYPE html>\n"
           "<html>\n"
           "<head>\n"
           "<meta charset=\"utf-8\">\n"
           "<title>" + title + "</title>\n"
           "<style>\n"
           "body { margin: 0; padding: 1em; background: #000000; color: #AAAAAA;\n"
           "  font-family: \"DejaVu Sans Mono\", \"Cascadia Mono\", Consolas, \"Liberation Mono\", "
           "\"Lucida Console\", \"Courier New\", monospace; }\n"
           "pre { margin: 0 0 1em 0; width: 80ch; background: #000000; line-height: 1.2;\n"
           "  font-family: inherit; white-space: pre-wrap; word-break: break-all; line-break: anywhere; }\n"
           ".more { width: 80ch; margin: 0 0 1em 0; padding: 0.2em 0; text-align: center;\n"
           "  color: #FFFF55; border: 1px dashed #555555; }\n"
           ".f0 { color: #000000; }\n"
           ".f1 { color: #0000AA; }\n"
           ".f2 { color: #00AA00; }\n"
           ".f3 { color: #00AAAA; }\n"
           ".f4 { color: #AA0000; }\n"
           ".f5 { color: #AA00AA; }\n"
           ".f6 { color: #AA5500; }\n"
           ".f7 { color: #AAAAAA; }\n"
           ".f8 { color: #555555; }\n"
           ".f9 { color: #5555FF; }\n"
           ".fa { color: #55FF55; }\n"
           ".fb { color: #55FFFF; }\n"
           ".fc { color: #FF5555; }\n"
           ".fd { color: #FF55FF; }\n"
           ".fe { color: #FFFF55; }\n"
           ".ff { color: #FFFFFF; }\n"
           ".b0 { background-color: #000000; }\n"
           ".b1 { background-color: #0000AA; }\n"
           ".b2 { background-color: #00AA00; }\n"
           ".b3 { background-color: #00AAAA; }\n"
           ".b4 { background-color: #AA0000; }\n"
           ".b5 { background-color: #AA00AA; }\n"
           ".b6 { background-color: #AA5500; }\n"
           ".b7 { background-color: #AAAAAA; }\n"
           ".blink { animation: blink 1s step-end infinite; }\n"
           "@keyframes blink { 50% { color: transparent; } }\n"
           "</style>\n"
           "</head>\n"
           "<body>\n" + body +
           "</body>\n"
           "</html>\n";
}

// Stands between two pre blocks, after the one that ends at the pause.
const std::string more_marker = "<div class=\"more\">&#x25BC; the board pauses here &#x25BC;</div>\n";

// A span stays open until the colour changes, so it may contain line ends, and 6E leaves no trace
// because no text follows it. 0x8E becomes "fe b0 blink".
TEST(ViewHtml, GoldenPage) {
    // An empty first line, a span running over a line end, escaping, a
    // blinking background, codes with no text after them, no final line end.
    const std::string bulletin =
        "\r\n"
        "@X1F\xDA\xC4\xBF\r\n"
        "\xB3<a&b>\xB3@X8E!\r\n"
        "@X6E@X07end";
    // HTML drops a line end that directly follows an opening pre tag. The first one here is there
    // to be dropped, and the second is the bulletin's own empty first line.
    const std::string body =
        "<pre>\n"
        "\n"
        "<span class=\"ff b1\">\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90\n"
        "\xE2\x94\x82&lt;a&amp;b&gt;\xE2\x94\x82</span><span class=\"fe b0 blink\">!\n"
        "</span><span class=\"f7 b0\">end</span></pre>\n";
    EXPECT_EQ(render_html_page(parse_bulletin(bulletin), "BLT1"), expected_page("BLT1", body));
}

// A clear screen starts a new block without a marker, while a pause puts the marker after the
// block. Pages without content make no block, so an empty file has an empty body and a bulletin of
// macros alone has just the marker.
TEST(ViewHtml, EachPageIsABlockWithAMarkerWhereTheBoardPauses) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"@CLS@@X1Fa\r\n@MORE@\r\n@CLS@b\r\n",
         "<pre>\n<span class=\"ff b1\">a\n</span></pre>\n" + more_marker +
             "<pre>\n<span class=\"ff b1\">b\n</span></pre>\n"},
        {"a\r\n@CLS@\r\nb", "<pre>\n<span class=\"f7 b0\">a\n</span></pre>\n<pre>\n\n<span class=\"f7 b0\">b</span></pre>\n"},
        {"a@MORE@", "<pre>\n<span class=\"f7 b0\">a</span></pre>\n" + more_marker},
        {"@MORE@\r\n@CLS@", more_marker},
    };
    for (const auto& [bulletin, body] : cases) {
        SCOPED_TRACE(bulletin);
        EXPECT_EQ(render_html_page(parse_bulletin(bulletin), "t"), expected_page("t", body));
    }
}

// Each byte that is not part of valid UTF-8 gets its own replacement character (EF BF BD): the
// overlong slash has two bytes and gives two, the surrogate gives three. Control characters are
// replaced as well, since the name may hold an escape.
TEST(ViewHtml, TitleIsEscapedAndValidUtf8) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"BLT1", "BLT1"},
        {"a<b>&\"c\".txt", "a&lt;b&gt;&amp;&quot;c&quot;.txt"},
        {"caf\xC3\xA9 \xE2\x95\x94", "caf\xC3\xA9 \xE2\x95\x94"},   // UTF-8 is kept
        {"x\xFFy", "x\xEF\xBF\xBDy"},                               // not UTF-8
        {"x\xC3", "x\xEF\xBF\xBD"},                                 // cut sequence
        {"x\xC0\xAF", "x\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong '/'
        {"x\xED\xA0\x80", "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"x\x1b[31my", "x\xEF\xBF\xBD[31my"},                        // control
    };
    for (const auto& [name, title] : cases) {
        SCOPED_TRACE(name);
        const std::string head = html_head(name);
        const auto start = head.find("<title>");
        const auto end = head.find("</title>");
        // Both positions must be real before the arithmetic below, where a missing tag would make
        // the unsigned sums wrap.
        ASSERT_NE(start, std::string::npos);
        ASSERT_NE(end, std::string::npos);
        // 7 is the length of the opening title tag, skipped at the front and taken off the length.
        EXPECT_EQ(head.substr(start + 7, end - start - 7), title);
    }
}

// A trailing slash is dropped before the last part is taken, except that "/" alone stays. A
// backslash does not separate, so a Windows path comes back whole.
TEST(ViewHtml, BaseName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"BLT1", "BLT1"},     {"/srv/pcb/GEN/BLT1", "BLT1"}, {"gen/", "gen"},
        {"./a b", "a b"},     {"/", "/"},                    {"C:\\PCB\\BLT1", "C:\\PCB\\BLT1"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(base_name(path), name) << path;
}

// Leaves the renderer with the caller, who must pass a fresh one for each file because it gathers
// state from the pieces. The tail closes the colour and appends the SAUCE record, with the given
// title if no board name was found, and with a fixed date so that the output can be compared.
std::string ansi_of(const std::vector<Piece>& pieces, AnsiRenderer& renderer) {
    std::string out;
    for (const Piece& piece : pieces) render_ansi(renderer, piece, out);
    return out + ansi_tail(renderer, "fallback", "20261222");
}

std::string ansi_of(const std::vector<Piece>& pieces) {
    AnsiRenderer renderer;
    return ansi_of(pieces, renderer);
}

// Bright colours are written as bold with 30 to 37 here, not as the 90s that select_attribute
// uses: 0x8E is 0;1;5;33;40 in the file and 0;93;40;5 on a terminal.
TEST(ViewAnsi, ClassicColourSequences) {
    const std::vector<std::pair<Attribute, std::string>> cases = {
        {0x07, "\x1b[0;37;40m"},   {0x1F, "\x1b[0;1;37;44m"}, {0x41, "\x1b[0;34;41m"},
        {0x36, "\x1b[0;33;46m"},   {0x0C, "\x1b[0;1;31;40m"}, {0x8E, "\x1b[0;1;5;33;40m"},
        {0xF0, "\x1b[0;5;30;47m"}, {0x70, "\x1b[0;30;47m"},
    };
    for (const auto& [attribute, sgr] : cases) EXPECT_EQ(ansi_art_attribute(attribute), sgr) << int(attribute);
}

// Every colour and byte a bulletin can hold reads back from the ANSI file
// as the same screen.
TEST(ViewAnsi, ReadsBackAsTheSameScreen) {
    // Adds to the box a save and restore, a lower-case code, and bytes from both ends of the
    // character set.
    std::string bulletin = framed_box + "@X00@X8Fblink@XFFback@Xc2\xB0\xB1\xB2\x01\x7F\xFF\r\n";
    // 0x00 and 0xFF are left out because @X00 and @XFF mean save and restore and cannot select a
    // colour.
    for (int attribute = 1; attribute < 255; ++attribute) {
        static const char digits[] = "0123456789ABCDEF";
        bulletin += std::string("@X") + digits[attribute >> 4] + digits[attribute & 0x0F] + "#";
    }
    bulletin += "\r\nlast";
    const std::string ansi = ansi_of(parse_bulletin(bulletin));
    // Compared as descriptions, since the two files spell their colours differently and may cut
    // their runs at different places.
    EXPECT_EQ(describe(parse_bulletin(ansi)), describe(parse_bulletin(bulletin)));
}

// Text that spells a code once the colours between its bytes are gone (an
// @X code, a colour sequence or a chunk's end stood there) stays text.
TEST(ViewAnsi, TextThatSpellsACodeReadsBackAsText) {
    // In the first row "@" is text, @X07 is a code that changes nothing and "X1Fa" is text again.
    // Written side by side in one colour they would spell @X1F. The last row is built by hand to
    // get two pieces of one colour.
    const std::vector<std::vector<Piece>> cases = {
        parse_bulletin("@@X07X1Fa"),
        parse_bulletin("@@X00CLS@b"),
        parse_bulletin("@\x1b[0mMORE@c"),
        // one run cut by a chunk's end
        {Piece{Piece::Kind::text, 0x07, "@"}, Piece{Piece::Kind::text, 0x07, "X1Fd"}},
    };
    for (const std::vector<Piece>& pieces : cases) {
        SCOPED_TRACE(describe(pieces));
        EXPECT_EQ(describe(parse_bulletin(ansi_of(pieces))), describe(pieces));
    }
}

TEST(ViewAnsi, PagesFollowEachOtherWithALineWhereTheBoardPauses) {
    // Unlike the terminal rendering, the colour is not reset at line ends, so 1F is selected once
    // for all three pages. The pause leaves an empty line and the clear screens leave nothing.
    const std::string ansi = ansi_of(parse_bulletin("@CLS@@X1Fa\r\n@MORE@\r\n@CLS@b\r\n@CLS@c"));
    // The first 0x1A is the one before the SAUCE record, so this compares the picture without it.
    EXPECT_EQ(ansi.substr(0, ansi.find('\x1a')), "\x1b[0;1;37;44ma\r\n\r\nb\r\nc\x1b[0m");
}

TEST(ViewAnsi, BytesThatWouldActAreReplaced) {
    // The length of 13 is needed because the second byte is NUL, where a plain literal would end.
    // NUL becomes a space, the six bytes 07, 08, 09, 0C, 1A and 1B become question marks, and 01
    // and DB pass through.
    const std::string ansi = ansi_of(parse_bulletin(std::string("a\x00\x07\x08\x09\x0c\x1a\x1b[2J\x01\xDB", 13)));
    EXPECT_EQ(ansi.substr(0, ansi.find('\x1a')), "\x1b[0;37;40ma ??????[2J\x01\xDB\x1b[0m");
}

// Takes up to four bytes, starting from the last and most significant: 04 01 gives 1, then 1 * 256
// + 4 = 260. The unsigned cast keeps a byte of 0x80 or more from filling the upper bits with ones.
std::uint32_t little_endian(std::string_view bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[i]);
    return value;
}

TEST(ViewAnsi, SauceRecord) {
    // A report header: the board's name stands on the row after the title bar.
    const std::string header =
        "@CLS@@X0B\xC9\xCD\xCD[ x ]\xCD\xBB@X0E\r\n"
        "@X0B\xBA@X0F   The Midnight Modem BBS    @X0B\xBA@X0E\r\n"
        "@X0B\xBA@X0F   report    @X0B\xBA@X0E\r\n"
        "@X0B\xC9 not a second name\r\n";
    // The title is compared at its full field width, padded with spaces. A last line without a
    // line end counts as a line, but a final line end adds none, so "a\r\nb" has 2 and the
    // four-row header has 4.
    struct Case {
        const char* name;
        std::string bulletin;
        std::string title;  // 35 bytes
        std::uint16_t lines;
    };
    const std::vector<Case> cases = {
        {"board name from the header", header, "The Midnight Modem BBS             ", 4},
        {"no header: the fallback", "a\r\nb", "fallback                           ", 2},
        {"a name longer than the field is cut",
         "\xC9\r\n\xBA" + std::string(49, 'N') + "\xBA\r\n", std::string(35, 'N'), 2},
        {"empty file", "", "fallback                           ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ansi = ansi_of(parse_bulletin(c.bulletin));
        // The record is 128 bytes with an 0x1A before it. A shorter result would make the
        // subtractions below wrap.
        ASSERT_GE(ansi.size(), 129u);
        const std::string_view sauce = std::string_view(ansi).substr(ansi.size() - 128);
        EXPECT_EQ(ansi[ansi.size() - 129], '\x1a');
        EXPECT_EQ(sauce.substr(0, 7), "SAUCE00");
        EXPECT_EQ(sauce.substr(7, 35), c.title);
        EXPECT_EQ(sauce.substr(42, 40), std::string(40, ' '));  // author and group
        EXPECT_EQ(sauce.substr(82, 8), "20261222");
        // The size field counts the picture alone, without the 0x1A and the record.
        EXPECT_EQ(little_endian(sauce.substr(90, 4)), ansi.size() - 129);
        EXPECT_EQ(sauce[94], 1);  // character data
        EXPECT_EQ(sauce[95], 1);  // ANSI
        // The first type field is the width in columns, the next one the number of lines.
        EXPECT_EQ(little_endian(sauce.substr(96, 2)), 80u);
        EXPECT_EQ(little_endian(sauce.substr(98, 2)), c.lines);
        EXPECT_EQ(sauce.substr(100, 6), std::string(6, '\0'));  // TInfo3, TInfo4, comments, flags
        // The font name is padded with NULs, not spaces, to fill the last 22 bytes: 7 + 15.
        EXPECT_EQ(sauce.substr(106), std::string("IBM VGA") + std::string(15, '\0'));
        // The record is not text: the file reads back without it.
        EXPECT_EQ(describe(parse_bulletin(ansi)).find("SAUCE"), std::string::npos);
    }
}

}  // namespace
}  // namespace zental::view
