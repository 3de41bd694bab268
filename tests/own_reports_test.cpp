// Reports of one's own through the program: the sample board's reports file,
// the four reports' bulletin the same with and without it, and bad input
// refused before anything is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "report_rows.h"
#include "test_support.h"

namespace zental {
namespace {

using testing::TempDir;

// A googletest ASSERT needs a function that returns void, and it leaves only this helper: after a
// failure here the calling test still goes on. No seed is passed, so boards made by two calls have
// the same users.
void make_board(const TempDir& dir, const std::string& name) {
    const auto made = testing::run_program(ZENTAL_MKBOARD_BINARY, {name, "--quiet", "--users", "400"}, dir.path);
    ASSERT_EQ(made.exit_status, 0) << made.err;
}

using testing::set_dos_line;

// The outputs of the four reports in the generated ZENTAL.RPT. The first test expects all of them,
// and the second expects none once the reports are switched off.
const std::vector<std::string> sample_outputs = {"BLT2", "BLT3.ANS", "BLT4", "callers.json"};

// Runs the program on an unchanged sample board and follows each report to its file: the status
// lines first, then the templated report, the ANSI one and the JSON.
TEST(OwnReports, TheSampleBoardWritesItsFourReports) {
    TempDir dir;
    make_board(dir, "b");
    const std::string board = dir / "b";
    const auto run = testing::run_zental({}, board);
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    // The status lines of the plain mode: one "Writing" line per report, after the four.
    const std::size_t callers = run.out.find("Writing Top Callers Report.\n");
    // This position is where the next search starts, so the four lines must come after the
    // bulletin's last report and in this exact order.
    ASSERT_NE(callers, std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Writing Top File Uploaders.\nWriting Most Recent Callers.\n"
                           "Writing Best Upload Ratios (5 calls or more).\nWriting Top Callers.\n",
                           callers),
              std::string::npos)
        << run.out;
    for (const std::string& output : sample_outputs) EXPECT_TRUE(testing::file_exists(board + "/" + output)) << output;

    // The template's report: ten rows between its three header and two footer lines.
    const std::string template_made = testing::read_file(board + "/BLT2");
    EXPECT_EQ(template_made.rfind("@CLS@@X0B\xC4", 0), 0u);
    std::size_t rows = 0;
    // A row is recognised by its colour code at the start of a line. The search needs the CRLF
    // before it, so the same code in the middle of a line is not counted.
    for (std::size_t at = template_made.find("\r\n@X0E"); at != std::string::npos; at = template_made.find("\r\n@X0E", at + 1))
        ++rows;
    EXPECT_EQ(rows, 10u);
    EXPECT_NE(template_made.find("@X07  10 uploaders listed.\r\n"), std::string::npos);
    // A macro name left in the output would mean that the template was copied without being filled
    // in.
    EXPECT_EQ(template_made.find("@RANK"), std::string::npos);

    // The ANSI one ends in its SAUCE record, and zental-view shows both.
    const std::string ansi = testing::read_file(board + "/BLT3.ANS");
    // The byte 0x1A is the old DOS end-of-file mark, which goes before a SAUCE record so that a
    // viewer stops there. "SAUCE" is the record's identifier and "00" its version.
    EXPECT_NE(ansi.find("\x1a" "SAUCE00"), std::string::npos);
    for (const std::string& shown : {std::string("BLT2"), std::string("BLT3.ANS"), std::string("BLT4")}) {
        // Runs in the board's folder, so the reports can be named without a path. Each file must
        // show its own title, which catches outputs that were swapped.
        const auto viewed = testing::run_program(ZENTAL_VIEW_BINARY, {"--plain", shown}, board);
        EXPECT_EQ(viewed.exit_status, 0) << shown << viewed.err;
        EXPECT_NE(viewed.out.find(shown == "BLT2" ? "Top File Uploaders of The Midnight Modem BBS"
                                  : shown == "BLT4" ? "Best Upload Ratios (5 calls or more)"
                                                    : "Most Recent Callers"),
                  std::string::npos)
            << shown << "\n" << viewed.out;
    }

