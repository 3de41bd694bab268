// Reports of one's own in their formats: the built-in layout, pcboard, ansi
// and utf8 as zental-view shows a bulletin, and the JSON against its schema.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "custom/report_output.h"
#include "custom/report_ranking.h"
#include "report_rows.h"
#include "test_support.h"

namespace zental {
namespace {

using testing::TestUser;

// Two users with ranks and record numbers that differ, so a mix-up of the two shows. The rows are
// made for rank_by; changing data.rank_by later does not make them anew.
ReportData sample_data(RankBy rank_by) {
    ReportData data;
    data.board_name = "The Test Board";
    data.title = "Best Ratios \x82";  // an e with an acute accent in code page 437
    data.rank_by = rank_by;
    // The 60 is the offset from UTC in minutes, which the JSON writes as +01:00.
    data.generated = {{2026, 12, 25}, 10, 0, 0, 60};
    // After the date come calls, files up, files down, bytes down and bytes up. The ratio is 8000
    // / 3000, shown as 2.67.
    TestUser ann{"ANN LEE", "Springfield, IL", "950321", 1234, 7, 310, 3'000, 8'000};
    TestUser bob{"BOB \x8E", "Shelbyville", "261224", 5, 0, 2, 512, 0};
    // The name gets three NUL bytes at its end, to be filled with blanks in the layouts and
    // dropped in the JSON.
    bob.name += std::string(3, '\0');
    data.rows = {testing::report_row(1, 17, ann, rank_by), testing::report_row(2, 3, bob, rank_by)};
    return data;
}

// The prefix stands at the start of the report's first line only; the tests use "@CLS@" and an
// empty one.
ReportSettings frame_settings(std::string prefix) {
    ReportSettings settings;
    settings.program_title = "Zentally 1.00";
    settings.board_name = "The Test Board";
    settings.frame_color = "@X0B";
    settings.title_color = "@X0F";
    settings.heading_color = "@X0E";
    settings.data_color = "@X07";
    settings.report_prefix = std::move(prefix);
    settings.title_code = "@X70";
    settings.line_end_code = "@X0E";
    return settings;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find("\r\n", start);
        // For a last line without CR LF, end is npos and substr stops at the end of the text. Text
        // that does end in CR LF gives no empty line after it.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return lines;
}

// Visible columns: @X codes take none.
std::size_t columns_of(const std::string& line) {
    std::size_t columns = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // Skips the four characters of a code such as @X0B, three here and one by the loop. A code
        // cut short at the end of the line counts as text.
        if (line.compare(i, 2, "@X") == 0 && i + 3 < line.size()) i += 3;
        else ++columns;
    }
    return columns;
}

TEST(ReportOutput, TheBuiltInLayoutIsTheFourReportsFrame) {
    const ReportData data = sample_data(RankBy::upload_ratio);
    const ReportTemplate layout = builtin_template(frame_settings("@CLS@"), data.rank_by, data.title);
    const std::vector<std::string> lines = lines_of(render_report(OutputFormat::pcboard, layout, data));
    // An ASSERT, since the checks below index the lines up to 8.
    ASSERT_EQ(lines.size(), 9u);  // six header lines, two rows, the footer
    // The title bar, board name and report title as the four reports have them.
    EXPECT_EQ(lines[0], "@CLS@@X0B\xC9" + std::string(30, '\xCD') + "@X70[ Zentally 1.00 ]@X0B" + std::string(30, '\xCD') +
                            "\xBB@X0E");
    // There are 77 columns between the two sides. The board name takes 14, leaving 63, and the odd
    // blank goes to the right: 31 + 14 + 32.
    EXPECT_EQ(lines[1], "@X0B\xBA@X0F" + std::string(31, ' ') + "The Test Board" + std::string(32, ' ') + "@X0B\xBA@X0E");
    EXPECT_EQ(lines[2], "@X0B\xBA@X0F" + std::string(32, ' ') + "Best Ratios \x82" + std::string(32, ' ') + "@X0B\xBA@X0E");
    EXPECT_EQ(lines[4], "@X0B\xBA@X0E  # @X0B\xB3@X0E          Name           @X0B\xB3@X0E      Calling From      @X0B\xB3@X0E"
                        "    Upload Ratio     @X0B\xBA@X0E");
    EXPECT_EQ(lines[6], "@X0B\xBA@X07  1 @X0B\xB3@X07ANN LEE                  @X0B\xB3@X07Springfield, IL         @X0B\xB3@X07"
                        "                 2.67@X0B\xBA@X0E");
    // Trailing NUL bytes of a name are filled out with blanks.
    EXPECT_EQ(lines[7].substr(22, 25), "BOB \x8E" + std::string(20, ' '));
    // The columns are 4, 25, 24 and 21 wide; with three joints and two corners that makes 79.
    EXPECT_EQ(lines[8], "@X0B\xC8" + std::string(4, '\xCD') + "\xCF" + std::string(25, '\xCD') + "\xCF" +
                            std::string(24, '\xCD') + "\xCF" + std::string(21, '\xCD') + "\xBC@X0E");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The five characters of "@CLS@" take no column but are not an @X code, so they are cut
        // off before the first line is counted.
        EXPECT_EQ(columns_of(i == 0 ? lines[i].substr(5) : lines[i]), 79u) << i;
    }
}

