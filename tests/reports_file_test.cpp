// The reports file: every key's range and refusal, and the values it gives.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "custom/reports_file.h"

namespace zental {
namespace {

constexpr std::string_view minimal = "[[report]]\ntitle = \"Top\"\nrank_by = \"times_on\"\noutput = \"OUT\"\n";

// Parses a text that should hold a single report and hands that report back. A refused text is
// recorded with EXPECT, because an ASSERT cannot return from a function that gives a value; the
// parser's words go into the test output.
ReportRequest only_report(std::string_view text) {
    const ParsedReportsFile parsed = parse_reports_file(text);
    EXPECT_TRUE(parsed.file) << parsed.error.words;
    // Guards the two accesses below: file may be empty after a refusal, and front() on an empty
    // list is undefined. The caller then gets a default request and its own comparisons run
    // against that.
    if (!parsed.file || parsed.file->reports.size() != 1) return {};
    return parsed.file->reports.front();
}

// Parses the smallest accepted text twice: once through only_report for the report's own defaults,
// once directly for the two settings that belong to the file as a whole.
TEST(ReportsFile, DefaultsStandWhereAKeyIsAbsent) {
    const ReportRequest report = only_report(minimal);
    EXPECT_EQ(report.title, "Top");
    EXPECT_EQ(report.rank_by, RankBy::times_on);
    EXPECT_EQ(report.output, "OUT");
    EXPECT_EQ(report.order, RankOrder::top);
    EXPECT_EQ(report.size, 10);
    EXPECT_EQ(report.format, OutputFormat::pcboard);
    // An empty path can stand for "no template given" because a template written as an empty
    // string is refused, as the refusals below show.
    EXPECT_EQ(report.template_path, "");
    EXPECT_FALSE(report.leave_out_deleted);
    EXPECT_FALSE(report.leave_out_names);
    EXPECT_EQ(report.leave_out_security_at_least, 0);
    EXPECT_EQ(report.min_times_on, 0);
    EXPECT_EQ(report.period, Period::all);
    // The report's line is that of its [[report]] header, not of its first key.
    EXPECT_EQ(report.line, 1);
    const ParsedReportsFile parsed = parse_reports_file(minimal);
    EXPECT_FALSE(parsed.file->history);
    EXPECT_EQ(parsed.file->first_day_of_week, FirstDayOfWeek::monday);
}

TEST(ReportsFile, EveryKeyTakesItsValues) {
    // The numbers are the highest accepted: 999, 255 and 65535 pass here, while 1000, 256 and
    // 65536 are refused further down. The output path is in single quotes, which in TOML take
    // backslashes as they stand; in double quotes they would begin escapes.
    const ReportRequest report = only_report(
        "[[report]]\n"
        "title = \"Caf\u00e9 \u2591 Top\"\n"
        "rank_by = \"upload_ratio\"\n"
        "order = \"bottom\"\n"
        "size = 999\n"
        "output = 'C:\\PCB\\GEN\\BLT2'\n"
        "format = \"json\"\n"
        "template = \"ratio.tpl\"\n"
        "leave_out_deleted = true\n"
        "leave_out_names = [\"  SYSOP \", \"\", \"Guest\"]\n"
        "leave_out_security_at_least = 255\n"
        "min_times_on = 65535\n");
    EXPECT_EQ(report.title, "Caf\x82 \xB0 Top");  // in code page 437
    EXPECT_EQ(report.rank_by, RankBy::upload_ratio);
    EXPECT_EQ(report.order, RankOrder::bottom);
    EXPECT_EQ(report.size, 999);
    EXPECT_EQ(report.output, "C:\\PCB\\GEN\\BLT2");
    EXPECT_EQ(report.format, OutputFormat::json);
    EXPECT_EQ(report.template_path, "ratio.tpl");
    EXPECT_EQ(report.leave_out_deleted, true);
    // ASSERT, because the next line dereferences the list, which is unset when the key is absent.
    ASSERT_TRUE(report.leave_out_names);
    // Blanks around a name are trimmed, a name that is empty is dropped, and the case stays as
    // written: three entries in the file give two here.
    EXPECT_EQ(*report.leave_out_names, (std::vector<std::string>{"SYSOP", "Guest"}));
    EXPECT_EQ(report.leave_out_security_at_least, 255);
    EXPECT_EQ(report.min_times_on, 65535);
}

TEST(ReportsFile, NamesEachChoice) {
    // The list's type is deduced from its first element, which is why that one spells out
    // std::pair and the others can be bare braces.
    for (const auto& [text, rank_by] : {std::pair{"bytes_uploaded", RankBy::bytes_uploaded},
                                        {"bytes_downloaded", RankBy::bytes_downloaded},
                                        {"zero_byte_uploaders", RankBy::zero_byte_uploaders},
                                        {"times_on", RankBy::times_on},
                                        {"files_uploaded", RankBy::files_uploaded},
                                        {"files_downloaded", RankBy::files_downloaded},
                                        {"upload_ratio", RankBy::upload_ratio},
                                        {"last_on", RankBy::last_on}}) {
        // Built from scratch instead of appended to minimal: rank_by is already set there, and
        // TOML refuses the same key twice in one table.
        const std::string file = "[[report]]\ntitle = \"T\"\noutput = \"O\"\nrank_by = \"" + std::string(text) + "\"\n";
        EXPECT_EQ(only_report(file).rank_by, rank_by) << text;
        // The way back from value to text, so that the two directions cannot drift apart.
        EXPECT_EQ(rank_by_name(rank_by), text);
    }
    for (const auto& [text, format] : {std::pair{"pcboard", OutputFormat::pcboard},
                                       {"ansi", OutputFormat::ansi},
                                       {"utf8", OutputFormat::utf8},
                                       {"json", OutputFormat::json}}) {
        EXPECT_EQ(only_report(std::string(minimal) + "format = \"" + text + "\"\n").format, format) << text;
    }
}

TEST(ReportsFile, HistoryPeriodsAndTheFirstDayOfTheWeek) {
    const std::string file = "history = \"ZENTAL.HST\"\nfirst_day_of_week = \"sunday\"\n\n"
                             "[[report]]\ntitle = \"Week\"\nrank_by = \"bytes_uploaded\"\noutput = \"W\"\nperiod = \"week\"\n"
                             "[[report]]\ntitle = \"Ever\"\nrank_by = \"last_on\"\noutput = \"E\"\nperiod = \"all\"\n";
    const ParsedReportsFile parsed = parse_reports_file(file);
    ASSERT_TRUE(parsed.file) << parsed.error.words;
    EXPECT_EQ(parsed.file->history, "ZENTAL.HST");
    EXPECT_EQ(parsed.file->history_line, 1);
    EXPECT_EQ(parsed.file->first_day_of_week, FirstDayOfWeek::sunday);
    ASSERT_EQ(parsed.file->reports.size(), 2u);
    EXPECT_EQ(parsed.file->reports[0].period, Period::week);
    EXPECT_EQ(parsed.file->reports[0].line, 4);
    // A report ranked by last_on is accepted with the period "all"; with "month" the same ranking
    // is refused below, as dates cannot be summed.
    EXPECT_EQ(parsed.file->reports[1].period, Period::all);
    EXPECT_EQ(parsed.file->reports[1].line, 9);
}

// Having nothing to report is no fault. The three texts are empty, a comment alone, and a key of
// the file without a report.
TEST(ReportsFile, AnEmptyFileHasNoReports) {
    for (std::string_view text : {"", "# nothing yet\n", "first_day_of_week = \"monday\"\n"}) {
        const ParsedReportsFile parsed = parse_reports_file(text);
        ASSERT_TRUE(parsed.file) << text;
        EXPECT_TRUE(parsed.file->reports.empty());
    }
}

TEST(ReportsFile, AByteOrderMarkAtTheStartIsNoPartOfTheText) {
    const std::string bom = "\xEF\xBB\xBF";
    EXPECT_EQ(only_report(bom + std::string(minimal)).title, "Top");
    EXPECT_EQ(only_report(bom + "# Saved by Notepad\n" + std::string(minimal)).line, 2);
    // A fault after it keeps its line.
    const ParsedReportsFile parsed = parse_reports_file(bom + std::string(minimal) + "sise = 3\n");
    ASSERT_FALSE(parsed.file);
    EXPECT_EQ(parsed.error.line, 5);
    EXPECT_EQ(parsed.error.words, "unknown key \"sise\" in [[report]]");
    // Anywhere else it is a character where TOML allows none.
    EXPECT_FALSE(parse_reports_file(std::string(minimal) + bom + "size = 3\n").file);
}

// A text to be refused, with the line and the exact words the refusal must give. Two tables below
// use it.
struct Refusal {
    std::string text;
    int line;
    std::string words;
};

TEST(ReportsFile, RefusesEveryFaultWithItsLine) {
    const std::string m(minimal);  // the required keys on lines 2 to 4
    const Refusal refusals[] = {
        // Keys that do not exist: typos must not pass.
        {m + "sise = 5\n", 5, "unknown key \"sise\" in [[report]]"},
        {"histroy = \"H\"\n" + m, 1, "unknown key \"histroy\""},
        {"[report]\ntitle = \"T\"\n", 1, "report must be a table of its own per report, each headed [[report]]"},
        {"report = 5\n", 1, "report must be a table of its own per report, each headed [[report]]"},
        // Required keys.
        {"[[report]]\nrank_by = \"times_on\"\noutput = \"O\"\n", 1, "[[report]] has no title (it must have one)"},
        {"[[report]]\ntitle = \"T\"\noutput = \"O\"\n", 1, "[[report]] has no rank_by (it must have one)"},
        {m + "[[report]]\ntitle = \"T\"\nrank_by = \"times_on\"\n", 5, "[[report]] has no output (it must have one)"},
        // Choices.
        {"[[report]]\ntitle = \"T\"\nrank_by = \"posts\"\noutput = \"O\"\n", 3,
         "unknown rank_by \"posts\" (one of bytes_uploaded, bytes_downloaded, zero_byte_uploaders, times_on, "
         "files_uploaded, files_downloaded, upload_ratio, last_on)"},
        {m + "order = \"highest\"\n", 5, "unknown order \"highest\" (one of top, bottom)"},
        {m + "format = \"html\"\n", 5, "unknown format \"html\" (one of pcboard, ansi, utf8, json)"},
        {m + "period = \"fortnight\"\n", 5, "unknown period \"fortnight\" (one of day, week, month, year, all)"},
        {"first_day_of_week = \"saturday\"\n", 1, "unknown first_day_of_week \"saturday\" (one of monday, sunday)"},
        // Ranges.
        {m + "size = 0\n", 5, "size 0 is out of range (1 to 999)"},
        {m + "size = 1000\n", 5, "size 1000 is out of range (1 to 999)"},
        {m + "size = -3\n", 5, "size -3 is out of range (1 to 999)"},
        {m + "leave_out_security_at_least = 256\n", 5, "leave_out_security_at_least 256 is out of range (0 to 255)"},
        {m + "leave_out_security_at_least = -1\n", 5, "leave_out_security_at_least -1 is out of range (0 to 255)"},
        {m + "min_times_on = 65536\n", 5, "min_times_on 65536 is out of range (0 to 65535)"},
        {m + "min_times_on = -1\n", 5, "min_times_on -1 is out of range (0 to 65535)"},
        // Types.
        {m + "size = \"10\"\n", 5, "size must be a whole number"},
        {m + "size = 10.5\n", 5, "size must be a whole number"},
        {m + "leave_out_deleted = \"yes\"\n", 5, "leave_out_deleted must be true or false"},
        {m + "leave_out_names = \"SYSOP\"\n", 5, "leave_out_names must be a list of names in quotes"},
        {m + "leave_out_names = [1]\n", 5, "leave_out_names must be text in quotes"},
        {m + "template = 3\n", 5, "template must be text in quotes"},
        {m + "template = \"\"\n", 5, "template must not be empty"},
        {"history = \"\"\n", 1, "history must not be empty"},
        {"[[report]]\ntitle = 7\nrank_by = \"times_on\"\noutput = \"O\"\n", 2, "title must be text in quotes"},
        {"[[report]]\ntitle = \"T\"\nrank_by = \"times_on\"\noutput = \"\"\n", 4, "output must not be empty"},
        // Titles.
        {"[[report]]\ntitle = \"\"\nrank_by = \"times_on\"\noutput = \"O\"\n", 2, "title must not be empty"},
        {"[[report]]\ntitle = \"" + std::string(78, 'x') + "\"\nrank_by = \"times_on\"\noutput = \"O\"\n", 2,
         "title is 78 characters long (at most 77)"},
        {"[[report]]\ntitle = \"Top \u20ac\"\nrank_by = \"times_on\"\noutput = \"O\"\n", 2,
         "title \"Top \u20ac\" holds a character code page 437 lacks (at byte 5)"},
        {"[[report]]\ntitle = \"a\\tb\"\nrank_by = \"times_on\"\noutput = \"O\"\n", 2,
         "title \"a\tb\" holds a character code page 437 lacks (at byte 2)"},
        {"[[report]]\ntitle = \"\u266a Top \u266a\"\nrank_by = \"times_on\"\noutput = \"O\"\n", 2,
         "title \"\u266a Top \u266a\" holds \u266a, which is a line end in code page 437 (at character 1)"},
        {"[[report]]\ntitle = \"Top\u25d9\"\nrank_by = \"times_on\"\noutput = \"O\"\n", 2,
         "title \"Top\u25d9\" holds \u25d9, which is a line end in code page 437 (at character 4)"},
        // Periods.
        {m + "period = \"week\"\n", 5, "period \"week\" needs a history: name its file with history = \"...\" at the top"},
        {"history = \"H\"\n[[report]]\ntitle = \"T\"\nrank_by = \"last_on\"\noutput = \"O\"\nperiod = \"month\"\n", 6,
         "period \"month\" does not fit rank_by \"last_on\": a date does not add up over a period"},
        {"history = \"H\"\n[[report]]\ntitle = \"T\"\nrank_by = \"upload_ratio\"\noutput = \"O\"\nperiod = \"day\"\n", 6,
         "period \"day\" does not fit rank_by \"upload_ratio\": a ratio does not add up over a period"},
    };
    // EXPECT throughout, so one wrong case does not hide those after it; the streamed text tells
    // which case it was.
    for (const Refusal& refusal : refusals) {
        const ParsedReportsFile parsed = parse_reports_file(refusal.text);
        EXPECT_FALSE(parsed.file) << refusal.text;
        EXPECT_EQ(parsed.error.line, refusal.line) << refusal.text;
        EXPECT_EQ(parsed.error.words, refusal.words) << refusal.text;
    }
}

TEST(ReportsFile, RefusesControlCharactersBeforeTheParserSeesThem) {
    const std::pair<std::string, int> cases[] = {
        {std::string("[[re\0port]]\n", 12), 1},
        {std::string(minimal) + "# a \x1b comment\n", 5},
        {"title = \"a\rb\"\n", 1},
        {"\n\n\x7f", 3},
    };
    for (const auto& [text, line] : cases) {
        const ParsedReportsFile parsed = parse_reports_file(text);
        EXPECT_FALSE(parsed.file);
        EXPECT_EQ(parsed.error.line, line);
        // rfind with position 0 can match at the very start alone, so this asks whether the
        // message begins with these words. The code that follows them is left unchecked.
        EXPECT_EQ(parsed.error.words.rfind("control character 0x", 0), 0u) << parsed.error.words;
    }
    // A table's name the parser would take for granted.
    for (const std::string text : {"[{report]]\n", "x = 1\n  [ [ {a]]\n", "[[ =report]]\n", "[\nreport]\n", "[[\r\n", "[", "\xEF\xBB\xBF[@x]"}) {
        const ParsedReportsFile parsed = parse_reports_file(text);
        EXPECT_FALSE(parsed.file) << text;
        // One message serves for a brace, an equals sign or an @ where the name should begin, and
        // also for a line end or the end of the text there. Blanks between and after the brackets
        // are passed over first.
        EXPECT_EQ(parsed.error.words, "a table's name must begin with a letter, a digit, _, - or a quote") << text;
    }
    EXPECT_EQ(parse_reports_file("x = 1\n  [ [ {a]]\n").error.line, 2);
    // Values the parser assumes never come: a closing brace where an array
    // wants a value, and a date whose time it assumes goes on (after its T,
    // or one digit after a blank). In strings and comments they are text.
    const std::string brace = "a value is missing before '}'";
    const std::string date = "a date and its T or blank must be followed by a time (HH:MM:SS)";
    const Refusal assumed[] = {
        {"a = [}]\n", 1, brace}, {"a = [[}]]\n", 1, brace}, {"x = 1\na = [1, }]\n", 2, brace},
        {"a = [ # c\n\n }]\n", 3, brace}, {"s = \"\"\"\n\"\"\"\na = [1,\n}]\n", 4, brace},
        {"e = 1979-05-27 7\n", 1, date}, {"x = 1\na = [1979-05-27 7]\n", 2, date}, {"e =1979-05-2_7 7,", 1, date},
        {"e = 18-(------ 5\n", 1, date}, {"e = 1979-07-10TI/:\n", 1, date}, {"e = [1979-07-10t:]", 1, date},
        {"e = 1979-07-10T", 1, date},
    };
    for (const Refusal& refusal : assumed) {
        const ParsedReportsFile parsed = parse_reports_file(refusal.text);
        EXPECT_FALSE(parsed.file) << refusal.text;
        EXPECT_EQ(parsed.error.words, refusal.words) << refusal.text;
        EXPECT_EQ(parsed.error.line, refusal.line) << refusal.text;
    }
    // The same characters where they do no harm: in each kind of quotes, after an escaped quote,
    // in comments, and in dates with a full time.
    const std::pair<std::string, std::string> not_assumed[] = {
        {"a = \"[}\"\n", brace}, {"a = '[}'\n", brace}, {"a = '''[,}'''\n", brace}, {"a = \"\\\"[}\"\n", brace},
        {"# [}\n", brace}, {"e = 1979-05-27 07:32:00\n", date}, {"e = 1979-05-27T07:32:00\n", date},
        {"e = 1979-05-27 7x\n", date}, {"e = \"1979-05-27 7\"\n", date}, {"# 1979-05-27 7\n", date},
    };
    // Checks no more than that this one message is not given. The texts may still be refused for
    // something else, such as a key the reports file does not know.
    for (const auto& [text, words] : not_assumed) EXPECT_NE(parse_reports_file(text).error.words, words) << text;
    // Characters that are not ASCII outside quotes are a fault of the file
    // like any other, told with the characters themselves; bytes that are
    // not UTF-8 are named.
    for (const std::string text : {"\xD0\xBA@\n", "x = 1 \xC3\xA9\n", "t = +\"T\xEF\xB3\xBFop\"\n",
                                   "t = \"\"\"a\\\n  \xC3\xA9\"\"\"\n"}) {
        const ParsedReportsFile parsed = parse_reports_file(text);
        EXPECT_FALSE(parsed.file) << text;
        // "~~U+" begins the form in which such characters are passed to the parser. It must be
        // turned back before a message reaches the user.
        EXPECT_EQ(parsed.error.words.find("~~U+"), std::string::npos) << parsed.error.words;
    }
    // The message must show the character as the file has it, even in the middle of a key. The
    // last text holds a plain ~, which must come through unharmed although the parser's form is
    // built with that sign.
    const std::pair<std::string, std::string> seen[] = {
        {"x = 1 \xC3\xA9\n", "saw '\xC3\xA9'"},
        {std::string(minimal) + "s\xC3\xAFze = 3\n", "expected '=', saw '\xC3\xAF'"},
        {"[[r\xC3\xA9port]]\n", "saw '\xC3\xA9'"},
        {"a~b = 1\n", "saw '~'"},
    };
    for (const auto& [text, words] : seen) {
        const ParsedReportsFile parsed = parse_reports_file(text);
        EXPECT_FALSE(parsed.file) << text;
        // Looks for a part of the message, as the words around it are the parser's.
        EXPECT_NE(parsed.error.words.find(words), std::string::npos) << parsed.error.words;
    }
    // Text that looks like what the parser is given stays as it is written.
    EXPECT_EQ(only_report(std::string(minimal) + "template = \"~~U+0000E9~~.TPL\"\n").template_path, "~~U+0000E9~~.TPL");
    // 0xC3 starts a two-byte character, but a quote follows where its second byte should be.
    EXPECT_EQ(parse_reports_file("x = 1\ny = \"\xC3\"\n").error.words, "bytes that are not UTF-8 (the reports file is UTF-8)");
    EXPECT_EQ(parse_reports_file("x = 1\ny = \"\xC3\"\n").error.line, 2);
    // Well-formed characters beyond ASCII are accepted in a comment and in strings, including a
    // single-quoted one that also holds a backslash and a double quote, and a triple-quoted one.
    EXPECT_TRUE(parse_reports_file("# caf\xC3\xA9\n[[report]]\ntitle = 'caf\xC3\xA9 \\ \"'\nrank_by = \"times_on\"\n"
                                   "output = \"\"\"O\xC3\xA9\"\"\"\n").file);
    // Tabs and both kinds of line ends are fine.
    EXPECT_TRUE(parse_reports_file("[[report]]\r\ntitle =\t\"T\"\r\nrank_by = \"times_on\"\noutput = \"O\"\n").file);
}

TEST(ReportsFile, ASyntaxErrorGivesTheParsersWordsAndLine) {
    const ParsedReportsFile parsed = parse_reports_file(std::string(minimal) + "size = = 3\n");
    ASSERT_FALSE(parsed.file);
    EXPECT_EQ(parsed.error.line, 5);
    // The words come from the parser itself, so the test asks only that there are some and reuses
    // them in the message below.
    EXPECT_FALSE(parsed.error.words.empty());
    EXPECT_EQ(reports_file_message("ZENTAL.RPT", parsed.error), "reports file ZENTAL.RPT line 5: " + parsed.error.words);
    EXPECT_EQ(reports_file_message("R", {0, "cannot be read"}), "reports file R: cannot be read");
}

}  // namespace
}  // namespace zental