    // The JSON: 25 callers, most calls first, and it fits its schema.
    const nlohmann::json json = nlohmann::json::parse(testing::read_file(board + "/callers.json"));
    EXPECT_EQ(json["title"], "Top Callers");
    EXPECT_EQ(json["board"], "The Midnight Modem BBS");
    ASSERT_EQ(json["rows"].size(), 25u);
    for (std::size_t i = 1; i < json["rows"].size(); ++i) {
        // Equal numbers of calls are allowed, but ranks still go up by one: the row at index 1 has
        // rank 2 even if it ties with the first.
        EXPECT_GE(json["rows"][i - 1]["times_on"].get<int>(), json["rows"][i]["times_on"].get<int>());
        EXPECT_EQ(json["rows"][i]["rank"], i + 1);
    }
#ifndef _WIN32
    // Statuses 77 and 127 are passed over without a verdict; 127 is what a POSIX shell gives for a
    // command it cannot find. With any other status the file has to fit the schema.
    const auto checked = testing::check_report_schema(board, {"callers.json"});
    if (checked.exit_status != 77 && checked.exit_status != 127) {
        EXPECT_EQ(checked.exit_status, 0) << checked.err;
    }
#endif
}

// Two boards with the same users, one with its reports switched off. The bulletins must be equal
// byte for byte, so making extra reports may not disturb the four standard ones.
TEST(OwnReports, TheBulletinIsTheSameWithAndWithoutThem) {
    TempDir dir;
    make_board(dir, "with");
    make_board(dir, "without");
    set_dos_line(dir / "without/ZENTAL.CFG", 74, "");
    const auto with = testing::run_zental({}, dir / "with");
    const auto without = testing::run_zental({}, dir / "without");
    ASSERT_EQ(with.exit_status, 0) << with.err;
    ASSERT_EQ(without.exit_status, 0) << without.err;
    EXPECT_EQ(testing::read_file(dir / "with/BLT1"), testing::read_file(dir / "without/BLT1"));
    for (const std::string& output : sample_outputs) EXPECT_FALSE(testing::file_exists(dir / "without/" + output));
    // Without them the run says what it always said.
    EXPECT_EQ(without.out.find("Writing Top File Uploaders."), std::string::npos);
}

// One faulty reports file or template and what the program must say about it. The diagnostic
// leaves out the folder, which is a different temporary one for each case, and may be just the
// start of the text.
struct BadInput {
    const char* what;
    std::string reports;       // ZENTAL.RPT
    std::string template_text; // T.TPL
    std::string message;       // the status line
    std::string diagnostic;    // standard error, after the folder
};

TEST(OwnReports, BadInputWritesNothing) {
    const std::string good = "[[report]]\ntitle = \"T\"\nrank_by = \"times_on\"\noutput = \"OUT1\"\n";
    const std::string templated = good + "template = \"T.TPL\"\n";
    // Template errors also give a column, counted from 1. In "  @NAME@ @FOO@" two blanks come
    // first, @NAME@ fills columns 3 to 8, and after one more blank @FOO@ begins at column 10.
    // Sizes and widths are tried just or well over their limits: 1000 against 999, 300 against
    // 255.
    const BadInput cases[] = {
        {"a syntax error", good + "size = = 3\n", "", "Error in reports file.", "ZENTAL.RPT line 5: "},
        {"an unknown key", good + "sise = 3\n", "", "Error in reports file.",
         "ZENTAL.RPT line 5: unknown key \"sise\" in [[report]]"},
        {"a missing key", "[[report]]\ntitle = \"T\"\noutput = \"O\"\n", "", "Error in reports file.",
         "ZENTAL.RPT line 1: [[report]] has no rank_by (it must have one)"},
        {"a size out of range", good + "size = 1000\n", "", "Error in reports file.",
         "ZENTAL.RPT line 5: size 1000 is out of range (1 to 999)"},
        {"an unknown format", good + "format = \"pdf\"\n", "", "Error in reports file.",
         "ZENTAL.RPT line 5: unknown format \"pdf\" (one of pcboard, ansi, utf8, json)"},
        {"the bulletin as an output", "[[report]]\ntitle = \"T\"\nrank_by = \"times_on\"\noutput = \"BLT1\"\n", "",
         "Error in reports file.", "ZENTAL.RPT line 1: output \"BLT1\" is the bulletin"},
        {"a board file as an output", "[[report]]\ntitle = \"T\"\nrank_by = \"times_on\"\noutput = \"./USERS\"\n", "",
         "Error in reports file.", "ZENTAL.RPT line 1: output \"./USERS\" is one of the board's files or zental's own"},
        {"two reports, one output", good + good, "", "Error in reports file.",
         "ZENTAL.RPT line 5: output \"OUT1\" is also the output of the report on line 1"},
        {"a report's template as its own output",
         "[[report]]\ntitle = \"T\"\nrank_by = \"times_on\"\noutput = \"T.TPL\"\ntemplate = \"./T.TPL\"\n",
         "@ROWS@\n@NAME@\n@END@\n", "Error in reports file.",
         "ZENTAL.RPT line 1: template \"./T.TPL\" is the report's own output"},
        {"a missing template", templated, "", "Could not open report template.", "T.TPL: "},
        {"an unknown macro", templated, "Top\n@ROWS@\n  @NAME@ @FOO@\n@END@\n", "Error in report template.",
         "T.TPL line 3 column 10: unknown macro @FOO@"},
        {"a row macro in the footer", templated, "@ROWS@\n@END@\n@RANK@\n", "Error in report template.",
         "T.TPL line 3 column 1: row macro @RANK@ outside the rows (between @ROWS@ and @END@)"},
        {"no @END@", templated, "@ROWS@\n@NAME@\n", "Error in report template.",
         "T.TPL line 2 column 1: missing @END@ (a line holding only @END@ ends the rows)"},
        {"a width over 255", templated, "@ROWS@\n@NAME:300@\n@END@\n", "Error in report template.",
         "T.TPL line 2 column 1: width 300 in @NAME:300@ is over 255"},
    };
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        make_board(dir, "b");
        const std::string board = dir / "b";
        // Replaces the sample board's reports file, so none of its four reports take part.
        testing::write_file(board + "/ZENTAL.RPT", c.reports);
        // An empty text means that T.TPL is not made at all, which is what the case of the missing
        // template needs.
        if (!c.template_text.empty()) testing::write_file(board + "/T.TPL", c.template_text);
        const auto run = testing::run_zental({}, board);
        EXPECT_EQ(run.exit_status, 1);
        // The short status line goes to standard output, while the file, line and reason go to
        // standard error and are checked at the end.
        EXPECT_NE(run.out.find(c.message + "\n"), std::string::npos) << run.out;
        // Nothing read, nothing written.
        EXPECT_EQ(run.out.find("Reading and Sorting USERS file."), std::string::npos) << run.out;
        EXPECT_FALSE(testing::file_exists(board + "/BLT1"));
        EXPECT_FALSE(testing::file_exists(board + "/OUT1"));
        // The status line decides whether the diagnostic must speak of the reports file or of a
        // template.
        const std::string what = c.message == "Error in reports file." ? "reports file " : "template ";
        // The folder is written with the platform's separators, as the program prints it, so the
        // same cases work on Windows and POSIX.
        const std::string expected = "zental: " + what +
                                     std::filesystem::path(board).make_preferred().string() +
                                     std::string(1, std::filesystem::path::preferred_separator) + c.diagnostic;
        // Only the start has to match, because the parser's or the system's own words may follow,
        // as after "T.TPL: ".
        EXPECT_EQ(run.err.rfind(expected, 0), 0u) << run.err << "\nexpected " << expected;
    }
}

