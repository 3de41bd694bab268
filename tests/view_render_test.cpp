// The previewer's parser and its two renderings, on small bulletins whose
// expected output is written out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "view.h"

namespace zental::view {
namespace {

// "[{1F}ab{07}c][]" : one bracket per line, each run as its attribute in hex
// and its text.
std::string describe(const std::vector<BulletinLine>& lines) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const BulletinLine& line : lines) {
        out += '[';
        for (const TextRun& run : line) {
            out += '{';
            out += digits[run.attribute >> 4];
            out += digits[run.attribute & 0x0F];
            out += '}';
            out += run.text;
        }
        out += ']';
    }
    return out;
}

struct ParseCase {
    const char* name;
    std::string bytes;
    std::string expected;
};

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
        {"other macros are text", "@CLS@x@", "[{07}@CLS@x@]"},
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
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(parse_bulletin(c.bytes)), c.expected);
    }
}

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
        ASSERT_EQ(code.has_value(), c.found);
        if (!code) continue;
        EXPECT_EQ(code->kind, c.kind);
        if (c.kind == ColorCode::Kind::set) {
            EXPECT_EQ(code->attribute, c.attribute);
        }
    }
}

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

TEST(ViewTerminal, FramedBoxInColour) {
    const std::string expected =
        "\x1b[0;96;40m\xE2\x95\x94\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x97\x1b[0m\n"
        "\x1b[0;96;40m\xE2\x95\x91\x1b[0;97;44mok \x1b[0;93;44;5m!\x1b[0;96;40m\xE2\x95\x91\x1b[0m\n"
        "\n"
        "\x1b[0;96;40m\xE2\x95\x9A\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x9D\x1b[0m\n";
    EXPECT_EQ(render_terminal(parse_bulletin(framed_box), true), expected);
}

TEST(ViewTerminal, FramedBoxPlain) {
    EXPECT_EQ(render_terminal(parse_bulletin(framed_box), false),
              "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x97\n"  // ╔════╗
              "\xE2\x95\x91ok !\xE2\x95\x91\n"                                              // ║ok !║
              "\n"
              "\xE2\x95\x9A\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x9D\n");  // ╚════╝
}

TEST(ViewTerminal, LastLineWithoutLineEndIsEndedAndReset) {
    EXPECT_EQ(render_terminal(parse_bulletin("@X4Fend"), true), "\x1b[0;97;41mend\x1b[0m\n");
}

TEST(ViewTerminal, ControlBytesShowAsGlyphs) {
    std::string bytes;
    for (int b = 0x00; b < 0x20; ++b)
        if (b != '\r' && b != '\n') bytes += static_cast<char>(b);
    bytes += '\x7F';
    EXPECT_EQ(render_terminal(parse_bulletin(bytes), false),
              " \u263A\u263B\u2665\u2666\u2663\u2660\u2022\u25D8\u25CB\u2642\u2640\u266B\u263C"  // 00-0F
              "\u25BA\u25C4\u2195\u203C\u00B6\u00A7\u25AC\u21A8\u2191\u2193\u2192\u2190\u221F\u2194\u25B2\u25BC"
              "\u2302\n");
}

TEST(ViewTerminal, NoByteOfTheFileReachesTheTerminalAsAControl) {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    const std::string out = render_terminal(parse_bulletin(bytes), false);
    for (char c : out) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7F)) << "control byte " << int(byte);
    }
}

// The expected page, written out in full.
std::string expected_page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html>\n"
           "<html>\n"
           "<head>\n"
           "<meta charset=\"utf-8\">\n"
           "<title>" + title + "</title>\n"
           "<style>\n"
           "body { margin: 0; padding: 1em; background: #000000; }\n"
           "pre { margin: 0; color: #AAAAAA; background: #000000; line-height: 1;\n"
           "  font-family: \"DejaVu Sans Mono\", \"Cascadia Mono\", Consolas, \"Liberation Mono\", "
           "\"Lucida Console\", \"Courier New\", monospace; }\n"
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
           "<body>\n"
           "<pre>\n" + body + "</pre>\n"
           "</body>\n"
           "</html>\n";
}

TEST(ViewHtml, GoldenPage) {
    // An empty first line, a span running over a line end, escaping, a
    // blinking background, codes with no text after them, no final line end.
    const std::string bulletin =
        "\r\n"
        "@X1F\xDA\xC4\xBF\r\n"
        "\xB3<a&b>\xB3@X8E!\r\n"
        "@X6E@X07end";
    const std::string body =
        "\n"
        "<span class=\"ff b1\">\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90\n"
        "\xE2\x94\x82&lt;a&amp;b&gt;\xE2\x94\x82</span><span class=\"fe b0 blink\">!\n"
        "</span><span class=\"f7 b0\">end\n"
        "</span>";
    EXPECT_EQ(render_html(parse_bulletin(bulletin), "BLT1"), expected_page("BLT1", body));
}

TEST(ViewHtml, EmptyBulletinIsAnEmptyPre) {
    EXPECT_EQ(render_html(parse_bulletin(""), "empty"), expected_page("empty", ""));
}

TEST(ViewHtml, TitleIsEscapedAndValidUtf8) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"boards/BLT1", "boards/BLT1"},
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
        const std::string page = render_html({}, name);
        const auto start = page.find("<title>");
        const auto end = page.find("</title>");
        ASSERT_NE(start, std::string::npos);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(page.substr(start + 7, end - start - 7), title);
    }
}

}  // namespace
}  // namespace zental::view
