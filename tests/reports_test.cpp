/*
 * Checks the text of the bulletins byte by byte. Small builders put together the expected text
 * from a Look, which carries the colours and codes, while write_reports makes the real text from a
 * USERS file, settings and rankings, gathered in memory and then compared. The fixture's users,
 * rankings and expected rows describe the same board and must be changed together. Further tests
 * cover a size limit, a users file cut short after the ranking, the number fields, and line widths
 * on random boards. The last ones run the whole program and read the bulletin it leaves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bulletin/bulletin_file.h"
#include "bulletin/reports.h"
#include "rooms.h"
#include "run/settings.h"
#include "test_support.h"
#include "users/rankings.h"
#include "users/users_file.h"

namespace zental {
namespace {

using testing::TempDir;
using testing::TestUser;

// ---- Expected bytes, spelled out from the piece tables -------------------

std::string rep(char byte, int count) { return std::string(static_cast<std::size_t>(count), byte); }
std::string spaces(int count) { return rep(' ', count); }

// The colour texts and fixed codes of one bulletin as they should appear.
struct Look {
    // The four colours are the same as in fixture_settings, so a Look left at its defaults
    // describes the fixture. A test that changes a colour in the settings must change it here too.
    std::string frame = "@X0B";
    std::string title = "@X0F";
    std::string heading = "@X0E";
    std::string data = "@X07";
    // This and end_code are not set by fixture_settings; they are what report_settings gives for
    // default Settings. Both are empty when the frame colour is not an @ code.
    std::string title_code = "@X70";
    std::string end_code = "@X0E";
};

// The lines of a report end with the end code and then CR LF. The separator between reports ends
// with CR LF alone and so does not use this.
std::string eol(const Look& k) { return k.end_code + "\r\n"; }

// Without the codes this shows 79 columns: two corners, 30 bars on either side, and the 17
// characters of the text in brackets.
std::string title_bar(const Look& k) {
    return k.frame + "\xC9" + rep('\xCD', 30) + k.title_code + "[ Zentally 1.00 ]" + k.frame + rep('\xCD', 30) +
           "\xBB" + eol(k);
}

// The caller gives the blanks on both sides instead of having them worked out here, so a mistake
// in the centring cannot be repeated in the expectation. before, text and after must add up to 77:
// the board name takes 31 + 14 + 32.
std::string centred(const Look& k, int before, const std::string& text, int after) {
    return k.frame + "\xBA" + k.title + spaces(before) + text + spaces(after) + k.frame + "\xBA" + eol(k);
}

// Draws the lines across the table. The junctions fall between the widths and nowhere else, which
// keeps them above and below the column borders of field_line.
std::string rule_line(const Look& k, char left, char fill, char junction, char right, std::vector<int> widths) {
    std::string line = k.frame + left;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        if (i > 0) line += junction;
        line += rep(fill, widths[i]);
    }
    return line + right + eol(k);
}

// Heading and row lines: fields between the borders, each after its colour.
std::string field_line(const Look& k, const std::string& colour, const std::vector<std::string>& fields) {
    // Each border is drawn in the frame colour, so the field's colour has to be set again after
    // every one of them, even when it has not changed.
    std::string line = k.frame + "\xBA";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) line += k.frame + "\xB3";
        line += colour + fields[i];
    }
    return line + k.frame + "\xBA" + eol(k);
}

// With the borders both tables are 79 columns wide: here 25 + 24 + 10 + 10 + 4 = 73, plus 4 inner
// and 2 outer borders. The callers' six widths make 72, plus 5 and 2.
const std::vector<int> bytes_widths{25, 24, 10, 10, 4};
const std::vector<int> callers_widths{25, 24, 5, 5, 5, 8};

// Puts a whole report with byte columns together; uploaders, downloaders and zero byte uploaders
// share it and differ in title and rows. With no rows it gives the header and the footer alone.
std::string bytes_report(const Look& k, const std::string& prefix, const std::string& board_line,
                         const std::string& title_line, const std::vector<std::string>& rows) {
    // The prefix has no line end of its own and so stands on the same line as the title bar.
    std::string text = prefix + title_bar(k) + board_line + title_line;
    text += rule_line(k, '\xC7', '\xC4', '\xC2', '\xB6', bytes_widths);
    text += field_line(k, k.heading,
                       {"          Name           ", "      Calling From      ", " Bytes DL ", " Bytes UL ", "# On"});
    text += rule_line(k, '\xC7', '\xC4', '\xC5', '\xB6', bytes_widths);
    for (const auto& row : rows) text += row;
    return text + rule_line(k, '\xC8', '\xCD', '\xCF', '\xBC', bytes_widths);
}

// The frame is the same as in bytes_report but has six columns, with the number of calls ahead of
// the file counts.
std::string callers_report(const Look& k, const std::string& prefix, const std::string& board_line,
                           const std::string& title_line, const std::vector<std::string>& rows) {
    std::string text = prefix + title_bar(k) + board_line + title_line;
    text += rule_line(k, '\xC7', '\xC4', '\xC2', '\xB6', callers_widths);
    text += field_line(k, k.heading,
                       {"          Name           ", "      Calling From      ", "# On ", " DL  ", " UL  ", "Last On "});
    text += rule_line(k, '\xC7', '\xC4', '\xC5', '\xB6', callers_widths);
    for (const auto& row : rows) text += row;
    return text + rule_line(k, '\xC8', '\xCD', '\xCF', '\xBC', callers_widths);
}

// ---- The fixture board ----------------------------------------------------

// Record 1 is the sysop; rows come from records 2 to 5.
std::vector<TestUser> fixture_users() {
    // A user's place in the list is the record number, counted from 1, and the rankings below
    // refer to it, so a user put in between would shift them. After the name, city and date come
    // times on, uploads, downloads, bytes downloaded and bytes uploaded. The date is stored with
    // the year first: 950321 appears in a row as 03-21-95.
    return {
        {"SYSOP", "HOME", "261201", 900, 9, 9, 900, 900},
        {"JOHN DOE", "SPRINGFIELD, IL", "950321", 42, 7, 310, 1234567, 0},
        // Past 2 GiB and 3 GiB, a five-digit times_on, counts above 32767.
        {"ALICE", "LONGVIEW, TX", "991231", 12345, 40000, 5, 3221225472ULL, 2147483648ULL},
        // A line feed inside the name; a date that is not digits.
        {"BOB\nSMITH", "NOWHERE", "ABCDEF", 3, 1, 2, 500, 700},
        {"ZED", "ZEROVILLE", "010203", 65535, 0, 65535, 9876543210ULL, 0},
    };
}

// Filled by hand instead of by a scan, so these tests depend on the writer alone. Each list runs
// from the highest key down, and the slots after the last entry end it.
Rankings fixture_rankings() {
    Rankings r;
    auto fill = [](RankingTable& table, std::vector<std::pair<std::int64_t, std::int32_t>> entries) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            table.keys[i] = entries[i].first;
            table.record_numbers[i] = entries[i].second;
        }
    };
    fill(r.uploaders, {{2147483648LL, 3}, {700, 4}});
    fill(r.downloaders, {{9876543210LL, 5}, {3221225472LL, 3}, {1234567, 2}, {500, 4}});
    fill(r.zero_uploaders, {{9876543210LL, 5}, {1234567, 2}});
    fill(r.callers, {{65535, 5}, {12345, 3}, {42, 2}, {3, 4}});
    return r;
}

const std::string name_john = "JOHN DOE" + spaces(17);
const std::string name_alice = "ALICE" + spaces(20);
// The padding is counted on the stored name: BOB, one line feed and SMITH are 9 characters, and 16
// blanks make 25. The carriage return comes on top, so the field takes 26 bytes in the bulletin.
const std::string name_bob = "BOB\r\nSMITH" + spaces(16);  // the 0x0A reaches the file as CR LF
const std::string name_zed = "ZED" + spaces(22);
const std::string city_john = "SPRINGFIELD, IL" + spaces(9);
const std::string city_alice = "LONGVIEW, TX" + spaces(12);
const std::string city_bob = "NOWHERE" + spaces(17);
const std::string city_zed = "ZEROVILLE" + spaces(15);

// The fields must come already padded to their column widths; nothing is aligned here, so the
// expected rows show the blanks as they should appear.
std::string bytes_row(const Look& k, const std::string& name, const std::string& city, const std::string& dl,
                      const std::string& ul, const std::string& on) {
    return field_line(k, k.data, {name, city, dl, ul, on});
}

std::string callers_row(const Look& k, const std::string& name, const std::string& city, const std::string& on,
                        const std::string& dl, const std::string& ul, const std::string& date) {
    return field_line(k, k.data, {name, city, on, dl, ul, date});
}

// The rows of the fixture, by report.
std::vector<std::string> uploader_rows(const Look& k) {
    // Best first, in the order of fixture_rankings. JOHN DOE and ZED have uploaded no bytes and
    // are therefore missing here; they make up zero_rows.
    return {bytes_row(k, name_alice, city_alice, "3221225472", "2147483648", "12345"),
            bytes_row(k, name_bob, city_bob, "       500", "       700", "   3")};
}
std::vector<std::string> downloader_rows(const Look& k) {
    return {bytes_row(k, name_zed, city_zed, "9876543210", "         0", "65535"),
            bytes_row(k, name_alice, city_alice, "3221225472", "2147483648", "12345"),
            bytes_row(k, name_john, city_john, "   1234567", "         0", "  42"),
            bytes_row(k, name_bob, city_bob, "       500", "       700", "   3")};
}
std::vector<std::string> zero_rows(const Look& k) {
    return {bytes_row(k, name_zed, city_zed, "9876543210", "         0", "65535"),
            bytes_row(k, name_john, city_john, "   1234567", "         0", "  42")};
}
std::vector<std::string> caller_rows(const Look& k) {
    // ZED and ALICE have counts above 32767, which must not turn negative. BOB's date shows that
    // the six characters are moved around without being read as numbers: ABCDEF becomes CD-EF-AB.
    return {callers_row(k, name_zed, city_zed, "65535", "65535", "    0", "02-03-01"),
            callers_row(k, name_alice, city_alice, "12345", "    5", "40000", "12-31-99"),
            callers_row(k, name_john, city_john, "   42", "  310", "    7", "03-21-95"),
            callers_row(k, name_bob, city_bob, "    3", "    2", "    1", "CD-EF-AB")};
}

ReportSettings fixture_settings() {
    // Starts from what the settings loader derives from defaults, which supplies the title code
    // and the line end code. The values the expectations spell out are then set one by one, so a
    // new default does not disturb them.
    ReportSettings s = report_settings(Settings{});
    s.board_name = "The Test Board";  // 14 characters: 31 spaces before, 32 after
    s.list_size = 10;
    s.frame_color = "@X0B";
    s.title_color = "@X0F";
    s.heading_color = "@X0E";
    s.data_color = "@X07";
    s.report_prefix = "@CLS@";
    s.report_separator = "@X0A~~ next ~~";
    return s;
}

// Takes a set of settings and rankings through the writer and gives back the text. The USERS file
// is written and opened anew on each call, so cases cannot affect one another.
std::string write_fixture(const ReportSettings& settings, const Rankings& rankings) {
    TempDir dir;
    testing::write_file(dir / "USERS", testing::users_file(fixture_users()));
    UsersFile users = std::move(*open_users(dir / "USERS").value);
    BulletinFile bulletin = testing::gathering_bulletin();
    // write_reports gives back a failure or nothing, so false means that it went well.
    EXPECT_FALSE(write_reports(bulletin, {users, {}}, settings, rankings));
    close_users(users);
    return testing::gathered_text(bulletin);
}

// Titles with list_size 10: 51, 55, 63 and 59 characters.
const std::string up_title_10 = "10 Most Active Uploaders (sorted by bytes uploaded)";
const std::string dn_title_10 = "10 Most Active Downloaders (sorted by bytes downloaded)";
const std::string zb_title_10 = "10 Most Active Zero Byte Uploaders (sorted by bytes downloaded)";
// "bytes number of times on" is how the bulletin words it, and the comparison is exact.
const std::string cl_title_10 = "10 Most Active Callers (sorted by bytes number of times on)";

// One variation of the fixture: tweak changes fresh copies of the settings and rankings, and
// expected builds the text that should come out.
struct GoldenCase {
    const char* name;
    std::function<void(ReportSettings&, Rankings&)> tweak;
    std::function<std::string()> expected;
};

TEST(WriteReports, GoldenBulletins) {
    const Look at;  // the fixture's @X look
    const std::string prefix = "@CLS@";
    // The separator carries its own colour and gets a plain CR LF, without the end code that the
    // lines of a report have.
    const std::string separator = "@X0A~~ next ~~\r\n";
    const std::string board = centred(at, 31, "The Test Board", 32);

    const std::string uploaders = bytes_report(at, prefix, board, centred(at, 13, up_title_10, 13), uploader_rows(at));
    const std::string downloaders =
        bytes_report(at, prefix, board, centred(at, 11, dn_title_10, 11), downloader_rows(at));
    const std::string zeros = bytes_report(at, prefix, board, centred(at, 7, zb_title_10, 7), zero_rows(at));
    const std::string callers = callers_report(at, prefix, board, centred(at, 9, cl_title_10, 9), caller_rows(at));

    // The separator stands between two reports that are written, so leaving one out takes a
    // separator with it and none is left at the start or the end. The order of the reports stays
    // the same whichever are left out.
    const GoldenCase cases[] = {
        {"all four reports", [](ReportSettings&, Rankings&) {},
         [&] { return uploaders + separator + downloaders + separator + zeros + separator + callers; }},
        {"only the callers",
         [](ReportSettings& s, Rankings&) {
             s.exclude_uploaders = s.exclude_downloaders = s.exclude_zero_uploaders = true;
         },
         [&] { return callers; }},
        {"/NOUP", [](ReportSettings& s, Rankings&) { s.exclude_uploaders = true; },
         [&] { return downloaders + separator + zeros + separator + callers; }},
        {"/NODN with /NOCL", [](ReportSettings& s, Rankings&) { s.exclude_downloaders = s.exclude_callers = true; },
         [&] { return uploaders + separator + zeros; }},
        {"list_size 0: header and footer alone",
         [](ReportSettings& s, Rankings&) {
             s.list_size = 0;
             s.exclude_downloaders = s.exclude_zero_uploaders = true;
         },
         [&] {
             // The title loses a character with the one-digit size: 50 of 77 columns leave 27
             // blanks, 13 before and 14 after. The odd blank goes to the right.
             return bytes_report(at, prefix, board,
                                 centred(at, 13, "0 Most Active Uploaders (sorted by bytes uploaded)", 14), {}) +
                    separator +
                    callers_report(at, prefix, board,
                                   centred(at, 9, "0 Most Active Callers (sorted by bytes number of times on)", 10),
                                   {});
         }},
        {"list_size 3 stops the rows at the third slot",
         [](ReportSettings& s, Rankings&) {
             s.list_size = 3;
             s.exclude_uploaders = s.exclude_zero_uploaders = s.exclude_callers = true;
         },
         [&] {
             auto rows = downloader_rows(at);
             // Takes away BOB, the fourth and last of the downloaders; the list size is a limit on
             // rows as well as a number in the title.
             rows.pop_back();
             return bytes_report(at, prefix, board,
                                 centred(at, 11, "3 Most Active Downloaders (sorted by bytes downloaded)", 12), rows);
         }},
        {"a key below 1 ends the rows",
         [](ReportSettings& s, Rankings& r) {
             s.exclude_uploaders = s.exclude_zero_uploaders = s.exclude_callers = true;
             // Slot 1 is ALICE. The rows end there although JOHN DOE and BOB follow with good
             // keys: the writer stops at such a key and does not pass over it.
             r.downloaders.keys[1] = 0;  // slots after it still hold users
         },
         [&] {
             return bytes_report(at, prefix, board, centred(at, 11, dn_title_10, 11), {downloader_rows(at)[0]});
         }},
    };
    // Both are made anew for each case, since tweak changes them in place.
    for (const auto& c : cases) {
        ReportSettings settings = fixture_settings();
        Rankings rankings = fixture_rankings();
        c.tweak(settings, rankings);
        EXPECT_EQ(write_fixture(settings, rankings), c.expected()) << c.name;
    }
}

TEST(WriteReports, GoldenBulletinsWithOtherColoursAndTexts) {
    // Frame colours that are not @ codes: the fixed codes are gone (the
    // settings loader empties them), the other colour texts are still written.
    for (const std::string frame : {"", "#FRAME#"}) {
        ReportSettings settings = fixture_settings();
        settings.frame_color = frame;
        // The test hands its settings straight to the writer, so what the loader would have done
        // for such a frame colour is done here by hand.
        settings.title_code.clear();
        settings.line_end_code.clear();
        settings.exclude_downloaders = settings.exclude_zero_uploaders = true;
        Look k;
        k.frame = frame;
        k.title_code.clear();
        k.end_code.clear();
        const std::string board = centred(k, 31, "The Test Board", 32);
        const std::string expected = bytes_report(k, "@CLS@", board, centred(k, 13, up_title_10, 13), uploader_rows(k)) +
                                     "@X0A~~ next ~~\r\n" +
                                     callers_report(k, "@CLS@", board, centred(k, 9, cl_title_10, 9), caller_rows(k));
        const std::string written = write_fixture(settings, fixture_rankings());
        EXPECT_EQ(written, expected) << "frame_color \"" << frame << '"';
        // A direct check that the title code is gone, apart from the comparison, which would miss
        // it if the Look were wrong in the same way.
        EXPECT_EQ(written.find("@X70"), std::string::npos);
    }

    // Empty separator, prefix and board name: an empty line between reports,
    // nothing before the title bar, 38 spaces before the name and 39 after.
    ReportSettings settings = fixture_settings();
    settings.report_prefix.clear();
    settings.report_separator.clear();
    settings.board_name.clear();
    settings.exclude_uploaders = settings.exclude_downloaders = true;
    const Look at;
    // An empty name is centred like any other: 77 blanks split into 38 and 39.
    const std::string board = centred(at, 38, "", 39);
    EXPECT_EQ(write_fixture(settings, fixture_rankings()),
              bytes_report(at, "", board, centred(at, 7, zb_title_10, 7), zero_rows(at)) + "\r\n" +
                  callers_report(at, "", board, centred(at, 9, cl_title_10, 9), caller_rows(at)));
}

TEST(WriteReports, StopsAtTheFirstReportThatCannotBeGatheredAndSaysSo) {
    TempDir dir;
    testing::write_file(dir / "USERS", testing::users_file(fixture_users()));
    UsersFile users = std::move(*open_users(dir / "USERS").value);
    BulletinFile bulletin = testing::gathering_bulletin();
    // The prefix takes 5 bytes and the title bar, board name and report title 97 each, together
    // 296. The rule line after them goes over the limit, before any row is reached.
    bulletin.size_limit = 300;  // less than one report's header
    testing::ToldProgress told;
    const auto failure = write_reports(bulletin, {users, {}}, fixture_settings(), fixture_rankings(), told.progress());
    // Closed before the first ASSERT, which would leave the test at once and skip it.
    close_users(users);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->message, "Could not write BULLETIN file.");
    EXPECT_EQ(failure->what, "bulletin file");
    EXPECT_FALSE(failure->reason.empty());
    // A report's status is told before its text is complete, so the first one is there although
    // that report failed.
    EXPECT_EQ(told.statuses, std::vector<std::string>{"Writing Top Uploaders Report."}) << "no later report begun";
    EXPECT_TRUE(bulletin.pieces.empty()) << "nothing kept";
}

TEST(WriteReports, RowsBeyondTheEndOfTheUsersFileReadAsZero) {
    // A ranked record cut short after the scan: the missing bytes are zeros.
    TempDir dir;
    std::string data = testing::users_file(fixture_users());
    // A record takes 400 bytes and begins with 25 for the name and 24 for the city. Record 2 thus
    // keeps its whole name and five bytes of the city.
    data.resize(400 + 30);  // record 2 ends inside its city
    testing::write_file(dir / "USERS", data);
    ReportSettings settings = fixture_settings();
    settings.exclude_uploaders = settings.exclude_downloaders = settings.exclude_zero_uploaders = true;
    Rankings rankings;
    // The key says 42 calls, but the row below shows 0: keys decide order and where the list ends,
    // while the figures are read from the record.
    rankings.callers.keys[0] = 42;
    rankings.callers.record_numbers[0] = 2;
    UsersFile users = std::move(*open_users(dir / "USERS").value);
    BulletinFile bulletin = testing::gathering_bulletin();
    write_reports(bulletin, {users, {}}, settings, rankings);
    close_users(users);
    const Look at;
    // The city field stays 24 wide, SPRIN and 19 zero bytes. The numbers read as 0, and the date's
    // dashes are put between zero bytes.
    const std::string row = callers_row(at, name_john, "SPRIN" + rep('\0', 19), "    0", "    0", "    0",
                                        rep('\0', 2) + "-" + rep('\0', 2) + "-" + rep('\0', 2));
    EXPECT_NE(testing::gathered_text(bulletin).find(row), std::string::npos);
}

TEST(WriteReports, LeavesOutUsersWhoseRecordsTheBoardCutOff) {
    // After the scan the board cuts the file inside record 4: record 5 is
    // gone, record 4 is partly there.
    TempDir dir;
    std::string data = testing::users_file(fixture_users());
    // The file now has 1230 bytes. Records 1 to 3 are whole, record 4 keeps 30 bytes from offset
    // 1200, and record 5 would start at 1600, past the end.
    data.resize(3 * 400 + 30);
    testing::write_file(dir / "USERS", data);
    ReportSettings settings = fixture_settings();
    // In both reports that remain, record 5 holds the first slot. Leaving it out must not end the
    // list, unlike a key below 1: the three users after it still get their rows.
    settings.exclude_uploaders = settings.exclude_zero_uploaders = true;
    const Rankings rankings = fixture_rankings();
    UsersFile users = std::move(*open_users(dir / "USERS").value);
    BulletinFile bulletin = testing::gathering_bulletin();
    testing::ToldProgress told;
    write_reports(bulletin, {users, {}}, settings, rankings, told.progress());
    const Look at;
    const std::string board = centred(at, 31, "The Test Board", 32);
    const std::string bob_city = "NOWHE" + rep('\0', 19);
    const std::string zeros = rep('\0', 2) + "-" + rep('\0', 2) + "-" + rep('\0', 2);
    const std::string expected =
        bytes_report(at, "@CLS@", board, centred(at, 11, dn_title_10, 11),
                     {bytes_row(at, name_alice, city_alice, "3221225472", "2147483648", "12345"),
                      bytes_row(at, name_john, city_john, "   1234567", "         0", "  42"),
                      bytes_row(at, name_bob, bob_city, "         0", "         0", "   0")}) +
        "@X0A~~ next ~~\r\n" +
        callers_report(at, "@CLS@", board, centred(at, 9, cl_title_10, 9),
                       {callers_row(at, name_alice, city_alice, "12345", "    5", "40000", "12-31-99"),
                        callers_row(at, name_john, city_john, "   42", "  310", "    7", "03-21-95"),
                        callers_row(at, name_bob, bob_city, "    0", "    0", "    0", zeros)});
    EXPECT_EQ(testing::gathered_text(bulletin), expected);
    // Each report tells its rows as it writes them: the users still there.
    EXPECT_EQ(told.statuses,
              (std::vector<std::string>{"Writing Top Downloaders Report.", "Writing Top Callers Report."}));
    // Three rows in each of the two reports; ZED's slot is not told. ASSERT, because back() needs
    // at least one entry.
    ASSERT_EQ(told.records.size(), 6u);
    EXPECT_EQ(told.records.back().substr(25), "|4");
    close_users(users);
}

// put_number writes into a buffer and returns the place after its last character. A number shorter
// than the width gets blanks in front, and a longer one is written whole: 12345 in width 4 takes
// five characters.
TEST(PutNumber, RightAlignsAndNeverCuts) {
    struct Case {
        std::int64_t value;
        int width;
        const char* text;
    };
    // The ends of the 64-bit range are included because INT64_MIN has no positive counterpart in
    // its own type, so simply turning the sign around would overflow.
    const Case cases[] = {
        {0, 10, "         0"},          {1234567, 10, "   1234567"},   {2147483647, 10, "2147483647"},
        {4294967301LL, 10, "4294967301"}, {12345678901LL, 10, "12345678901"}, {42, 4, "  42"},
        {12345, 4, "12345"},            {65535, 5, "65535"},         {7, 5, "    7"},
        {-1, 4, "  -1"},                {INT64_MAX, 10, "9223372036854775807"},
        // Where one more digit begins.
        {9, 1, "9"},                    {10, 1, "10"},               {99, 4, "  99"},
        {100, 4, " 100"},               {999999999999999999LL, 10, "999999999999999999"},
        {1000000000000000000LL, 10, "1000000000000000000"},          {INT64_MIN, 4, "-9223372036854775808"},
    };
    for (const auto& c : cases) {
        // At least 20 characters, which is the length of INT64_MIN written out with its sign. The
        // question marks would show up in the comparison if a blank in front were not written.
        std::string field(static_cast<std::size_t>(std::max(c.width, 20)), '?');
        const char* end = put_number(field.data(), c.value, c.width);
        EXPECT_EQ(std::string(field.c_str(), end), c.text) << c.value << " in " << c.width;
    }
}

// ---- Property: 79 visible columns ------------------------------------------

std::string strip_x_codes(const std::string& line) {
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); };
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // A code is @X and two hex digits. The length is checked before the characters after the @
        // are read, and a code cut short stays in the text and counts as columns.
        if (line[i] == '@' && i + 3 < line.size() && line[i + 1] == 'X' && hex(line[i + 2]) && hex(line[i + 3])) {
            // Three here and one more from the loop pass over the four characters of the code.
            i += 3;
            continue;
        }
        out += line[i];
    }
    return out;
}

// Gives the lines without their CR LF; two line ends in a row give an empty line.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
        lines.push_back(text.substr(start, at - start));
    // After the last CR LF start must be at the end of the text. Anything left over would be
    // missing from the lines returned, so it fails the test here.
    EXPECT_EQ(start, text.size()) << "text after the last line end";
    return lines;
}

// A row wider than 79 is only allowed when each field keeps its width or is
// a number longer than its column.
bool is_row_with_wide_number(const std::string& line) {
    // Expects a line from which the colour codes have been taken, so that the borders are its
    // first and last characters.
    if (line.size() < 2 || line.front() != '\xBA' || line.back() != '\xBA') return false;
    std::vector<std::string> fields;
    std::size_t start = 1;
    // Splitting at the inner border works because the generated names and cities are plain ASCII
    // and cannot hold that byte.
    for (std::size_t at; (at = line.find('\xB3', start)) != std::string::npos; start = at + 1)
        fields.push_back(line.substr(start, at - start));
    fields.push_back(line.substr(start, line.size() - 1 - start));
    // The number of fields tells which table the row belongs to; any other number means it is no
    // row.
    const std::vector<int>* widths = fields.size() == 5 ? &bytes_widths : fields.size() == 6 ? &callers_widths : nullptr;
    if (widths == nullptr) return false;
    bool wide = false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto width = static_cast<std::size_t>((*widths)[i]);
        if (fields[i].size() == width) continue;
        // A number that is too long may push a row wider, but no field may be narrower than its
        // column, as the borders would no longer line up. A 12-digit byte count in a column of 10
        // gives a row of 81 columns and passes.
        if (fields[i].size() < width) return false;
        if (fields[i].find_first_not_of("0123456789") != std::string::npos) return false;
        wide = true;
    }
    return wide;
}

TEST(WriteReports, EveryLineShows79ColumnsOnGeneratedBoards) {
    // The seed is fixed, so a board that fails comes up again on the next run.
    std::mt19937_64 random(20261222);
    auto pick = [&](std::uint64_t low, std::uint64_t high) {
        return std::uniform_int_distribution<std::uint64_t>(low, high)(random);
    };
    // Gives no code, one or two, so that empty and doubled colour texts are both tried. They take
    // bytes but no columns.
    auto colour = [&] {
        std::string text;
        for (std::uint64_t n = pick(0, 2); n > 0; --n) {
            const char* digits = "0123456789ABCDEF";
            text += std::string("@X") + digits[pick(0, 15)] + digits[pick(0, 15)];
        }
        return text;
    };
    // Printable ASCII without control characters, so a line feed in a name cannot break a row into
    // two lines. An @ is replaced because strip_x_codes could otherwise take part of a name for a
    // code.
    auto text = [&](std::size_t max) {
        std::string s;
        for (std::uint64_t n = pick(0, max); n > 0; --n) s += static_cast<char>(pick(0x20, 0x7E));
        for (char& c : s)
            if (c == '@') c = '#';  // keep @X codes to the colour texts
        return s;
    };
    int wide_rows = 0;
    for (int board = 0; board < 60; ++board) {
        // At least two users, as record 1 is the sysop and the rankings below begin at record 2.
        const auto count = static_cast<int>(pick(2, 40));
        std::vector<TestUser> users;
        for (int i = 0; i < count; ++i) {
            TestUser u;
            u.name = text(25);
            u.city = text(24);
            u.last_on = std::to_string(pick(100000, 999999));
            // Half of the values have at most four digits and fit the narrow "# On" column of the
            // byte reports. The others can reach five and make the wide rows that the test must
            // also meet.
            u.times_on = static_cast<std::uint16_t>(pick(0, 1) ? pick(0, 9999) : pick(0, 65535));
            u.uploads = static_cast<std::uint16_t>(pick(0, 65535));
            u.downloads = static_cast<std::uint16_t>(pick(0, 65535));
            // One time in four the count may have up to 12 digits, two more than its column.
            u.bytes_downloaded = pick(0, 3) ? pick(0, 9999999999ULL) : pick(0, 999999999999ULL);
            u.bytes_uploaded = pick(0, 3) ? pick(0, 9999999999ULL) : pick(0, 999999999999ULL);
            users.push_back(u);
        }
        ReportSettings settings = report_settings(Settings{});
        settings.board_name = text(49);
        settings.list_size = static_cast<int>(pick(0, 30));
        settings.frame_color = pick(0, 3) ? "@X0B" + colour() : "";
        // Keeps to the rule that the two fixed codes go when the frame colour is not an @ code.
        if (settings.frame_color.empty()) settings.title_code = settings.line_end_code = "";
        settings.title_color = colour();
        settings.heading_color = colour();
        settings.data_color = colour();
        settings.report_prefix = colour();
        // Made of colour codes alone, so that nothing is left of a separator line once they are
        // stripped and the loop below can pass over it.
        settings.report_separator = colour();
        settings.exclude_uploaders = pick(0, 3) == 0;
        settings.exclude_downloaders = pick(0, 3) == 0;
        settings.exclude_zero_uploaders = pick(0, 3) == 0;
        // The callers are left out only when one of the other three is written, so each board has
        // at least one report.
        settings.exclude_callers = pick(0, 3) == 0 && !(settings.exclude_uploaders && settings.exclude_downloaders &&
                                                         settings.exclude_zero_uploaders);
        Rankings rankings;
        for (RankingTable* table : {&rankings.uploaders, &rankings.downloaders, &rankings.zero_uploaders,
                                    &rankings.callers}) {
            const auto filled = pick(0, static_cast<std::uint64_t>(count - 1));
            for (std::uint64_t i = 0; i < filled; ++i) {
                // The keys fall from 1000 and with at most 39 entries stay far above 0, so none of
                // them ends a list early. They need not match the users' figures, since the rows
                // are read from the records.
                table->keys[i] = static_cast<std::int64_t>(1000 - i);
                table->record_numbers[i] = static_cast<std::int32_t>(pick(2, static_cast<std::uint64_t>(count)));
            }
        }

        TempDir dir;
        testing::write_file(dir / "USERS", testing::users_file(users));
        UsersFile users_file = std::move(*open_users(dir / "USERS").value);
        BulletinFile bulletin = testing::gathering_bulletin();
        write_reports(bulletin, {users_file, {}}, settings, rankings);
        close_users(users_file);

        // Each line must show 79 columns once its codes are gone, or else be a row that a long
        // number has widened. Those rows are counted.
        for (const std::string& raw : split_lines(testing::gathered_text(bulletin))) {
            const std::string line = strip_x_codes(raw);
            if (line.empty()) continue;  // a separator: its own length, here no columns
            if (line.size() == 79) continue;
            EXPECT_TRUE(is_row_with_wide_number(line)) << "board " << board << ": " << line.size() << " columns";
            ++wide_rows;
        }
    }
    // The generator must actually reach the exception it allows.
    EXPECT_GT(wide_rows, 0);
}

// ---- Through the real binary -------------------------------------------------

TEST(WriteReports, GoldenBulletinThroughTheProgram) {
    TempDir dir;
    // From here the program does its own scan and ranking, and reads its settings from the files
    // of a board, so this covers the steps that the other tests replace with hand-made values.
    testing::TestBoard board;  // @X colours, prefix "@CLS@", empty separator, list size 10
    board.list_size = "2";
    board.users = {
        {"SYSOP", "HOME", "261201", 900, 9, 9, 900, 900},
        {"JOHN DOE", "SPRINGFIELD, IL", "950321", 42, 7, 310, 1234567, 0},
        {"ALICE", "LONGVIEW, TX", "991231", 12345, 40000, 5, 3221225472ULL, 2147483648ULL},
        {"CAROL", "AUSTIN, TX", "020304", 8, 2, 1, 4000, 99},
    };
    testing::write_board(dir.path, board);
    const auto result = testing::run_zental({}, dir.path);
    ASSERT_EQ(result.exit_status, 0) << result.out;

    const Look at;
    const std::string prefix = "@CLS@";
    const std::string line = centred(at, 31, "The Test Board", 32);
    const std::string carol = "CAROL" + spaces(20);
    const std::string carol_city = "AUSTIN, TX" + spaces(14);
    // The list size of 2 shows in the titles and cuts CAROL from the downloaders and callers. JOHN
    // DOE, with no bytes uploaded, is missing from the uploaders and alone among the zero byte
    // uploaders. SYSOP's 900 calls would beat JOHN DOE's 42, but record 1 is not ranked. The
    // separator is empty and leaves a bare line end between reports.
    const std::string expected =
        bytes_report(at, prefix, line, centred(at, 13, "2 Most Active Uploaders (sorted by bytes uploaded)", 14),
                     {bytes_row(at, name_alice, city_alice, "3221225472", "2147483648", "12345"),
                      bytes_row(at, carol, carol_city, "      4000", "        99", "   8")}) +
        "\r\n" +
        bytes_report(at, prefix, line, centred(at, 11, "2 Most Active Downloaders (sorted by bytes downloaded)", 12),
                     {bytes_row(at, name_alice, city_alice, "3221225472", "2147483648", "12345"),
                      bytes_row(at, name_john, city_john, "   1234567", "         0", "  42")}) +
        "\r\n" +
        bytes_report(at, prefix, line,
                     centred(at, 7, "2 Most Active Zero Byte Uploaders (sorted by bytes downloaded)", 8),
                     {bytes_row(at, name_john, city_john, "   1234567", "         0", "  42")}) +
        "\r\n" +
        callers_report(at, prefix, line,
                       centred(at, 9, "2 Most Active Callers (sorted by bytes number of times on)", 10),
                       {callers_row(at, name_alice, city_alice, "12345", "    5", "40000", "12-31-99"),
                        callers_row(at, name_john, city_john, "   42", "  310", "    7", "03-21-95")});
    EXPECT_EQ(testing::read_file(dir / "BLT1"), expected);
    // Each report's status line, in report order.
    std::size_t last = 0;
    for (const char* status : {"Writing Top Uploaders Report.", "Writing Top Downloaders Report.",
                               "Writing Top Zero Byte Uploaders Report.", "Writing Top Callers Report."}) {
        // Each search starts where the status before it was found, so one that comes too early in
        // the output is not found.
        const std::size_t at_status = result.out.find(status, last);
        EXPECT_NE(at_status, std::string::npos) << status << " in order in:\n" << result.out;
        // Keeps the last good place after a miss; searching on from npos would make the remaining
        // statuses fail as well.
        if (at_status != std::string::npos) last = at_status;
    }
}

}  // namespace
}  // namespace zental

namespace zental {
namespace {

// Deleted users and named accounts, end to end: a configuration written
// before lines 64 and 69 existed gives the bulletin it always gave, even
// when records carry "Y" at offset 224.
TEST(WriteReports, LeavesOutDeletedUsersAndNamesThroughTheProgram) {
    TempDir dir;
    testing::TestBoard board;
    // The 'Y' at the end of two entries marks them as deleted. Both have figures high enough to be
    // ranked, one of them with no bytes uploaded, so that they turn up in all four reports between
    // them.
    board.users = {
        {"SYSOP", "HOME", "261201", 900, 9, 9, 900, 900},
        {"GONE BUT TOP", "NOWHERE", "950101", 30000, 900, 900, 900000000, 800000000, 'Y'},
        {"JOHN DOE", "SPRINGFIELD, IL", "950321", 42, 7, 310, 1234567, 0},
        {"ALICE", "LONGVIEW, TX", "991231", 12345, 40, 5, 3221225472ULL, 2147483648ULL},
        {"GONE LEECH", "NOWHERE", "950101", 50, 0, 80, 5000000, 0, 'Y'},
        {"CAROL", "AUSTIN, TX", "020304", 8, 2, 1, 4000, 99},
    };
    testing::write_board(dir.path, board);
    // Kept as the common start for the later runs, each of which writes the configuration anew.
    const std::string old_layout = testing::read_file(dir / "ZENTAL.CFG");
    const auto run_with = [&](const std::string& line_64, const std::string& line_69) {
        testing::write_file(dir / "ZENTAL.CFG", old_layout + "60\r\n61\r\n62\r\nLeave out deleted users:\r\n" + line_64 +
                                                    "\r\n65\r\n66\r\n67\r\nNames to leave out:\r\n" + line_69 + "\r\n");
        const auto result = testing::run_zental({}, dir.path);
        EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
        return testing::read_file(dir / "BLT1");
    };

    // Must run before run_with is first called, because that replaces the configuration whose
    // result is wanted here.
    const auto result = testing::run_zental({}, dir.path);
    ASSERT_EQ(result.exit_status, 0) << result.out;
    const std::string before = testing::read_file(dir / "BLT1");
    // The deleted users are ranked as they always were.
    EXPECT_NE(before.find("GONE BUT TOP"), std::string::npos);
    EXPECT_NE(before.find("GONE LEECH"), std::string::npos);
    EXPECT_EQ(run_with("N", ""), before);
    // An empty answer counts like N, and a list of nothing but blanks and a comma names nobody.
    EXPECT_EQ(run_with("", " , "), before);

    // The blanks around a name and its case do not matter, as alice leaves out ALICE, and a name
    // that no user has changes nothing.
    const std::string left_out = run_with("Y", " alice , Nobody");
    EXPECT_EQ(left_out.find("GONE"), std::string::npos);
    EXPECT_EQ(left_out.find("ALICE"), std::string::npos);
    EXPECT_NE(left_out.find("JOHN DOE"), std::string::npos);
    EXPECT_NE(left_out.find("CAROL"), std::string::npos);
    // Only rows went (2 uploaders, 3 downloaders, 1 zero-byte uploader, 3
    // callers): the frames of all four reports are still there.
    EXPECT_EQ(split_lines(left_out).size(), split_lines(before).size() - 9);
}

}  // namespace
}  // namespace zental
