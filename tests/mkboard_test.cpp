/*
 * Runs the board generator as a separate process in a temporary folder and checks its exit status,
 * its two output streams and the files it leaves behind. Helpers wrap the run and load a finished
 * board back into lines and user records, so the tests can look at single settings and fields.
 * Most cases start from a fresh TempDir; where a folder is used again, that is either cleared
 * first or part of what is being tested. The tests cover the content of a board, repeatability for
 * a seed, the command line, and what happens when files are already in the way.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "users/users_file.h"
#include "rooms.h"
#include "test_support.h"

namespace zental {
namespace {

using testing::TempDir;

// The working folder is an argument so that relative folder names such as "b" land inside the
// test's TempDir. Both streams go through zental_lines before anything is compared, so
// expectations are written for that form and not for the raw output.
testing::RunResult mkboard(const std::vector<std::string>& args, const std::string& cwd) {
    testing::RunResult result = testing::run_program(ZENTAL_MKBOARD_BINARY, args, cwd);
    result.out = testing::zental_lines(result.out);
    result.err = testing::zental_lines(result.err);
    return result;
}

// Splits at CRLF pairs and drops them. "A\r\n\r\nB" gives "A", "" and "B", while "A\r\n" gives
// only "A", because the loop ends once start reaches the end of the text. A lone "\n" stays inside
// its line, so a file written with the wrong line ends shows up as too few lines.
std::vector<std::string> dos_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        // Text after the last CRLF still counts as a line.
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Line n of a file is at index n - 1 of its vector. The raw bytes of USERS are kept beside the
// decoded records so that a test can check the exact file size.
struct Board {
    std::vector<std::string> pcboard, config;
    std::vector<UserRecord> users;
    std::string users_bytes;
};

// Needs a board that was made successfully: the result of opening USERS is dereferenced at once,
// so callers assert exit status 0 first.
Board read_board(const std::string& dir) {
    Board board;
    board.pcboard = dos_lines(testing::read_file(dir + "/PCBOARD.DAT"));
    board.config = dos_lines(testing::read_file(dir + "/ZENTAL.CFG"));
    board.users_bytes = testing::read_file(dir + "/USERS");
    const int fd = *platform::open_read_only(dir + "/USERS");
    UsersFile file = users_from_descriptor(fd);
    // Integer division counts whole records only; a cut-off record at the end is not read, which
    // is why the tests check the byte size as well.
    const auto count = static_cast<std::int32_t>(board.users_bytes.size() / user_record_size);
    // Record numbers start at 1 but the vector starts at 0, so record 1, the sysop, becomes
    // users[0].
    for (std::int32_t n = 1; n <= count; ++n) board.users.push_back(testing::read_user_record(file, n));
    // The descriptor was opened here and is closed here, after the last record has been read
    // through it.
    platform::close_file(fd);
    return board;
}

// Returns the whole field with its padding, so comparisons must allow for trailing blanks, as
// "SYSOP " does below.
std::string text(const auto& field) { return std::string(field.begin(), field.end()); }

TEST(Mkboard, WritesABoardThatZentalRunsOn) {
    TempDir dir;
    // Two levels that do not exist yet, so the run depends on --parents.
    const std::string folder = dir / "nested/board";
    const auto made = mkboard({folder, "--parents", "--users", "300", "--seed", "5"}, dir.path);
    ASSERT_EQ(made.exit_status, 0) << made.err;
    const Board board = read_board(folder);

    ASSERT_GE(board.pcboard.size(), 94u);
    EXPECT_EQ(board.pcboard[28], "USERS");
    EXPECT_FALSE(board.pcboard[93].empty());
    ASSERT_GE(board.config.size(), 59u);
    EXPECT_EQ(board.config[13], "BLT1");
    EXPECT_EQ(board.config[18], "10");
    for (int line : {24, 29, 34, 39}) {
        const std::string& colour = board.config[static_cast<std::size_t>(line - 1)];
        EXPECT_TRUE(colour.size() == 4 && colour.starts_with("@X")) << line << ": " << colour;
    }
    for (int line = 14; line <= 59; line += 5) {
        EXPECT_FALSE(board.config[static_cast<std::size_t>(line - 2)].empty()) << "no comment above line " << line;
        EXPECT_FALSE(board.config[static_cast<std::size_t>(line - 1)].empty()) << "setting " << line << " empty";
    }

    // An assertion that stops the test, since users[0] is read next and 300 records of 400 bytes
    // make 120000.
    ASSERT_EQ(board.users_bytes.size(), 300u * 400u);
    EXPECT_TRUE(text(board.users[0].user_name).starts_with("SYSOP "));
    int past_2_gib = 0, zero_uploaders = 0;
    for (const auto& user : board.users) {
        const std::string name = text(user.user_name);
        EXPECT_NE(name.find_first_not_of(' '), std::string::npos);
        EXPECT_EQ(name.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << name;
        const std::string date = text(user.last_on_date);
        // Checked before the conversions because std::stoi throws when it finds no digits. The
        // month is at offset 2 and the day at offset 4, so "940517" would give 5 and 17.
        ASSERT_EQ(date.find_first_not_of("0123456789"), std::string::npos) << date;
        const int month = std::stoi(date.substr(2, 2));
        const int day = std::stoi(date.substr(4, 2));
        EXPECT_TRUE(month >= 1 && month <= 12 && day >= 1 && day <= 31) << date;
        const std::int64_t downloaded = mbf_to_long(user.bytes_downloaded.data());
        const std::int64_t uploaded = mbf_to_long(user.bytes_uploaded.data());
        // 2147483647 is the largest signed 32-bit number, so these users have totals that need the
        // 64-bit type.
        if (downloaded > 2147483647 || uploaded > 2147483647) ++past_2_gib;
        if (uploaded == 0 && downloaded > 0) ++zero_uploaders;
    }
    // Lower bounds, not exact counts: the board must hold some of these edge cases, but how many
    // may change with the generator.
    EXPECT_GE(past_2_gib, 2);
    EXPECT_GE(zero_uploaders, 10);

    // The paths are relative to the folder: zental runs from there.
    const auto run = testing::run_zental({}, folder);
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_TRUE(testing::file_exists(folder + "/BLT1"));
}

// Folders a and b share a seed and must match byte for byte; c has another seed and shows that the
// seed really matters.
TEST(Mkboard, IsDeterministicForASeed) {
    TempDir dir;
    ASSERT_EQ(mkboard({"a", "--seed", "42"}, dir.path).exit_status, 0);
    ASSERT_EQ(mkboard({"b", "--seed", "42"}, dir.path).exit_status, 0);
    ASSERT_EQ(mkboard({"c", "--seed", "43"}, dir.path).exit_status, 0);
    for (const char* name : {"/PCBOARD.DAT", "/ZENTAL.CFG", "/ZENTAL.RPT", "/TOPFILES.TPL", "/MOVERS.TPL", "/USERS"}) {
        EXPECT_EQ(testing::read_file(dir / "a" + name), testing::read_file(dir / "b" + name)) << name;
    }
    // No --users was given, so this also fixes the default of 250 users, 100000 bytes.
    EXPECT_EQ(testing::read_file(dir / "a/USERS").size(), 250u * 400u);
    EXPECT_NE(testing::read_file(dir / "a/USERS"), testing::read_file(dir / "c/USERS"));
}

// With --rising each user after the sysop must have more downloaded bytes and more calls than the
// one before. Uploads cannot rise for everyone, because some users have none, so the two groups
// are followed separately.
TEST(Mkboard, RisingRecordsEachBeatTheOnesBefore) {
    TempDir dir;
    ASSERT_EQ(mkboard({"r", "--rising", "--users", "600"}, dir.path).exit_status, 0);
    const Board board = read_board(dir / "r");
    ASSERT_EQ(board.users.size(), 600u);
    std::int64_t last_downloaded = 0, last_uploaded = 0, last_zero = 0, last_calls = 0;
    // Starts after the sysop's record, which is not part of the rising series. Failure messages
    // print i + 1, the record number in the file.
    for (std::size_t i = 1; i < board.users.size(); ++i) {
        const auto& user = board.users[i];
        const std::int64_t downloaded = mbf_to_long(user.bytes_downloaded.data());
        const std::int64_t uploaded = mbf_to_long(user.bytes_uploaded.data());
        const std::int64_t calls = word_to_long(user.times_on.data());
        EXPECT_GT(downloaded, last_downloaded) << i + 1;
        EXPECT_GT(calls, last_calls) << i + 1;
        // A user with uploads must beat the last uploader. One without must beat the downloads of
        // the last user who had no uploads either.
        if (uploaded > 0) {
            EXPECT_GT(uploaded, last_uploaded) << i + 1;
            last_uploaded = uploaded;
        } else {
            EXPECT_GT(downloaded, last_zero) << i + 1;
            last_zero = downloaded;
        }
        last_downloaded = downloaded;
        last_calls = calls;
    }
    // Both groups must have turned up, or one branch of the loop would have passed without
    // checking anything.
    EXPECT_GT(last_uploaded, 0);
    EXPECT_GT(last_zero, 0);
}

// Builds the same board with different --deleted values, then masks the flag in every record and
// compares the rest. A flag drawn in a way that disturbed the other random values would show up as
// a difference.
TEST(Mkboard, MarksAShareOfUsersDeletedAndChangesNothingElse) {
    TempDir dir;
    struct Case {
        std::vector<std::string> options;
        int least, most;  // users marked deleted, of 1999 besides the sysop
    };
    // The bounds are inclusive and leave room for chance: 5% of 1999 is about 100 and 30% about
    // 600. For 0 and 100 the count must be exact.
    const Case cases[] = {
        {{}, 60, 140},  // about 5%
        {{"--deleted", "0"}, 0, 0},
        {{"--deleted", "30"}, 500, 700},
        {{"--deleted", "100"}, 1999, 1999},
    };
    std::string first_without_flags;
    for (const auto& c : cases) {
        std::vector<std::string> args = {"b", "--users", "2000", "--seed", "9"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // Every case uses folder "b", and without --force the program refuses a folder that
        // already holds a board's files.
        std::filesystem::remove_all(dir / "b");
        ASSERT_EQ(mkboard(args, dir.path).exit_status, 0);
        std::string users = testing::read_file(dir / "b/USERS");
        ASSERT_EQ(users.size(), 2000u * 400u);
        EXPECT_EQ(users[224], 'N') << "the sysop is never marked";
        int deleted = 0;
        // The flag is at byte 224 of each 400-byte record, so the second user's is at 624. The
        // sysop's record is included, but it holds 'N' and does not add to the count.
        for (std::size_t at = 224; at < users.size(); at += 400) {
            ASSERT_TRUE(users[at] == 'Y' || users[at] == 'N') << at;
            if (users[at] == 'Y') ++deleted;
            // Masked so that only the other 399 bytes of the record count in the comparison below.
            users[at] = '?';
        }
        EXPECT_GE(deleted, c.least);
        EXPECT_LE(deleted, c.most);
        // The first case supplies the reference and so matches itself; the three later ones are
        // compared with it.
        if (first_without_flags.empty()) first_without_flags = users;
        EXPECT_EQ(users, first_without_flags) << "only the flags differ";
        // The two settings, each below its label; they leave nobody out.
        const Board board = read_board(dir / "b");
        // The highest index read below is 68, so the file needs at least 69 lines.
        ASSERT_GE(board.config.size(), 69u);
        EXPECT_NE(board.config[62].find("deleted"), std::string::npos) << board.config[62];
        EXPECT_EQ(board.config[63], "N");
        EXPECT_NE(board.config[67].find("Names"), std::string::npos) << board.config[67];
        EXPECT_EQ(board.config[68], "");
    }
}

// Each of these must end with status 2 and one line on standard error, before the folder is made.
TEST(Mkboard, RefusesBadCommandLines) {
    // Covers a missing folder, missing or malformed numbers, values just out of range (0 users,
    // 101 percent), unknown options and a second folder. In the last case --users is followed by
    // another option, which must not be taken as its number.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"x", "--users"},
        {"x", "--users", "many"},
        {"x", "--users", "0"},
        {"x", "--users", "12x"},
        {"x", "--seed", "-1"},
        {"x", "--deleted", "101"},
        {"x", "--deleted", "5%"},
        {"x", "--colour"},
        {"x", "y"},
        {"-x"},
        {"--force"},
        {"x", "--quiet", "--users", "--force"},
    };
    for (const auto& args : cases) {
        // A new folder for each case, so an "x" left by one could not spoil the check of the next.
        TempDir dir;
        const auto result = mkboard(args, dir.path);
        std::string shown;
        for (const auto& arg : args) shown += arg + " ";
        EXPECT_EQ(result.exit_status, 2) << shown;
        // One line that says what is wrong, not the whole usage.
        EXPECT_EQ(result.err.rfind("zental-mkboard: ", 0), 0u) << shown << result.err;
        EXPECT_TRUE(result.err.ends_with("; try zental-mkboard --help\n")) << shown << result.err;
        // The first line end is also the last character, so there is exactly one line.
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << shown << result.err;
        EXPECT_TRUE(result.out.empty()) << shown;
        EXPECT_FALSE(testing::file_exists(dir / "x")) << shown;
    }
}

// Only the last folder is made, as mkdir makes it, unless --parents; a folder
// that cannot be made says why.
TEST(Mkboard, CreatesTheLastFolderOnlyUnlessParents) {
    // An err that ends in a newline is the whole message; one that does not is only its start, for
    // cases where the system's wording differs.
    struct Case {
        const char* label;
        std::vector<std::string> args;
        int exit_status;
        std::string err;      // "" when it must succeed
        const char* made;     // the folder that must hold the board, or the one that must not exist
    };
    // Built through std::filesystem so that the separator in the expected message is the
    // platform's own.
    const std::string missing = (std::filesystem::path("no") / "such" / "b").string();
    const std::string under_file = (std::filesystem::path("file") / "b").string();
    const Case cases[] = {
        {"one new folder", {"b"}, 0, "", "b"},
        {"an existing folder", {"existing"}, 0, "", "existing"},
        {"missing parents", {missing}, 1,
         "zental-mkboard: cannot create folder " + missing + ": No such file or directory\n", "no"},
        {"missing parents with --parents", {missing, "--parents"}, 0, "", "no/such/b"},
        {"a file in the way", {"file"}, 1, "zental-mkboard: cannot create folder file: ", nullptr},
        {"a file as a parent", {under_file, "--parents"}, 1, "zental-mkboard: cannot create folder " + under_file + ": ",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        // The folder and the file are there in every case, so the cases differ only in their
        // arguments.
        std::filesystem::create_directory(dir / "existing");
        testing::write_file(dir / "file", "not a folder");
        const auto result = mkboard(c.args, dir.path);
        EXPECT_EQ(result.exit_status, c.exit_status) << result.err;
        // A case that succeeds must give a folder in made, because it is used here without a null
        // check.
        if (c.err.empty()) {
            EXPECT_EQ(result.err, "");
            EXPECT_TRUE(testing::file_exists(dir / c.made + "/USERS"));
        } else {
            // The system's reason follows the path (its text varies where
            // the case gives only the start).
            if (c.err.ends_with("\n")) {
                EXPECT_EQ(result.err, c.err);
            } else {
                EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << result.err;
                // More than one character must follow the expected start, so a bare line end
                // without a reason fails.
                EXPECT_GT(result.err.size(), c.err.size() + 1) << result.err;
            }
            EXPECT_TRUE(result.out.empty());
            // Null where the path is blocked by the file itself, so there is no folder to look
            // for. For missing parents, "no" must not exist: a failed run leaves no part of the
            // path behind.
            if (c.made != nullptr) {
                EXPECT_FALSE(std::filesystem::exists(dir / c.made));
            }
        }
    }
}

// A board file's path under folder "b" as the system writes it ("b\\USERS"
// on Windows).
std::string in_b(const char* name) { return (std::filesystem::path("b") / name).string(); }

// The order matters, since the whole output is compared with this string. The test of --force
// expects the same list.
const std::string listing = in_b("PCBOARD.DAT") + "\n" + in_b("ZENTAL.CFG") + "\n" + in_b("ZENTAL.RPT") + "\n" +
                            in_b("TOPFILES.TPL") + "\n" + in_b("MOVERS.TPL") + "\n" + in_b("USERS") + "\n";

std::string in_the_way(const char* name) { return "zental-mkboard: " + in_b(name) + " already exists; --force writes over it\n"; }

// The second run puts --quiet before the folder, so options may come first. Its USERS file shows
// that --quiet silences the list but not the work.
TEST(Mkboard, ListsTheFilesItWroteUnlessQuiet) {
    TempDir dir;
    auto made = mkboard({"b", "--users", "3"}, dir.path);
    EXPECT_EQ(made.exit_status, 0);
    EXPECT_EQ(made.out, listing);
    EXPECT_EQ(made.err, "");
    made = mkboard({"--quiet", "q"}, dir.path);
    EXPECT_EQ(made.exit_status, 0);
    EXPECT_EQ(made.out, "");
    EXPECT_EQ(made.err, "");
    EXPECT_TRUE(testing::file_exists(dir / "q/USERS"));
}

// A folder that already holds any file of a board is left as it was: the
// message names each file in the way, and nothing is written.
TEST(Mkboard, NeverWritesOverAFileWithoutForce) {
    // Each case puts one entry in the folder, and kind says how it is made. The message is
    // compared in full.
    struct Case {
        const char* name;
        std::string entry;    // made in the folder before the run
        enum { file, folder, dangling_link } kind;
        std::string message;  // on standard error
    };
    // Where names match without regard to case (Windows), the other case is
    // the same file.
    const std::string other_case = platform::dos_paths_are_native()
                                       ? in_the_way("pcboard.dat")
                                       : "zental-mkboard: " + in_b("pcboard.dat") +
                                             " already exists (PCBOARD.DAT in another case); --force writes " +
                                             in_b("PCBOARD.DAT") + " beside it\n";
    const std::vector<Case> cases = {
        {"a USERS file", "USERS", Case::file, in_the_way("USERS")},
        {"a configuration", "ZENTAL.CFG", Case::file, in_the_way("ZENTAL.CFG")},
        {"a reports file", "ZENTAL.RPT", Case::file, in_the_way("ZENTAL.RPT")},
        {"a template", "TOPFILES.TPL", Case::file, in_the_way("TOPFILES.TPL")},
        {"the periods' template", "MOVERS.TPL", Case::file, in_the_way("MOVERS.TPL")},
        {"PCBOARD.DAT in lower case", "pcboard.dat", Case::file, other_case},
        {"a folder named USERS", "USERS", Case::folder, in_the_way("USERS")},
        {"a link to nowhere", "USERS", Case::dangling_link, in_the_way("USERS")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::filesystem::create_directory(dir / "b");
        const std::string entry = dir / "b/" + c.entry;
        if (c.kind == Case::file) testing::write_file(entry, "the sysop's own");
        if (c.kind == Case::folder) std::filesystem::create_directory(entry);
        if (c.kind == Case::dangling_link) {
            // With an error code the call reports failure instead of throwing, and the case is
            // skipped where links cannot be made.
            std::error_code no_links;  // Wine makes none
            std::filesystem::create_symlink(dir / "nowhere", entry, no_links);
            if (no_links) continue;
        }
        const auto refused = mkboard({"b"}, dir.path);
        EXPECT_EQ(refused.exit_status, 1);
        EXPECT_EQ(refused.err, c.message);
        EXPECT_EQ(refused.out, "");
        // The entry made above is the only one allowed; a second would mean that files were
        // written before the conflict was found.
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir / "b")) ++entries;
        EXPECT_EQ(entries, 1u) << "something was written";
        // Writing through the link would have created its target.
        EXPECT_FALSE(testing::file_exists(dir / "nowhere"));
        if (c.kind == Case::file) {
            EXPECT_EQ(testing::read_file(entry), "the sysop's own");
        }
    }

    // The second half uses a complete board. Folder c has the same seed and is never touched
    // again, so it shows what b must look like once --force has replaced the two changed files.
    TempDir dir;
    ASSERT_EQ(mkboard({"b", "--seed", "7", "--quiet"}, dir.path).exit_status, 0);
    ASSERT_EQ(mkboard({"c", "--seed", "7", "--quiet"}, dir.path).exit_status, 0);
    testing::write_file(dir / "b/USERS", "the sysop's own");
    testing::write_file(dir / "b/ZENTAL.CFG", "the sysop's own");
    EXPECT_EQ(mkboard({"b", "--seed", "7"}, dir.path).exit_status, 1);
    EXPECT_EQ(testing::read_file(dir / "b/USERS"), "the sysop's own");
    const auto forced = mkboard({"b", "--seed", "7", "--force"}, dir.path);
    EXPECT_EQ(forced.exit_status, 0) << forced.err;
    EXPECT_EQ(forced.out, listing);
    for (const char* name : {"/PCBOARD.DAT", "/ZENTAL.CFG", "/ZENTAL.RPT", "/TOPFILES.TPL", "/MOVERS.TPL", "/USERS"})
        EXPECT_EQ(testing::read_file(dir / "b" + name), testing::read_file(dir / "c" + name)) << name;
}

// --force replaces the board's entries in DIR: a link there to a file
// elsewhere (the live board's USERS, say) leaves that file as it was.
TEST(Mkboard, ForceReplacesALinkInsteadOfWritingThroughIt) {
#ifdef _WIN32
    GTEST_SKIP() << "links are made on POSIX systems here";
#else
    // A hard link is a second name for the same file, so opening it for writing would change
    // "live" just as a symbolic link would. Only replacing the entry passes both rounds.
    for (const bool symbolic : {true, false}) {
        SCOPED_TRACE(symbolic ? "symbolic link" : "hard link");
        TempDir dir;
        std::filesystem::create_directory(dir / "b");
        testing::write_file(dir / "live", "the live board's USERS");
        if (symbolic)
            std::filesystem::create_symlink(dir / "live", dir / "b/USERS");
        else
            std::filesystem::create_hard_link(dir / "live", dir / "b/USERS");
        // Made without a seed, like the board in b, so the last comparison also relies on the
        // default seed being the same for every run.
        ASSERT_EQ(mkboard({"c", "--quiet"}, dir.path).exit_status, 0);
        const auto forced = mkboard({"b", "--force", "--quiet"}, dir.path);
        EXPECT_EQ(forced.exit_status, 0) << forced.err;
        EXPECT_EQ(testing::read_file(dir / "live"), "the live board's USERS");
        EXPECT_FALSE(std::filesystem::is_symlink(dir / "b/USERS"));
        EXPECT_EQ(testing::read_file(dir / "b/USERS"), testing::read_file(dir / "c/USERS"));
    }
#endif
}

// Help wins over the other arguments: with "x --users 3 --help" the folder x is not made. It goes
// to standard output with status 0, unlike the refusals, which use standard error.
TEST(Mkboard, HelpAndVersionGoToStandardOutput) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"/?"}, {"x", "/?"}, {"x", "--users", "3", "--help"}}) {
        SCOPED_TRACE(args.back());
        TempDir dir;
        const auto result = mkboard(args, dir.path);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.out.rfind("Usage: zental-mkboard DIR", 0), 0u) << result.out;
        EXPECT_NE(result.out.find("--force"), std::string::npos);
        EXPECT_EQ(result.err, "");
        EXPECT_FALSE(testing::file_exists(dir / "x"));
    }
    TempDir dir;
    const auto result = mkboard({"--version"}, dir.path);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, std::string("zental-mkboard ") + ZENTAL_VERSION + "\n");
    EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace zental
