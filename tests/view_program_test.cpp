// Running the built zental-view: its command line, its exit statuses and
// what it writes where.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace zental::testing {
namespace {

RunResult run_view(const std::vector<std::string>& args, const std::string& cwd) {
    return run_program(ZENTAL_VIEW_BINARY, args, cwd);
}

TEST(ViewProgram, WritesEachRenderingToStandardOutput) {
    TempDir dir;
    write_file(dir / "BLT1", "@X1Fhi\xC4\r\n");
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // Standard output is a pipe here: the colours still come unless --plain.
    const std::vector<Case> cases = {
        {{"BLT1"}, "\x1b[0;97;44mhi\xE2\x94\x80\x1b[0m\n"},
        {{"--plain", "BLT1"}, "hi\xE2\x94\x80\n"},
        {{"BLT1", "--plain"}, "hi\xE2\x94\x80\n"},
        {{"--plain", "--plain", "BLT1"}, "hi\xE2\x94\x80\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const RunResult result = run_view(c.args, dir.path);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
    }
}

TEST(ViewProgram, HtmlPageIsTitledWithTheFile) {
    TempDir dir;
    write_file(dir / "a&b.blt", "@X1Fhi\r\n");
    const RunResult result = run_view({"--html", "a&b.blt"}, dir.path);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find("<title>a&amp;b.blt</title>"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("<pre>\n<span class=\"ff b1\">hi\n</span></pre>"), std::string::npos) << result.out;
}

TEST(ViewProgram, DoubleDashEndsTheOptions) {
    TempDir dir;
    write_file(dir / "-x", "x\r\n");
    const RunResult result = run_view({"--plain", "--", "-x"}, dir.path);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "x\n");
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
    EXPECT_EQ(result.err, "zental-view: cannot read " + dir.path + ": Is a directory\n");
    EXPECT_EQ(result.out, "");
}

TEST(ViewProgram, HelpGoesToStandardOutput) {
    TempDir dir;
    const RunResult result = run_view({"--help"}, dir.path);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out.rfind("usage: zental-view [--plain | --html] FILE\n", 0), 0u) << result.out;
    EXPECT_NE(result.out.find("--html"), std::string::npos);
    EXPECT_EQ(result.err, "");
}

TEST(ViewProgram, UsageErrorsExitWith2) {
    TempDir dir;
    write_file(dir / "BLT1", "x\r\n");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--plain"},
        {"--bogus", "BLT1"},
        {"-h", "BLT1"},
        {"BLT1", "BLT1"},
        {"--plain", "--html", "BLT1"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.empty() ? "(none)" : args.front() + " ...");
        const RunResult result = run_view(args, dir.path);
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("usage: zental-view [--plain | --html] FILE\n"), std::string::npos) << result.err;
    }
}

}  // namespace
}  // namespace zental::testing