// The configuration still names the file, so its absence is an error and not the same as having no
// reports. The bulletin is not written either.
TEST(OwnReports, AMissingReportsFileStopsTheRun) {
    TempDir dir;
    make_board(dir, "b");
    std::filesystem::remove(dir / "b/ZENTAL.RPT");
    const auto run = testing::run_zental({}, dir / "b");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.out.find("Could not open reports file.\n"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("ZENTAL.RPT: "), std::string::npos) << run.err;
    EXPECT_FALSE(testing::file_exists(dir / "b/BLT1"));
}

TEST(OwnReports, AnOutputThatCannotBeWrittenIsNamed) {
    TempDir dir;
    make_board(dir, "b");
    // A folder cannot be opened as a file for writing, so this makes the output fail even for a
    // user whom file permissions would not stop.
    std::filesystem::create_directory(dir / "b/BLT4");  // a folder where a report goes
    const auto run = testing::run_zental({}, dir / "b");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.out.find("Could not open REPORT file."), std::string::npos) << run.out;
    EXPECT_EQ(run.err.rfind("zental: report file ", 0), 0u) << run.err;
    // The folder must still be there: the program may not remove what stands in its way.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "b/BLT4"));
}

#ifndef _WIN32
// Two names of one file not made yet, through a folder's link or a link to
// nowhere, are refused as one name would be, before anything is written.
TEST(OwnReports, LinksToAFileNotMadeYetAreSeenThrough) {
    const std::string first = "[[report]]\ntitle = \"First\"\nrank_by = \"times_on\"\noutput = \"GEN/OUT\"\n";
    // The link is named from the board's folder, but a relative target is resolved from the folder
    // that holds the link. That is why GEN/OUT points to "../ZENTAL.HST" to reach the file beside
    // GEN.
    const struct {
        const char* what;
        std::string reports;
        std::string link, target;
        std::string diagnostic;
    } cases[] = {
        {"a folder's link", first + "[[report]]\ntitle = \"Second\"\nrank_by = \"times_on\"\noutput = \"ALSO/OUT\"\n",
         "ALSO", "GEN", "line 5: output \"ALSO/OUT\" is also the output of the report on line 1"},
        {"a link to nowhere", first + "[[report]]\ntitle = \"Second\"\nrank_by = \"times_on\"\noutput = \"L\"\n", "L",
         "GEN/OUT", "line 5: output \"L\" is also the output of the report on line 1"},
        {"a link to the history", "history = \"ZENTAL.HST\"\n" + first, "GEN/OUT", "../ZENTAL.HST",
         "line 1: history \"ZENTAL.HST\" would write over the board's files, the bulletin or a report's"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        make_board(dir, "b");
        const std::string board = dir / "b";
        // GEN has to exist before the link is made, since in the last case the link itself goes
        // inside it.
        std::filesystem::create_directory(board + "/GEN");
        // Makes sure that the link's target does not exist yet. Removing a file that is not there
        // is no error for std::filesystem::remove.
        std::filesystem::remove(board + "/ZENTAL.HST");
        std::filesystem::create_symlink(c.target, board + "/" + c.link);
        testing::write_file(board + "/ZENTAL.RPT", c.reports);
        const auto run = testing::run_zental({}, board);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_NE(run.out.find("Error in reports file.\n"), std::string::npos) << run.out;
        // Compared in full, unlike the cases above, since these diagnostics contain no text from
        // the system.
        EXPECT_EQ(run.err, "zental: reports file " + board + "/ZENTAL.RPT " + c.diagnostic + "\n");
        // The bulletin, the report and the history must all be absent, so the clash was found
        // before the first file was written.
        EXPECT_FALSE(testing::file_exists(board + "/BLT1"));
        EXPECT_FALSE(testing::file_exists(board + "/GEN/OUT"));
        EXPECT_FALSE(testing::file_exists(board + "/ZENTAL.HST"));
    }
}
#endif

}  // namespace
}  // namespace zental