// zental-view on the pcboard form of a report, and the date of its SAUCE record.
std::string viewed(const std::string& option, const std::string& pcboard, std::string* sauce_date = nullptr) {
    testing::TempDir dir;
    testing::write_file(dir / "REPORT", pcboard);
    const testing::RunResult result = testing::run_program(ZENTAL_VIEW_BINARY, {option, "REPORT"}, dir.path);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    const std::size_t sauce = result.out.find("\x1aSAUCE00");
    // The date stands behind the title, author and group of a SAUCE record, 35 + 20 + 20 = 75
    // bytes after the 8 matched here. Without a record sauce_date stays as it was.
    if (sauce_date != nullptr && sauce != std::string::npos) *sauce_date = result.out.substr(sauce + 8 + 75, 8);
    return result.out;
}

TEST(ReportOutput, AnsiAndUtf8AreWhatZentalViewMakesOfThePcboardForm) {
    const ReportData data = sample_data(RankBy::bytes_downloaded);
    // Covers text before and after the rows, alignment to both sides, colors that change within a
    // line and a screen clear in the middle.
    const ParsedTemplate made = parse_template("@X1F@BOARD@\n@X0E@TITLE:>40@@MORE@\n@ROWS@\n@X0A@RANK:>3@ @NAME:25@@X0C@DNBYTES:>9A@\n"
                                               "@END@\n@CLS@@X70That was @COUNT@.\n");
    ASSERT_TRUE(made.parsed) << made.error.words;
    for (const ReportTemplate& layout :
         {*made.parsed, builtin_template(frame_settings(""), data.rank_by, data.title)}) {
        const std::string pcboard = render_report(OutputFormat::pcboard, layout, data);
        std::string date;
        const std::string ansi = viewed("--ansi", pcboard, &date);
        ASSERT_EQ(date.size(), 8u);
        // The name and date are those of the viewer's own run, so that the two SAUCE records can
        // be equal byte for byte.
        EXPECT_EQ(render_report(OutputFormat::ansi, layout, data, "REPORT", date), ansi);
        EXPECT_EQ(render_report(OutputFormat::utf8, layout, data), viewed("--plain", pcboard));
    }
    const std::string utf8 = render_report(OutputFormat::utf8, *made.parsed, data);
    EXPECT_NE(utf8.find("BOB \xC3\x84"), std::string::npos);  // code page 437 0x8E is U+00C4
    EXPECT_EQ(utf8.find("@X"), std::string::npos);
}

nlohmann::json json_of(const ReportData& data) {
    return nlohmann::json::parse(report_json(data, "zental 1.2.3"));
}

