// Running the built zental-view: its command line, its exit statuses and
// what it writes where.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "render/view.h"

namespace zental::testing {
namespace {

// The tests pass bare names such as BLT1, which resolve against cwd, the temporary directory.
RunResult run_view(const std::vector<std::string>& args, const std::string& cwd) {
    return run_program(ZENTAL_VIEW_BINARY, args, cwd);
}

// Expected at the start of standard output for help, and somewhere in standard error for a wrong
// command line.
const std::string usage_line = "usage: zental-view [--plain | --html | --ansi] FILE\n";

TEST(ViewProgram, WritesEachRenderingToStandardOutput) {
    TempDir dir;
    // The colour code 1F comes out as bright white on blue, 97;44, and still holds after the page
    // break. Byte C4 becomes the three UTF-8 bytes of a horizontal line. The @CLS@ at the very
    // start makes no empty page.
    write_file(dir / "BLT1", "@CLS@@X1Fhi\xC4\r\n@MORE@\r\n@CLS@x\r\n");
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // Standard output is a pipe here: the colours still come unless --plain,
    // and pages break instead of waiting.
    const std::vector<Case> cases = {
        {{"BLT1"}, "\x1b[0;97;44mhi\xE2\x94\x80\x1b[0m\n\f\n\x1b[0;97;44mx\x1b[0m\n"},
        {{"--plain", "BLT1"}, "hi\xE2\x94\x80\n\f\nx\n"},
        {{"BLT1", "--plain"}, "hi\xE2\x94\x80\n\f\nx\n"},
        {{"--plain", "--plain", "BLT1"}, "hi\xE2\x94\x80\n\f\nx\n"},
        {{"--plain", "--", "BLT1"}, "hi\xE2\x94\x80\n\f\nx\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const RunResult result = run_view(c.args, dir.path);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
    }
}

TEST(ViewProgram, HtmlPageIsTitledWithTheFilesName) {
    TempDir dir;
    write_file(dir / "a&b.blt", "@X1Fhi\r\n@MORE@\r\n@CLS@x\r\n");
    const RunResult result = run_view({"--html", dir / "a&b.blt"}, dir.path);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    // The whole path is passed, but only its last part becomes the title, with the ampersand
    // escaped.
    EXPECT_NE(result.out.find("<title>a&amp;b.blt</title>"), std::string::npos) << result.out;
    // The classes follow the colour code 1F: ff for the foreground, b1 for the background. Each
    // page has a pre element of its own, so the span is closed before the break and opened again
    // after it.
    EXPECT_NE(result.out.find("<pre>\n<span class=\"ff b1\">hi\n</span></pre>\n<div class=\"more\">"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("</div>\n<pre>\n<span class=\"ff b1\">x\n</span></pre>\n</body>"), std::string::npos)
        << result.out;
}

TEST(ViewProgram, DashReadsStandardInput) {
    TempDir dir;
    write_file(dir / "-x", "x\r\n");
    write_file(dir / "BLT1", "@X1Fin\r\n");
    // After -- a name may begin with a dash; without it, -x is a usage error.
    RunResult result = run_view({"--plain", "--", "-x"}, dir.path);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "x\n");

    const std::string view = ZENTAL_VIEW_BINARY;
    // The single quotes keep a path with spaces in one piece. A pipeline's exit status is that of
    // its last command, here the view.
    result = run_program("/bin/sh", {"-c", "cat BLT1 | '" + view + "' --html -"}, dir.path);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_NE(result.out.find("<title>standard input</title>"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(">in\n</span>"), std::string::npos) << result.out;
}

// The ANSI file reads back through the view itself as the same screen, and
// ends with a SAUCE record that names the board.
TEST(ViewProgram, AnsiExportOfARealBulletin) {
    TempDir dir;
    TestBoard board = small_board();
    // Puts @MORE@ between the reports, so the bulletin holds page breaks for the export to deal
    // with.
    board.report_separator = "@MORE@";
    write_board(dir.path, board);
    const RunResult run = run_zental({}, dir.path);
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    const std::string bulletin = read_file(dir / "BLT1");

    const RunResult result = run_view({"--ansi", "BLT1"}, dir.path);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Must come before the substr below: with fewer than 128 bytes the unsigned subtraction would
    // wrap.
    ASSERT_GT(result.out.size(), 128u);
    const std::string sauce = result.out.substr(result.out.size() - 128);
    // The first 42 bytes are the 7 of the mark and version and a 35-byte title padded with spaces.
    // The board's name must not be longer than 35, or the padding count would wrap.
    EXPECT_EQ(sauce.substr(0, 42), "SAUCE00" + board.board_name + std::string(35 - board.board_name.size(), ' '));
    EXPECT_EQ(result.out.find("@X"), std::string::npos);
    for (std::size_t at = 0; (at = result.out.find('\n', at)) != std::string::npos; ++at)
        ASSERT_TRUE(at > 0 && result.out[at - 1] == '\r') << "a line feed without CR at " << at;

    // The board clears the screen before each report and pauses between
    // two on an empty row: one canvas shows the rows in order.
    std::string flat = bulletin;
    // Each find starts again from the front and each erase shortens the text, so the loop ends
    // once no macro is left.
    for (const std::string macro : {"@CLS@", "@MORE@"})
        for (std::size_t at; (at = flat.find(macro)) != std::string::npos;) flat.erase(at, macro.size());
    namespace view = zental::view;
    // One renderer takes all the pieces in order, and its tail is added once, after the last of
    // them.
    const auto plain = [](const std::vector<view::Piece>& pieces) {
        view::TextRenderer renderer;
        std::string out;
        for (const auto& piece : pieces) view::render_text(renderer, piece, out);
        return out + view::text_tail(renderer);
    };
    // Both sides go through the same parser and renderer, so a difference comes from the exported
    // file itself.
    EXPECT_EQ(plain(view::parse_bulletin(result.out)), plain(view::parse_bulletin(flat)));
}

TEST(ViewProgram, FilesThatCannotBeReadFailWithStatus1) {
    TempDir dir;
    const std::string missing = dir / "NOSUCH";
    RunResult result = run_view({missing}, dir.path);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "zental-view: cannot open " + missing + ": No such file or directory\n");
    EXPECT_EQ(result.out, "");

    result = run_view({"--html", dir.path}, dir.path);
    EXPECT_EQ(result.exit_status, 1);
    // A directory can be opened but not read, hence the other message. Standard output stays
    // empty, so no part of the page may be written before the reading has succeeded.
    EXPECT_EQ(result.err, "zental-view: cannot read " + dir.path + ": Is a directory\n");
    EXPECT_EQ(result.out, "");
}

TEST(ViewProgram, HelpAndVersionGoToStandardOutput) {
    TempDir dir;
    // In the last case BLT1 does not exist, yet the status is 0: a request for help is answered
    // before the file is opened.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"/?"}, {"--plain", "/?", "BLT1"}}) {
        SCOPED_TRACE(args.front());
        const RunResult result = run_view(args, dir.path);
        EXPECT_EQ(result.exit_status, 0);
        // rfind from position 0 can match only at the very start, so this checks how the output
        // begins.
        EXPECT_EQ(result.out.rfind(usage_line, 0), 0u) << result.out;
        EXPECT_NE(result.out.find("--ansi"), std::string::npos);
        EXPECT_EQ(result.err, "");
    }
    const RunResult result = run_view({"--version"}, dir.path);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, std::string("zental-view ") + ZENTAL_VERSION + "\n");
    EXPECT_EQ(result.err, "");
}

TEST(ViewProgram, UsageErrorsExitWith2) {
    TempDir dir;
    write_file(dir / "BLT1", "x\r\n");
    // BLT1 exists, so these fail by their arguments alone: no file, an unknown option, two files,
    // or two different renderings.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--plain"},
        {"--bogus", "BLT1"},
        {"-x", "BLT1"},
        {"BLT1", "BLT1"},
        {"--", "BLT1", "BLT1"},
        {"--plain", "--html", "BLT1"},
        {"--ansi", "--plain", "BLT1"},
    };
    for (const auto& args : cases) {
        // front() must not be called on the empty list of the first case.
        SCOPED_TRACE(args.empty() ? "(none)" : args.front() + " ...");
        const RunResult result = run_view(args, dir.path);
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(usage_line), std::string::npos) << result.err;
    }
}

}  // namespace
}  // namespace zental::testing
