// What a Windows sysop finds in a log: redirected lines end in CR LF, and the
// paths zental names are written with backslashes, as Windows writes them.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace zental {
namespace {

using testing::TempDir;

// Every line feed has its CR, and no CR stands doubled.
void expect_crlf_lines(const std::string& text) {
    ASSERT_NE(text.find("\r\n"), std::string::npos) << text;
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
        ASSERT_TRUE(at > 0 && text[at - 1] == '\r') << "LF alone at " << at << ": " << text;
        ASSERT_FALSE(at > 1 && text[at - 2] == '\r') << "CR CR LF at " << at << ": " << text;
    }
}

TEST(RedirectedOutput, LinesEndInCrLfAndPathsUseBackslashes) {
    TempDir dir;
    testing::write_board(dir.path, testing::small_board());
    // Raw, not through run_zental, which takes the CRs away.
    const auto run = testing::run_program(ZENTAL_BINARY, {"/NOCLL"}, dir.path);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    expect_crlf_lines(run.out);
    expect_crlf_lines(run.err);
    EXPECT_NE(run.out.find("Program Execution Finished. \r\n"), std::string::npos) << run.out;

    const auto help = testing::run_program(ZENTAL_BINARY, {"--help"}, dir.path);
    expect_crlf_lines(help.out);

    // The configuration file's path, made absolute from the current folder.
    const auto missing = testing::run_program(ZENTAL_BINARY, {"/F:MISSING.CFG"}, dir.path);
    EXPECT_EQ(missing.exit_status, 1);
    expect_crlf_lines(missing.out);
    expect_crlf_lines(missing.err);
    std::string folder = dir.path;
    for (char& c : folder) {
        if (c == '/') c = '\\';
    }
    const std::string line = "zental: configuration file " + folder + "\\MISSING.CFG: ";
    EXPECT_EQ(missing.err.rfind(line, 0), 0u) << missing.err << "\nexpected the start: " << line;
    EXPECT_EQ(missing.err.find('/'), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace zental