TEST(ReportOutput, JsonHoldsTheReportAndItsRows) {
    ReportData data = sample_data(RankBy::upload_ratio);
    // Two places down becomes -2 in the JSON, and a new entry the word "new" in place of a number.
    data.rows[0].move = RowMove{RowMove::Kind::down, 2};
    data.rows[1].move = RowMove{RowMove::Kind::new_entry, 0};
    const nlohmann::json report = json_of(data);
    EXPECT_EQ(report["format"], 1);
    EXPECT_EQ(report["program"], "zental 1.2.3");
    EXPECT_EQ(report["board"], "The Test Board");
    EXPECT_EQ(report["generated"], "2026-12-25T10:00:00+01:00");
    EXPECT_EQ(report["title"], "Best Ratios \xC3\xA9");
    EXPECT_EQ(report["rank_by"], "upload_ratio");
    EXPECT_EQ(report["order"], "top");
    EXPECT_FALSE(report.contains("since"));
    ASSERT_EQ(report["rows"].size(), 2u);
    const nlohmann::json& ann = report["rows"][0];
    EXPECT_EQ(ann["rank"], 1);
    EXPECT_EQ(ann["record"], 17);
    EXPECT_EQ(ann["name"], "ANN LEE");
    EXPECT_EQ(ann["city"], "Springfield, IL");
    // The value is the rounded one that the report prints, not 2.666 and so on.
    EXPECT_DOUBLE_EQ(ann["value"].get<double>(), 2.67);
    EXPECT_EQ(ann["times_on"], 1234);
    EXPECT_EQ(ann["files_uploaded"], 7);
    EXPECT_EQ(ann["files_downloaded"], 310);
    EXPECT_EQ(ann["bytes_uploaded"], 8000);
    EXPECT_EQ(ann["bytes_downloaded"], 3000);
    EXPECT_EQ(ann["last_on"], "1995-03-21");
    EXPECT_EQ(ann["move"], -2);
    const nlohmann::json& bob = report["rows"][1];
    EXPECT_EQ(bob["name"], "BOB \xC3\x84");  // trailing NUL bytes dropped
    EXPECT_EQ(bob["last_on"], "2026-12-24");
    EXPECT_EQ(bob["move"], "new");
    EXPECT_TRUE(bob["value"].is_number());

    // An offset of -210 minutes must give -03:30, with the sign taken once for hours and minutes
    // together.
    data.generated.utc_offset_minutes = -(3 * 60 + 30);
    data.since = CalendarDate{2026, 12, 21};
    data.rank_by = RankBy::times_on;
    const nlohmann::json west = json_of(data);
    EXPECT_EQ(west["generated"], "2026-12-25T10:00:00-03:30");
    EXPECT_EQ(west["since"], "2026-12-21");
    // A count is written as an integer, where the ratio above is a fraction.
    EXPECT_TRUE(west["rows"][0]["value"].is_number_integer());
    data.rows[0].move.reset();
    EXPECT_FALSE(json_of(data)["rows"][0].contains("move"));  // not known: left out
}

TEST(ReportOutput, JsonOfEveryKindFitsTheSchema) {
#ifdef _WIN32
    GTEST_SKIP() << "the schema is checked by the Linux build, with python3-jsonschema";
#else
    testing::TempDir dir;
    std::vector<std::string> files;
    // The kinds are listed by hand, so a new one has to be added here to be checked against the
    // schema.
    for (RankBy rank_by : {RankBy::bytes_uploaded, RankBy::bytes_downloaded, RankBy::zero_byte_uploaders, RankBy::times_on,
                           RankBy::files_uploaded, RankBy::files_downloaded, RankBy::upload_ratio, RankBy::last_on}) {
        ReportData data = sample_data(rank_by);
        data.rows[0].move = RowMove{RowMove::Kind::up, 1};
        data.rows[1].move = RowMove{RowMove::Kind::new_entry, 0};
        data.since = CalendarDate{2026, 12, 21};
        files.push_back(std::string(rank_by_name(rank_by)) + ".json");
        testing::write_file(dir / files.back(), report_json(data, "zental " ZENTAL_VERSION));
    }
    // A report without rows, and in the other order, must fit the schema too.
    ReportData empty = sample_data(RankBy::last_on);
    empty.rows.clear();
    empty.order = RankOrder::bottom;
    testing::write_file(dir / "empty.json", report_json(empty, "zental " ZENTAL_VERSION));
    files.push_back("empty.json");
    const testing::RunResult result = testing::check_report_schema(dir.path, files);
    // A skip leaves the test at once, so the check of the faulty file below is passed over as
    // well.
    if (result.exit_status == 77) GTEST_SKIP() << "python3-jsonschema is not installed";
    if (result.exit_status == 127) GTEST_SKIP() << "python3 is not installed";
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;

    // And the schema catches a fault: a count given as text.
    nlohmann::json wrong = json_of(sample_data(RankBy::times_on));
    // Shows that the checker does refuse something; one that accepted every file would pass all
    // the checks above.
    wrong["rows"][0]["times_on"] = "1234";
    testing::write_file(dir / "wrong.json", wrong.dump());
    EXPECT_NE(testing::check_report_schema(dir.path, {"wrong.json"}).exit_status, 0);
#endif
}

}  // namespace
}  // namespace zental
