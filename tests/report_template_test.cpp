// Templates of one's own reports: the three parts, every macro and form, and
// every fault with its line and column.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "custom/report_output.h"
#include "custom/report_ranking.h"
#include "custom/report_template.h"
#include "report_rows.h"
#include "test_support.h"

namespace zental {
namespace {

using testing::TestUser;

// Parses small templates, renders them with a fixed report of two rows, and compares the text
// exactly. sample_data makes the report, with row values that follow the ranking asked for; fill
// parses and renders in the board's format, and row_macro wraps a single macro in a template for
// fill. Tests of faults look at the error from parse_template, while check_template is a second
// step for forms that depend on the ranking. A parse result has to be checked before it is
// dereferenced, because a refused template leaves it empty.
ReportData sample_data(RankBy rank_by = RankBy::bytes_downloaded) {
    ReportData data;
    data.board_name = "The Test Board";
    data.title = "Top Downloaders";
    data.rank_by = rank_by;
    data.generated = {{2026, 12, 5}, 9, 7, 30, 60};
    TestUser ann{"ANN LEE", "Springfield, IL", "950321", 1234, 7, 310, 1'234'567, 25'000};
    TestUser bob{"BOB", "Shelbyville", "261224", 5, 0, 2, 512, 0};
    data.rows = {testing::report_row(1, 17, ann, rank_by), testing::report_row(2, 3, bob, rank_by)};
    return data;
}

// Returns an empty string when the template is refused, so the failure is recorded and nothing
// empty is dereferenced. A CR is dropped when an LF follows it; a lone CR stays and would show up
// in the comparison.
std::string fill(const std::string& text, const ReportData& data) {
    const ParsedTemplate parsed = parse_template(text);
    EXPECT_TRUE(parsed.parsed) << parsed.error.words;
    if (!parsed.parsed) return {};
    std::string out = render_report(OutputFormat::pcboard, *parsed.parsed, data);
    // Compare in the template's own line ends.
    std::string lf;
    for (std::size_t i = 0; i < out.size(); ++i)
        if (!(out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n')) lf += out[i];
    return lf;
}

// One row macro filled from the first row.
std::string row_macro(const std::string& macro, const ReportData& data) {
    // Works on a copy cut to one row, so the caller's data keeps its rows and @COUNT@ reads 1
    // here.
    ReportData one = data;
    one.rows.resize(1);
    return fill("@ROWS@\n" + macro + "\n@END@\n", one);
}

TEST(ReportTemplate, HeaderRowsAndFooter) {
    const std::string out = fill("Header @COUNT@\n@ROWS@\n@RANK@. @NAME@\n@END@\nFooter\n", sample_data());
    EXPECT_EQ(out, "Header 2\n1. ANN LEE\n2. BOB\nFooter\n");
    // CR LF templates read the same; the output has CR LF line ends.
    const ParsedTemplate parsed = parse_template("H\r\n@ROWS@\r\n@RANK@\r\n@END@\r\nF");
    ASSERT_TRUE(parsed.parsed);
    // Rendered without fill, which would hide the CRs. The template's last line has no line end,
    // so the output's F has none either.
    EXPECT_EQ(render_report(OutputFormat::pcboard, *parsed.parsed, sample_data()), "H\r\n1\r\n2\r\nF");
    // No rows: header and footer alone.
    ReportData none = sample_data();
    none.rows.clear();
    EXPECT_EQ(fill("H @COUNT@\n@ROWS@\nrow\n@END@\n", none), "H 0\n");
    // A DOS editor's end-of-file mark ends the template, right after @END@ too.
    for (const std::string text : {"H\r\n@ROWS@\r\n@RANK@\r\n@END@\x1a", "H\r\n@ROWS@\r\n@RANK@\r\n@END@\r\n\x1a@RANK@\r\n"}) {
        // In the second text a row macro follows the mark; were it read, the template would be
        // refused for a row macro outside the rows.
        const ParsedTemplate ended = parse_template(text);
        ASSERT_TRUE(ended.parsed) << ended.error.words;
        EXPECT_EQ(render_report(OutputFormat::pcboard, *ended.parsed, sample_data()), "H\r\n1\r\n2\r\n");
    }
}

TEST(ReportTemplate, EveryMacro) {
    ReportData data = sample_data();
    data.since = CalendarDate{2026, 12, 1};
    data.rows[0].move = RowMove{RowMove::Kind::up, 3};
    // The literals for @MOVE@ are split after \x1E because a hex escape takes in every hex digit
    // that follows: \x1E3 would be one character, out of range.
    const std::pair<std::string, std::string> cases[] = {
        {"@RANK@", "1"},
        {"@RECORD@", "17"},
        {"@NAME@", "ANN LEE"},
        {"@FIRST@", "ANN"},
        {"@CITY@", "Springfield, IL"},
        {"@VALUE@", "1234567"},
        {"@UPBYTES@", "25000"},
        {"@DNBYTES@", "1234567"},
        {"@UPFILES@", "7"},
        {"@DNFILES@", "310"},
        {"@TIMESON@", "1234"},
        {"@LASTON@", "03-21-95"},
        {"@MOVE@", "\x1E" "3"},
        {"@MOVE:A@", "+3"},
        {"@BOARD@", "The Test Board"},
        {"@TITLE@", "Top Downloaders"},
        {"@DATE@", "12-05-26"},
        {"@TIME@", "09:07"},
        {"@COUNT@", "1"},
        {"@SINCE@", "12-01-26"},
    };
    for (const auto& [macro, text] : cases) EXPECT_EQ(row_macro(macro, data), text + "\n") << macro;
    // Macros of the whole report stand anywhere.
    EXPECT_EQ(fill("@BOARD@ @TITLE@ @DATE@ @TIME@ @SINCE@\n@ROWS@\n@END@\n@COUNT@\n", data),
              "The Test Board Top Downloaders 12-05-26 09:07 12-01-26\n2\n");
}

TEST(ReportTemplate, TheValueInEachKindsForm) {
    // The row's value is worked out anew for each ranking. Zero-byte uploaders show the bytes
    // downloaded, and the ratio is 25000 / 1234567 = 0.0202, written as 0.02.
    const std::pair<RankBy, std::string> cases[] = {
        {RankBy::bytes_uploaded, "25000"},  {RankBy::bytes_downloaded, "1234567"},
        {RankBy::zero_byte_uploaders, "1234567"}, {RankBy::times_on, "1234"},
        {RankBy::files_uploaded, "7"},      {RankBy::files_downloaded, "310"},
        {RankBy::upload_ratio, "0.02"},     {RankBy::last_on, "03-21-95"},
    };
    for (const auto& [rank_by, text] : cases) {
        EXPECT_EQ(row_macro("@VALUE@", sample_data(rank_by)), text + "\n") << rank_by_name(rank_by);
    }
    ReportData ratio = sample_data(RankBy::upload_ratio);
    // A ratio is held as a whole number of hundredths: 123456789 gives 1,234,567.89, and 5 needs
    // zeros filled in to become 0.05.
    ratio.rows[0].value = 123456789;
    EXPECT_EQ(row_macro("@VALUE:,@", ratio), "1,234,567.89\n");
    ratio.rows[0].value = 5;
    EXPECT_EQ(row_macro("@VALUE@", ratio), "0.05\n");
}

TEST(ReportTemplate, MovesInBothForms) {
    const std::tuple<RowMove, std::string, std::string> cases[] = {
        {{RowMove::Kind::up, 3}, "\x1E" "3", "+3"},
        {{RowMove::Kind::down, 12}, "\x1F" "12", "-12"},
        {{RowMove::Kind::new_entry, 0}, "NEW", "NEW"},
        {{RowMove::Kind::same, 0}, "=", "="},
    };
    for (const auto& [move, cp437, ascii] : cases) {
        ReportData data = sample_data();
        data.rows[0].move = move;
        EXPECT_EQ(row_macro("@MOVE@", data), cp437 + "\n");
        EXPECT_EQ(row_macro("@MOVE:A@", data), ascii + "\n");
        // The ascii text has at most three characters here, so the subtraction stays above zero;
        // it is unsigned and would wrap for a text longer than 4. For +3 it gives two spaces.
        EXPECT_EQ(row_macro("[@MOVE:>4A@]", data), "[" + std::string(4 - ascii.size(), ' ') + ascii + "]\n");
    }
    // Not known (no run before): nothing.
    EXPECT_EQ(row_macro("[@MOVE@]", sample_data()), "[]\n");
}

TEST(ReportTemplate, WidthsAlignmentSeparatorsAndAbbreviations) {
    const ReportData data = sample_data();
    // Text loses its end when it is too wide, even if aligned right, whereas a number runs over:
    // width 3 leaves 1234567 whole. Separators count towards the width, so 1,234,567 (9
    // characters) in 13 gets 4 spaces. With A, 25000 / 1024 = 24.41 is written 24.4 KB.
    const std::pair<std::string, std::string> cases[] = {
        {"[@NAME:10@]", "[ANN LEE   ]"},
        {"[@NAME:>10@]", "[   ANN LEE]"},
        {"[@NAME:<10@]", "[ANN LEE   ]"},
        {"[@NAME:3@]", "[ANN]"},                 // text is cut
        {"[@CITY:>6@]", "[Spring]"},
        {"[@VALUE:>13@]", "[      1234567]"},
        {"[@VALUE:>13,@]", "[    1,234,567]"},
        {"[@VALUE:3@]", "[1234567]"},            // a number is never cut
        {"[@VALUE:,@]", "[1,234,567]"},
        {"[@TIMESON:,@]", "[1,234]"},
        {"[@UPFILES:,@]", "[7]"},
        {"[@DNBYTES:A@]", "[1.2 MB]"},
        {"[@DNBYTES:>9A@]", "[   1.2 MB]"},
        {"[@UPBYTES:A@]", "[24.4 KB]"},
        {"[@VALUE:A,@]", "[1.2 MB]"},
        {"[@RANK:>3@]", "[  1]"},
        {"[@NAME:255@]", "[ANN LEE" + std::string(248, ' ') + "]"},
    };
    for (const auto& [macro, text] : cases) EXPECT_EQ(row_macro(macro, data), text + "\n") << macro;
}

TEST(ReportTemplate, AbbreviatedBytes) {
    // Units step by 1024 and show one decimal, except plain bytes. Rounding can move a value up a
    // unit: 1048575 / 1024 = 1023.999 would print as 1024.0 KB, so it becomes 1.0 MB. No unit
    // follows TB here, so 5000 of them stay TB. The int64_t operands matter, since shifting a
    // 32-bit int by 40 is undefined.
    const std::pair<std::int64_t, std::string> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1024 * 1024 - 1, "1.0 MB"},  // 1024.0 KB is written in the next unit
        {1024 * 1024 * 5 / 2, "2.5 MB"},
        {std::int64_t{3} << 30, "3.0 GB"},
        {std::int64_t{1} << 40, "1.0 TB"},
        {std::int64_t{5000} << 40, "5000.0 TB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(abbreviated_bytes(bytes, false), text) << bytes;
    EXPECT_EQ(abbreviated_bytes(std::int64_t{5000} << 40, true), "5,000.0 TB");
    EXPECT_EQ(decimal_text(-1234567, true), "-1,234,567");
    EXPECT_EQ(decimal_text(999, true), "999");
}

TEST(ReportTemplate, TheBoardsCodesAndStrayAtSignsPassThrough) {
    const ReportData data = sample_data();
    // A colour code is four characters with no closing @, so the @ after @X1F opens @NAME@. Lower
    // case, a space before the closing @, and the board's @CLS@ and @MORE@ stay as text, whereas
    // an unknown word in capitals such as @FOO@ is a fault.
    EXPECT_EQ(row_macro("@X1F@NAME@@X07 a@b @ @@ me@home @name@ @NAME @CLS@@MORE@", data),
              "@X1FANN LEE@X07 a@b @ @@ me@home @name@ @NAME @CLS@@MORE@\n");
    EXPECT_EQ(row_macro("@X4fx@", data), "@X4fx@\n");  // the code, then text
}

TEST(ReportTemplate, TextFromTheUsersFileIsNeverAMacroOrAColourCode) {
    ReportData data = sample_data();
    // The name has no space, so @FIRST@ gives all of it. Filled-in text must not be scanned again:
    // a second pass would replace the @NAME@ inside the name.
    TestUser odd{"@X4F@NAME@", "@CITY@@X1F"};
    data.rows = {testing::report_row(1, 2, odd, data.rank_by)};
    const ParsedTemplate parsed = parse_template("@ROWS@\n@X0E@NAME@|@CITY@|@FIRST@\n@END@\n");
    ASSERT_TRUE(parsed.parsed);
    EXPECT_EQ(render_report(OutputFormat::pcboard, *parsed.parsed, data), "@X0E@X4F@NAME@|@CITY@@X1F|@X4F@NAME@\r\n");
    // On a screen: the template's code gives the colour, the name is shown as it is.
    const std::string utf8 = render_report(OutputFormat::utf8, *parsed.parsed, data);
    EXPECT_EQ(utf8, "@X4F@NAME@|@CITY@@X1F|@X4F@NAME@\n");
    const std::string ansi = render_report(OutputFormat::ansi, *parsed.parsed, data, "R", "20261205");
    // A colour sequence after each @ that would begin a code keeps the name
    // text where the file is read for @ codes too (zental-view, a board).
    const std::string yellow = "\x1b[0;1;33;40m";
    // Compares the first line alone. An @ gets the colour sequence after it where X and two hex
    // digits follow; the @ before NAME or CITY stays joined to its word.
    EXPECT_EQ(ansi.substr(0, ansi.find("\r\n")),
              yellow + "@" + yellow + "X4F@NAME@|@CITY@@" + yellow + "X1F|@" + yellow + "X4F@NAME@");
}

// Line and column count from 1, and a macro's column is that of its opening @: after two spaces,
// an x and a space it is 5.
struct Fault {
    std::string text;
    int line;
    int column;
    std::string words;
};

TEST(ReportTemplate, RefusesEveryFaultWithItsPlace) {
    // A missing @END@ is placed on the last line, a missing @ROWS@ on the first. The 14-digit
    // width does not fit in 32 bits, yet the message must quote it digit for digit, so it cannot
    // come from a wrapped number.
    const Fault faults[] = {
        {"@ROWS@\n@FOO@\n@END@\n", 2, 1, "unknown macro @FOO@"},
        {"Top\n@ROWS@\n  x @NAMES:5@\n@END@\n", 3, 5, "unknown macro @NAMES:5@"},
        {"@XYZ@\n@ROWS@\n@END@\n", 1, 1, "unknown macro @XYZ@"},
        {"Head @NAME@\n@ROWS@\n@END@\n", 1, 6, "row macro @NAME@ outside the rows (between @ROWS@ and @END@)"},
        {"@ROWS@\n@END@\nby @VALUE:>9@\n", 3, 4, "row macro @VALUE:>9@ outside the rows (between @ROWS@ and @END@)"},
        {"@ROWS@\n@NAME:256@\n@END@\n", 2, 1, "width 256 in @NAME:256@ is over 255"},
        {"@ROWS@\n@NAME:99999999999999@\n@END@\n", 2, 1, "width 99999999999999 in @NAME:99999999999999@ is over 255"},
        {"@ROWS@\n@NAME:0@\n@END@\n", 2, 1, "width 0 in @NAME:0@ (a width is 1 to 255)"},
        {"@ROWS@\nab@NAME:x@\n@END@\n", 2, 3,
         "bad form in @NAME:x@ (after the colon: < or >, a width of 1 to 255, then , or A or both)"},
        {"@ROWS@\n@NAME:@\n@END@\n", 2, 1,
         "bad form in @NAME:@ (after the colon: < or >, a width of 1 to 255, then , or A or both)"},
        {"@ROWS@\n@VALUE:5,,@\n@END@\n", 2, 1,
         "bad form in @VALUE:5,,@ (after the colon: < or >, a width of 1 to 255, then , or A or both)"},
        {"@ROWS@\n@NAME:,@\n@END@\n", 2, 1, "@NAME:,@: , separates the thousands of numbers only"},
        {"@ROWS@\n@MOVE:,@\n@END@\n", 2, 1, "@MOVE:,@: , separates the thousands of numbers only"},
        {"@ROWS@\n@TIMESON:A@\n@END@\n", 2, 1, "@TIMESON:A@: A abbreviates bytes only"},
        {"@ROWS@\n@LASTON:5A@\n@END@\n", 2, 1, "@LASTON:5A@: A abbreviates bytes only"},
        {"Top\n", 1, 1, "missing @ROWS@ (a line holding only @ROWS@ begins the rows)"},
        {"", 1, 1, "missing @ROWS@ (a line holding only @ROWS@ begins the rows)"},
        {"@ROWS@\nrow\n", 2, 1, "missing @END@ (a line holding only @END@ ends the rows)"},
        {"@END@\n@ROWS@\n", 1, 1, "@END@ before @ROWS@"},
        {"@ROWS@\n@ROWS@\n@END@\n", 2, 1, "a second @ROWS@ (the rows began on line 1)"},
        {"@ROWS@\n@END@\n@END@\n", 3, 1, "a second @END@"},
        {"x @ROWS@\n@END@\n", 1, 3, "@ROWS@ must stand alone on its line"},
    };
    for (const Fault& fault : faults) {
        const ParsedTemplate parsed = parse_template(fault.text);
        EXPECT_FALSE(parsed.parsed) << fault.text;
        EXPECT_EQ(parsed.error.line, fault.line) << fault.text;
        EXPECT_EQ(parsed.error.column, fault.column) << fault.text;
        EXPECT_EQ(parsed.error.words, fault.words) << fault.text;
    }
    EXPECT_EQ(template_message("T.TPL", {2, 7, "unknown macro @FOO@"}), "template T.TPL line 2 column 7: unknown macro @FOO@");
}

TEST(ReportTemplate, TheValuesFormMustFitTheReport) {
    // @VALUE@ with A parses, because the parser is not told the ranking; check_template is, and
    // gives an empty result when the form fits.
    const ParsedTemplate parsed = parse_template("@ROWS@\n  @VALUE:>9A@\n@END@\n");
    ASSERT_TRUE(parsed.parsed);
    for (RankBy bytes : {RankBy::bytes_uploaded, RankBy::bytes_downloaded, RankBy::zero_byte_uploaders})
        EXPECT_FALSE(check_template(*parsed.parsed, bytes));
    const auto fault = check_template(*parsed.parsed, RankBy::times_on);
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->line, 2);
    EXPECT_EQ(fault->column, 3);
    EXPECT_EQ(fault->words, "@VALUE:>9A@: A abbreviates bytes only, and this report ranks by times_on");
    const ParsedTemplate thousands = parse_template("@ROWS@\n@VALUE:,@\n@END@\n");
    ASSERT_TRUE(thousands.parsed);
    // A ratio takes separators in its whole part, as in 1,234,567.89, but a last_on value is
    // written as a date.
    EXPECT_FALSE(check_template(*thousands.parsed, RankBy::upload_ratio));
    ASSERT_TRUE(check_template(*thousands.parsed, RankBy::last_on));
    EXPECT_EQ(check_template(*thousands.parsed, RankBy::last_on)->words,
              "@VALUE:,@: , separates the thousands of numbers only, and this report ranks by last_on");
}

}  // namespace
}  // namespace zental
