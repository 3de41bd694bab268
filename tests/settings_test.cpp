/*
 * Checks how the run's settings are read, from one number's text up to whole configuration files
 * loaded from disk. The lower tests pin the pieces: decimal parsing that saturates, a line reader
 * fed in pieces, ranges and fallbacks for the numbers, and the search for a file in the current
 * directory and then along PATH. The later tests write PCBOARD.DAT and a configuration file into a
 * temporary directory and run the loading over them, including the failures that end the run. The
 * current directory and PATH belong to the whole process, so tests that depend on them hold an
 * InDirectory, which puts both back when it goes out of scope.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "run/run_end.h"
#include "platform/files.h"
#include "run/settings.h"
#include "test_support.h"

namespace zental {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(ReadNumber, ReadsTheDecimalValueAtTheStart) {
    struct Case {
        const char* text;
        int value;
    };
    // Leading white space is skipped, one sign is taken, and digits count up to the first other
    // character; with no digit there the value is 0. So "- 4" gives 0, because the blank follows
    // the sign. The large values are picked to expose wrapping: 65537 would become 1 in 16 bits,
    // and 4294967306, which is 2^32 + 10, would become 10 even in 32.
    const Case cases[] = {
        {"", 0},           {"abc", 0},           {"10", 10},        {"  42", 42},    {"\t\v\f\r\n7", 7},
        {"+5", 5},         {"-3", -3},           {"12abc", 12},     {"- 4", 0},      {"007", 7},
        {"1 2", 1},        {"--1", 0},
        // Past 16 bits the value saturates: it never wraps to a small or negative one.
        {"32767", 32767},  {"32768", 32767},     {"99999", 32767},  {"-32768", -32768}, {"-32769", -32768},
        {"-70000", -32768}, {"65537", 32767},    {"4294967306", 32767},
        {"2147483648", 32767}, {"-99999999999999999999", -32768}, {"000000000000000000012", 12},
    };
    for (const auto& c : cases) EXPECT_EQ(read_number(c.text), c.value) << '"' << c.text << '"';
}

// A chunk of 0 feeds the whole file in one call. With any other chunk an empty file is never fed
// at all, so the reader must hold an empty text for each wanted line from the start.
std::vector<std::string> lines_of(std::string_view file, std::vector<int> lines, std::size_t chunk = 0) {
    LineReader reader = make_line_reader(std::move(lines));
    if (chunk == 0) {
        feed_line_reader(reader, file);
    } else {
        for (std::size_t at = 0; at < file.size() && !reader.done; at += chunk) {
            // substr shortens the last piece to what is left, so the file's size need not be a
            // multiple of the chunk.
            feed_line_reader(reader, file.substr(at, chunk));
        }
    }
    return reader.texts;
}

std::string line_of(std::string_view file, int n, std::size_t chunk = 0) { return lines_of(file, {n}, chunk).at(0); }

TEST(LineReader, TakesLineNByLineFeeds) {
    struct Case {
        std::string file;
        int line;
        std::string text;
    };
    // Two literals need their odd form. "on\x1A" is split from "e" because e is a hex digit and
    // would join the escape. The last file passes its length, since a NUL would otherwise end it
    // early; the NUL itself stays in the value.
    const Case cases[] = {
        {"one\ntwo\nthree\n", 2, "two"},
        {"one\r\ntwo\r\nthree\r\n", 2, "two"},     // CR LF reads as LF
        {"one\r\ntwo\r\nthree\r\n", 3, "three"},
        {"a\rb\nc\n", 1, "ab"},                     // a lone CR inside a line is dropped
        {"  blanks  \n", 1, "  blanks  "},          // blanks are part of the value
        {"one\ntwo", 2, "two"},                     // last line without a line feed
        {"one\ntwo\n", 3, ""},                      // beyond the end: empty
        {"one\ntwo\n", 9, ""},
        {"", 1, ""},
        {"one\n\x1Atwo\n", 2, ""},                  // 0x1A ends the file
        {"on\x1A" "e\ntwo\n", 1, "on"},
        {"\n\n\nfour\n", 4, "four"},
        {std::string("a\0b\n", 4), 1, std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(line_of(c.file, c.line), c.text) << "line " << c.line << " of " << ::testing::PrintToString(c.file);
        // The answer does not depend on how the file arrives.
        EXPECT_EQ(line_of(c.file, c.line, 1), c.text) << "byte by byte, line " << c.line;
        EXPECT_EQ(line_of(c.file, c.line, 3), c.text) << "in threes, line " << c.line;
    }
}

TEST(LineReader, TakesEveryWantedLineInOnePass) {
    const std::string file = "l1\r\nl2\r\n\r\nl4\nl5\nl6 \x1Al7\n";
    const std::vector<std::string> expected = {"l1", "", "l4", "l6 ", ""};
    // In fours the 0x1A is the last byte of its piece and "l7\n" comes in the next one, so the end
    // of the file has to hold across pieces.
    for (const std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{4}}) {
        EXPECT_EQ(lines_of(file, {1, 3, 4, 6, 7}, chunk), expected) << chunk;
        // Each line as it reads alone.
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(line_of(file, std::vector<int>{1, 3, 4, 6, 7}[i], chunk), expected[i]);
        }
    }
    // It stops at the last wanted line: what follows is never looked at.
    LineReader reader = make_line_reader({2});
    // The result turns true once the last wanted line is complete, which tells the caller that no
    // further bytes are needed.
    EXPECT_TRUE(feed_line_reader(reader, "a\nb\nc"));
    EXPECT_EQ(reader.texts, std::vector<std::string>{"b"});
}

TEST(LineReader, ReadsALineOfAnyLength) {
    const std::string long_path(5000, 'p');
    // The long line starts at offset 2, so 4094 of its bytes come in the first piece and 906 in
    // the second, and the reader must join them.
    EXPECT_EQ(line_of("x\n" + long_path + "\r\ny\n", 2, 4096), long_path);
}

Settings numbers(const char* list, const char* retries, const char* wait, const char* frame = "@X0E") {
    Settings settings;
    // The frame colour has to be in place before apply_numbers, which derives the title and line
    // end codes from it.
    settings.frame_color = frame;
    apply_numbers(settings, list, retries, wait);
    return settings;
}

TEST(ApplyNumbers, BringsTheNumbersIntoRange) {
    struct Case {
        const char* list;
        const char* retries;
        const char* wait;
        int list_size;
        int max_retries;
        int retry_wait;
    };
    // The three numbers treat bad values differently. The list size is clamped to 0 to 999, so -5
    // gives 0 and 1000 gives 999. Retries below 1 become 99, with no upper limit but saturation. A
    // wait outside 1 to 99 becomes 10, so 99 stays and 100 does not. Wrapped to 16 bits, 65546
    // would pass as a list of 10 and 65541 as 5 retries.
    const Case cases[] = {
        {"10", "5", "1", 10, 5, 1},
        {"  25 users", "", "99", 25, 99, 99},
        {"0", "0", "0", 0, 99, 10},
        {"-5", "-1", "-3", 0, 99, 10},
        {"1000", "1", "100", 999, 1, 10},
        {"999", "32767", "", 999, 32767, 10},
        // Saturated, then brought into range: never wrapped in 16 bits.
        {"99999", "70000", "65537", 999, 32767, 10},
        {"65546", "65541", "65541", 999, 32767, 10},
        {"32768", "32768", "32768", 999, 32767, 10},
        {"-70000", "-70000", "-70000", 0, 99, 10},
        {"4294967306", "4294967297", "4294967297", 999, 32767, 10},
        {"text", "text", "text", 0, 99, 10},
    };
    for (const auto& c : cases) {
        const Settings s = numbers(c.list, c.retries, c.wait);
        EXPECT_EQ(s.list_size, c.list_size) << c.list;
        EXPECT_EQ(s.max_retries, c.max_retries) << c.retries;
        EXPECT_EQ(s.retry_wait, c.retry_wait) << c.wait;
    }
}

TEST(ApplyNumbers, FrameCodesNeedAFrameColourStartingWithAt) {
    struct Case {
        const char* frame;
        bool codes;
    };
    // The first character alone decides: "@" is enough, while a blank before it is not. The codes
    // themselves are fixed and do not repeat the frame colour.
    const Case cases[] = {{"@X0E", true}, {"@", true}, {"", false}, {"X0E", false}, {" @X0E", false}};
    for (const auto& c : cases) {
        const Settings s = numbers("10", "3", "3", c.frame);
        EXPECT_EQ(s.title_code, c.codes ? "@X70" : "") << '"' << c.frame << '"';
        EXPECT_EQ(s.line_end_code, c.codes ? "@X0E" : "") << '"' << c.frame << '"';
    }
}

// Runs the body inside `dir` with PATH set as given (nullopt: unset).
struct InDirectory {
    InDirectory(const std::string& dir, std::optional<std::string> path) {
        old_cwd = std::filesystem::current_path().string();
        // The text is copied at once, because the pointer from getenv may not outlive a change to
        // the environment.
        if (const char* p = std::getenv("PATH")) old_path = p;
        // This throws if the directory cannot be entered. No destructor would run then, but PATH
        // has not been touched yet, so nothing is left changed.
        std::filesystem::current_path(dir);
        testing::set_environment("PATH", path);
    }
    // Locals are destroyed in reverse order, so an InDirectory declared after a TempDir leaves the
    // directory before the TempDir object goes.
    ~InDirectory() {
        std::filesystem::current_path(old_cwd);
        testing::set_environment("PATH", old_path);
    }
    std::string old_cwd;
    // Empty when PATH was not set, so that the destructor unsets it again instead of leaving an
    // empty PATH.
    std::optional<std::string> old_path;
};

TEST(FindOnPath, SearchesTheCurrentDirectoryThenPathInOrder) {
    TempDir root;
    // "c" and "empty" never receive a file; they are PATH elements the search has to pass over.
    for (const char* dir : {"cwd", "a", "b", "c", "lower", "both", "empty"}) std::filesystem::create_directory(root / dir);
    write_file(root / "a/PCBOARD.DAT", "a");
    write_file(root / "b/PCBOARD.DAT", "b");
    write_file(root / "lower/pcboard.dat", "lower");
    write_file(root / "both/pcboard.dat", "lower");
    // Where names match without regard to case, this is the same file as the one written just
    // before.
    write_file(root / "both/PCBOARD.DAT", "exact");

    struct Case {
        const char* label;
        bool in_cwd;
        std::optional<std::string> path;
        std::optional<std::string> found;  // relative to root
    };
    const std::string r = root.path;
    const std::string sep(1, platform::path_list_separator());  // ':', or ';' on Windows
    // Relative elements count from root/cwd, where each search runs, so "../a" means root/a. A
    // separator at the front of PATH makes an empty first element; the current directory has no
    // file in that case, and the search goes on to "a".
    std::vector<Case> cases = {
        {"first PATH directory that has it", false, r + "/c" + sep + r + "/b" + sep + r + "/a", "b/PCBOARD.DAT"},
        {"current directory wins over PATH", true, r + "/a", "cwd/PCBOARD.DAT"},
        {"relative PATH directory", false, "../empty" + sep + "../a", "a/PCBOARD.DAT"},
        {"empty PATH element is the current directory", false, sep + r + "/a", "a/PCBOARD.DAT"},
        {"no PATH: current directory only", false, std::nullopt, std::nullopt},
        {"nowhere", false, r + "/c" + sep + r + "/empty", std::nullopt},
        {"lower-case name copied from DOS", false, r + "/lower", "lower/pcboard.dat"},
        {"exact name wins in the same directory", false, r + "/both", "both/PCBOARD.DAT"},
    };
    // Windows' PATH may quote an element, which may then hold a ';'.
    if (sep == ";") {
        std::filesystem::create_directory(root / "semi;colon");
        write_file(root / "semi;colon/PCBOARD.DAT", "semi");
        cases.push_back({"quoted PATH elements", false, "\"" + r + "/c\";\"" + r + "/b\"", "b/PCBOARD.DAT"});
        // Splitting at the quoted ';' would leave two broken paths, and the file would not be
        // found.
        cases.push_back({"a ';' inside quotes", false, r + "/c;\"" + r + "/semi;colon\"", "semi;colon/PCBOARD.DAT"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The cases share one directory, so each puts the file there or takes it away for itself.
        // Removing a file that is not there is no error.
        if (c.in_cwd) write_file(root / "cwd/PCBOARD.DAT", "cwd");
        else std::filesystem::remove(root / "cwd/PCBOARD.DAT");
        InDirectory here(root / "cwd", c.path);
        const auto found = find_on_path("PCBOARD.DAT");
        // Stops the test on a mismatch, so the values below are read only when both are present;
        // the destructor of `here` still runs.
        ASSERT_EQ(found.has_value(), c.found.has_value());
        if (found) {
            // Compares the files, not the spelling of their paths. A relative result resolves
            // against the current directory, so this must happen while `here` is alive.
            EXPECT_TRUE(std::filesystem::equivalent(*found, root / *c.found)) << *found;
            // Where the system matches names without regard to case, the name
            // asked for is the name found.
            if (!platform::dos_paths_are_native()) {
                EXPECT_EQ(std::filesystem::path(*found).filename(), std::filesystem::path(*c.found).filename());
            }
        }
    }
}

TEST(LoadSettings, ReadsEveryLineWithItsOwnValue) {
    TempDir dir;
    for (const char* line_end : {"\r\n", "\n"}) {
        SCOPED_TRACE(::testing::PrintToString(std::string(line_end)));
        write_file(dir / "PCBOARD.DAT", testing::numbered_lines(94, {{29, "C:\\PCB\\MAIN\\USERS"}, {94, " Board %s "}}, line_end));
        write_file(dir / "Z.CFG", testing::numbered_lines(59, {{14, "/tmp/blt 1"},
                                                                {19, " 15 entries"},
                                                                {24, "@X0B"},
                                                                {29, "@X0F"},
                                                                {34, ""},
                                                                {39, "@X07"},
                                                                {44, "   "},
                                                                {49, "@X07--"},
                                                                {54, "4"},
                                                                {59, "7"}},
                                                       line_end));
        // With PATH unset, PCBOARD.DAT can come only from this directory, and the relative "Z.CFG"
        // resolves here too.
        InDirectory here(dir.path, std::nullopt);
        Settings s;
        s.config_path = "Z.CFG";
        load_settings(s);
        EXPECT_EQ(s.users_path, "C:\\PCB\\MAIN\\USERS");
        EXPECT_EQ(s.board_name, " Board %s ");
        EXPECT_EQ(s.bulletin_path, "/tmp/blt 1");
        EXPECT_EQ(s.list_size, 15);
        EXPECT_EQ(s.frame_color, "@X0B");
        EXPECT_EQ(s.title_color, "@X0F");
        EXPECT_EQ(s.heading_color, "");
        EXPECT_EQ(s.data_color, "@X07");
        EXPECT_EQ(s.report_prefix, "   ");
        EXPECT_EQ(s.report_separator, "@X07--");
        EXPECT_EQ(s.max_retries, 4);
        EXPECT_EQ(s.retry_wait, 7);
        EXPECT_EQ(s.title_code, "@X70");
        EXPECT_EQ(s.line_end_code, "@X0E");
    }
}

TEST(LoadSettings, Lines64And69LeaveOutDeletedUsersAndNamedAccounts) {
    TempDir dir;
    write_file(dir / "PCBOARD.DAT", testing::numbered_lines(94, {{29, "USERS"}, {94, "B"}}));
    using Names = std::vector<std::string>;
    struct Case {
        const char* what;
        std::string file;
        bool deleted;
        Names names;
    };
    const auto config = [](const std::string& line_64, const std::string& line_69) {
        return testing::numbered_lines(69, {{14, "BLT1"}, {19, "10"}, {64, line_64}, {69, line_69}});
    };
    const Case cases[] = {
        {"lines up to 59 only", testing::numbered_lines(59, {{14, "BLT1"}, {19, "10"}}), false, {}},
        {"Y", config("Y", ""), true, {}},
        {"y and more", config("yes, please", ""), true, {}},
        {"N", config("N", ""), false, {}},
        {"a blank first", config(" Y", ""), false, {}},
        {"empty", config("", ""), false, {}},
        {"names", config("N", " Co-Sysop, ,GUEST ,"), false, {"Co-Sysop", "GUEST"}},
        {"the file ends inside line 69", config("Y", "").substr(0, config("Y", "").size() - 2) + "ONE,TWO", true,
         {"ONE", "TWO"}},
        {"0x1A before line 64", testing::numbered_lines(59, {{14, "BLT1"}}) + "\x1A" + "\r\n\r\n\r\n\r\nY\r\n", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir / "Z.CFG", c.file);
        InDirectory here(dir.path, std::nullopt);
        // Fresh for each case, so that names or the flag from an earlier file cannot show up in a
        // later one.
        Settings s;
        s.config_path = "Z.CFG";
        load_settings(s);
        EXPECT_EQ(s.leave_out_deleted, c.deleted);
        EXPECT_EQ(s.left_out_names, c.names);
        EXPECT_EQ(s.bulletin_path, "BLT1");
    }
}

// The failure messages of the settings files, captured from standard output.
TEST(LoadSettings, EndsWithTheMessageOfTheFileThatFails) {
    TempDir dir;
    // The directory starts empty and PATH is unset, so the first case has nowhere to find
    // PCBOARD.DAT.
    InDirectory here(dir.path, std::nullopt);
    Settings s;
    s.config_path = "MISSING.CFG";
    struct Case {
        const char* label;
        std::function<void()> action;
        std::string message;
    };
    // The order matters: the second case leaves a directory named PCBOARD.DAT behind, which would
    // give the first case the wrong message. A directory of that name counts as found and fails
    // only at opening.
    const Case cases[] = {
        {"no PCBOARD.DAT", [&] { read_pcboard_lines({29, 94}); }, "\nCould not find PCBOARD.DAT file in DOS path.\n"},
        {"PCBOARD.DAT is a directory",
         [&] {
             std::filesystem::create_directory(dir / "PCBOARD.DAT");
             read_pcboard_lines({29, 94});
         },
         "\nCould not open PCBOARD.DAT file.\n"},
        {"configuration file gone", [&] { read_config_lines(s, {14, 19}); }, "\nUnable to open configuration file.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ::testing::internal::CaptureStdout();
        // Stays -1 if the action returns without throwing RunEnd, which then fails the status
        // check.
        int status = -1;
        try {
            c.action();
        } catch (const RunEnd& end) {
            status = end.exit_status;
        }
        // Reading the text also ends the capture, which has to happen before the next case starts
        // its own.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.message);
        EXPECT_EQ(status, exit_failure);
    }
}

}  // namespace
}  // namespace zental
