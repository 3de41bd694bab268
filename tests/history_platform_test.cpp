// The history's services of the system: the local calendar in several time
// zones across daylight-saving changes, and replacing a file whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "history/calendar.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/replace_file.h"
#include "test_support.h"

namespace zental {
namespace {

using history::CivilDate;
using history::FirstDayOfWeek;
using history::Period;
using testing::TempDir;

#ifndef _WIN32
// Counts the days with the history's own calendar and adds the time of day, so 05:00:00 adds 18000
// seconds. No zone is consulted, so the table of cases can be built before a zone is set.
std::int64_t utc_seconds(int year, int month, int day, int hour, int minute, int second) {
    return history::days_from_civil({year, month, day}) * 86400 + hour * 3600 + minute * 60 + second;
}
#endif

// Sets TZ for the test's length.
struct TimeZone {
    // The old value is saved in the initialiser, before the body overwrites it. The zone must be
    // reread after TZ changes, or local times could still follow the zone read earlier.
    explicit TimeZone(const std::string& zone) : before(platform::environment_value("TZ")) {
        testing::set_environment("TZ", zone);
        platform::reread_time_zone();
    }
    // Runs at the end of the scope, also when an assertion returns early, so no zone leaks into a
    // later case or test.
    ~TimeZone() {
        testing::set_environment("TZ", before);
        platform::reread_time_zone();
    }
    std::optional<std::string> before;
};

// Each case converts one instant in its zone, then asks for the period starts from the local date
// alone. Since periods are worked out on dates and not on seconds, days of 23 or 25 hours cannot
// shift them.
TEST(LocalCalendar, DaysWeeksMonthsAndYearsAcrossDaylightSavingChanges) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows takes TZ in its own form, without the zone database these cases name";
#else
    struct Case {
        const char* zone;
        // In UTC, so the two 01:xx hours of a day that falls back stay distinct: 05:59:59 and
        // 06:00:00 UTC on 11-01 are 01:59:59 and 01:00:00 in New York.
        std::int64_t instant;
        platform::LocalTime local;
        // The last Monday on or before the local day, and below it the last Sunday. Saturday 03-07
        // gives 03-02 and 03-01; one second later, on Sunday 03-08, the Monday stays 03-02 while
        // the Sunday moves to 03-08.
        CivilDate week_from_monday;
        CivilDate week_from_sunday;
        CivilDate month;
        CivilDate year;
    } cases[] = {
        // New York springs forward on Sunday 03-08 at 02:00, falls back on Sunday 11-01 at 02:00.
        {"America/New_York", utc_seconds(2026, 3, 8, 4, 59, 59), {2026, 3, 7, 23, 59, 59},
         {2026, 3, 2}, {2026, 3, 1}, {2026, 3, 1}, {2026, 1, 1}},
        {"America/New_York", utc_seconds(2026, 3, 8, 5, 0, 0), {2026, 3, 8, 0, 0, 0},
         {2026, 3, 2}, {2026, 3, 8}, {2026, 3, 1}, {2026, 1, 1}},
        {"America/New_York", utc_seconds(2026, 3, 8, 7, 0, 0), {2026, 3, 8, 3, 0, 0},
         {2026, 3, 2}, {2026, 3, 8}, {2026, 3, 1}, {2026, 1, 1}},
        // The 23-hour day: 24 hours after 03-08 00:30 it is already 03-09 01:30.
        {"America/New_York", utc_seconds(2026, 3, 9, 4, 30, 0), {2026, 3, 9, 0, 30, 0},
         {2026, 3, 9}, {2026, 3, 8}, {2026, 3, 1}, {2026, 1, 1}},
        {"America/New_York", utc_seconds(2026, 11, 1, 5, 59, 59), {2026, 11, 1, 1, 59, 59},
         {2026, 10, 26}, {2026, 11, 1}, {2026, 11, 1}, {2026, 1, 1}},
        {"America/New_York", utc_seconds(2026, 11, 1, 6, 0, 0), {2026, 11, 1, 1, 0, 0},
         {2026, 10, 26}, {2026, 11, 1}, {2026, 11, 1}, {2026, 1, 1}},
        {"America/New_York", utc_seconds(2027, 1, 1, 4, 59, 59), {2026, 12, 31, 23, 59, 59},
         {2026, 12, 28}, {2026, 12, 27}, {2026, 12, 1}, {2026, 1, 1}},
        {"America/New_York", utc_seconds(2027, 1, 1, 5, 0, 0), {2027, 1, 1, 0, 0, 0},
         {2026, 12, 28}, {2026, 12, 27}, {2027, 1, 1}, {2027, 1, 1}},
        // Berlin springs forward on Sunday 03-29 at 02:00 (01:00 UTC), falls back on 10-25.
        {"Europe/Berlin", utc_seconds(2026, 3, 28, 22, 59, 59), {2026, 3, 28, 23, 59, 59},
         {2026, 3, 23}, {2026, 3, 22}, {2026, 3, 1}, {2026, 1, 1}},
        {"Europe/Berlin", utc_seconds(2026, 3, 28, 23, 0, 0), {2026, 3, 29, 0, 0, 0},
         {2026, 3, 23}, {2026, 3, 29}, {2026, 3, 1}, {2026, 1, 1}},
        {"Europe/Berlin", utc_seconds(2026, 3, 29, 1, 0, 0), {2026, 3, 29, 3, 0, 0},
         {2026, 3, 23}, {2026, 3, 29}, {2026, 3, 1}, {2026, 1, 1}},
        {"Europe/Berlin", utc_seconds(2026, 3, 31, 22, 0, 0), {2026, 4, 1, 0, 0, 0},
         {2026, 3, 30}, {2026, 3, 29}, {2026, 4, 1}, {2026, 1, 1}},
        {"Europe/Berlin", utc_seconds(2026, 10, 25, 0, 59, 59), {2026, 10, 25, 2, 59, 59},
         {2026, 10, 19}, {2026, 10, 25}, {2026, 10, 1}, {2026, 1, 1}},
        {"Europe/Berlin", utc_seconds(2026, 10, 25, 1, 0, 0), {2026, 10, 25, 2, 0, 0},
         {2026, 10, 19}, {2026, 10, 25}, {2026, 10, 1}, {2026, 1, 1}},
        // Sydney falls back on Sunday 04-05 at 03:00 and springs forward on
        // 10-04; its summer spans the new year.
        {"Australia/Sydney", utc_seconds(2026, 4, 4, 15, 59, 59), {2026, 4, 5, 2, 59, 59},
         {2026, 3, 30}, {2026, 4, 5}, {2026, 4, 1}, {2026, 1, 1}},
        {"Australia/Sydney", utc_seconds(2026, 4, 4, 16, 0, 0), {2026, 4, 5, 2, 0, 0},
         {2026, 3, 30}, {2026, 4, 5}, {2026, 4, 1}, {2026, 1, 1}},
        {"Australia/Sydney", utc_seconds(2026, 10, 3, 16, 0, 0), {2026, 10, 4, 3, 0, 0},
         {2026, 9, 28}, {2026, 10, 4}, {2026, 10, 1}, {2026, 1, 1}},
        {"Australia/Sydney", utc_seconds(2026, 12, 31, 12, 59, 59), {2026, 12, 31, 23, 59, 59},
         {2026, 12, 28}, {2026, 12, 27}, {2026, 12, 1}, {2026, 1, 1}},
        {"Australia/Sydney", utc_seconds(2026, 12, 31, 13, 0, 0), {2027, 1, 1, 0, 0, 0},
         {2026, 12, 28}, {2026, 12, 27}, {2027, 1, 1}, {2027, 1, 1}},
        {"UTC", utc_seconds(2027, 1, 1, 0, 0, 0), {2027, 1, 1, 0, 0, 0},
         {2026, 12, 28}, {2026, 12, 27}, {2027, 1, 1}, {2027, 1, 1}},
    };
    for (const Case& c : cases) {
        // Must stand before the conversion, and lives for one turn of the loop, so each case
        // starts from the TZ the test was run with.
        const TimeZone zone(c.zone);
        const platform::LocalTime local = platform::local_time(c.instant);
        const std::string what = std::string(c.zone) + " " + std::to_string(c.instant);
        EXPECT_EQ(local.year, c.local.year) << what;
        EXPECT_EQ(local.month, c.local.month) << what;
        EXPECT_EQ(local.day, c.local.day) << what;
        EXPECT_EQ(local.hour, c.local.hour) << what;
        EXPECT_EQ(local.minute, c.local.minute) << what;
        EXPECT_EQ(local.second, c.local.second) << what;
        // Only the local date goes on. At 04:59:59 UTC on 2027-01-01 New York still has 12-31, so
        // the year starts on 2026-01-01; a second later it starts on 2027-01-01.
        const CivilDate today{local.year, local.month, local.day};
        // A day starts on itself whichever day begins the week. The month and year below do not
        // depend on that choice either, so one value is passed for each.
        EXPECT_EQ(*history::period_start(today, Period::day, FirstDayOfWeek::monday), today) << what;
        EXPECT_EQ(*history::period_start(today, Period::week, FirstDayOfWeek::monday), c.week_from_monday) << what;
        EXPECT_EQ(*history::period_start(today, Period::week, FirstDayOfWeek::sunday), c.week_from_sunday) << what;
        EXPECT_EQ(*history::period_start(today, Period::month, FirstDayOfWeek::sunday), c.month) << what;
        EXPECT_EQ(*history::period_start(today, Period::year, FirstDayOfWeek::monday), c.year) << what;
    }
#endif
}

// A view, not a copy: the string must outlive its use. A temporary, as in bytes_of("x"), lasts
// until the end of the full expression, which covers the call it is passed to.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Without a spare nothing is left beside; with one, the old contents stay
// beside (where the system swaps files), to be written over next time.
TEST(ReplaceFile, WritesTheNewFileWholeAndLeavesTheOldBesideOnlyAsASpare) {
    struct Case {
        const char* what;
        const char* before;  // null: no file yet
        const char* beside;  // a file left beside: by a run that was stopped, or a spare
        // Written one after another as a single file: "one" and "two" give "onetwo", and no pieces
        // at all give an empty file.
        std::vector<std::string> pieces;
    } cases[] = {
        {"a new file", nullptr, nullptr, {"one", "two"}},
        {"over an old one", "old and longer than the new", nullptr, {"new"}},
        {"over one left beside", "old", "half of a", {"newer"}},
        {"over a longer spare", "old", "a spare much longer than the new", {"new"}},
        {"empty", "old", nullptr, {}},
    };
    for (const platform::SpareFile spare : {platform::SpareFile::none, platform::SpareFile::kept}) {
        for (const Case& c : cases) {
            TempDir dir;
            const std::string path = dir / "ZENTAL.HST";
            const std::string what = std::string(c.what) + (spare == platform::SpareFile::kept ? ", spare kept" : "");
            if (c.before) testing::write_file(path, c.before);
            // Put under the very name the replacement uses. A leftover longer than the new text
            // would show if it were overwritten without being cut: "new" is 3 bytes, the long
            // spare 32.
            if (c.beside) testing::write_file(platform::replacement_path(path), c.beside);
            std::vector<std::span<const std::uint8_t>> pieces;
            std::string whole;
            for (const std::string& piece : c.pieces) {
                // The span points into the case's own string, which is why the loop takes each
                // piece by reference; a copy would be gone before the file is written.
                pieces.push_back(bytes_of(piece));
                whole += piece;
            }
            const platform::FileReplace result = platform::replace_file(path, pieces, spare);
            EXPECT_TRUE(result.replaced) << what << ": " << result.step << " " << platform::error_text(result.error);
            EXPECT_EQ(testing::read_file(path), whole) << what;
            // The time taken differs by machine and may round to nothing, so only its sign can be
            // checked.
            EXPECT_GE(result.sync_microseconds, 0);
#ifdef _WIN32
            // Here no old file is expected beside even when a spare is asked for.
            const bool old_beside = false;
#else
            // A spare is the file that was replaced, so the case without an old file leaves none,
            // even when one is asked for.
            const bool old_beside = spare == platform::SpareFile::kept && c.before != nullptr;
#endif
            // Without a spare this also requires that a file left by an earlier run, such as "half
            // of a", is gone afterwards.
            EXPECT_EQ(testing::file_exists(platform::replacement_path(path)), old_beside) << what;
            if (old_beside) {
                // It must be the file just replaced, not the one that lay beside before: over the
                // longer spare, "old" is what remains.
                EXPECT_EQ(testing::read_file(platform::replacement_path(path)), c.before) << what;
            }
        }
    }
}

// Fails at two different steps, making the new file and moving it into place, and tells them apart
// by the step reported.
TEST(ReplaceFile, AFailureLeavesTheOldFile) {
    TempDir dir;
    const std::string missing_folder = dir / "no/such/ZENTAL.HST";
    const platform::FileReplace create = platform::replace_file(missing_folder, {bytes_of("x")});
    EXPECT_FALSE(create.replaced);
    EXPECT_STREQ(create.step, "create");
    EXPECT_NE(create.error, 0);

    // A folder in the file's place cannot be renamed over.
    const std::string folder = dir / "HISTORY";
    // The inner folder shows afterwards that the contents of the one in the way were not touched.
    std::filesystem::create_directories(folder + "/inside");
    const platform::FileReplace rename = platform::replace_file(folder, {bytes_of("x")});
    EXPECT_FALSE(rename.replaced);
    EXPECT_STREQ(rename.step, "rename");
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/inside"));
    // By the time the rename fails the new file has been made beside, so the failure has to clear
    // it away too.
    EXPECT_FALSE(testing::file_exists(platform::replacement_path(folder)));
}

#ifndef _WIN32
TEST(ReplaceFile, NeverWritesThroughALinkPlantedBeside) {
    for (const platform::SpareFile spare : {platform::SpareFile::none, platform::SpareFile::kept}) {
        // Both kinds matter, as a symbolic link is followed when opened by name, while a hard link
        // is the target itself under a second name, with nothing to follow.
        for (const bool hard : {false, true}) {
            TempDir dir;
            const std::string path = dir / "ZENTAL.HST";
            const std::string target = dir / "precious";
            testing::write_file(target, "keep me");
            const std::string beside = platform::replacement_path(path);
            // Without the link in place the checks below would pass and prove nothing, so a
            // failure to make it ends the test.
            ASSERT_EQ(hard ? ::link(target.c_str(), beside.c_str()) : ::symlink(target.c_str(), beside.c_str()), 0);
            ASSERT_TRUE(platform::replace_file(path, {bytes_of("new")}, spare).replaced);
            // Writing through either link would have turned this text into "new".
            EXPECT_EQ(testing::read_file(target), "keep me") << hard;
            EXPECT_EQ(testing::read_file(path), "new") << hard;
        }
    }
}

// A writer killed at any moment leaves the old file or the new one whole.
TEST(ReplaceFile, AWriterKilledMidwayLeavesTheOldOrTheNew) {
    // Shared by all attempts, so a later writer also meets whatever a killed one left, both at the
    // path and beside it.
    TempDir dir;
    const std::string path = dir / "ZENTAL.HST";
    // Two versions of 4 MB, each one byte throughout, written in pieces.
    const std::string piece_a(1 << 20, 'a');
    const std::string piece_b(1 << 20, 'b');
    testing::write_file(path, std::string(4 << 20, 'a'));
    // The wait before the kill grows by 1500 microseconds every second attempt, from 2000 for
    // attempts 0 and 1 to 24500 for 30 and 31. Integer division gives both kinds of writer the
    // same waits.
    for (int attempt = 0; attempt < 32; ++attempt) {
        // Half of the writers write over a spare kept beside.
        const platform::SpareFile spare = attempt % 2 == 0 ? platform::SpareFile::none : platform::SpareFile::kept;
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child never leaves this loop, so it cannot return into the test framework or
            // remove the folder the parent still uses; only the kill ends it.
            for (int i = 0;; ++i) {
                // The file starts as all 'a', so the first write is 'b', and each completed
                // replacement changes every byte.
                const std::string& piece = i % 2 == 0 ? piece_b : piece_a;
                platform::replace_file(path, {bytes_of(piece), bytes_of(piece), bytes_of(piece), bytes_of(piece)}, spare);
            }
        }
        ::usleep(static_cast<useconds_t>(2000 + attempt / 2 * 1500));
        ::kill(pid, SIGKILL);
        // Waiting makes sure the writer is gone before the file is read, and leaves no dead child
        // behind.
        int status = 0;
        ::waitpid(pid, &status, 0);
        const std::string now = testing::read_file(path);
        // Catches a file cut short or empty, and must come first because the next check reads the
        // first byte.
        ASSERT_EQ(now.size(), std::size_t{4} << 20) << attempt;
        // Looks for a byte unlike the first. Three pieces of 'b' followed by one of 'a' would be
        // found at 3145728.
        ASSERT_TRUE(now.find_first_not_of(now[0]) == std::string::npos) << attempt << ": a mix";
    }
}
#endif

TEST(ReplaceFile, RenamesADamagedFileAside) {
    TempDir dir;
    const std::string path = dir / "ZENTAL.HST";
    testing::write_file(path, "damaged");
    // An earlier damaged file already has the name, so the rename must replace it: only the latest
    // is kept.
    testing::write_file(path + ".bad", "damaged before");
    ASSERT_TRUE(platform::rename_over(path, path + ".bad"));
    EXPECT_FALSE(testing::file_exists(path));
    EXPECT_EQ(testing::read_file(path + ".bad"), "damaged");
    // The error is optional: the call above leaves it out. Starting from 0 shows that the failed
    // rename filled it in.
    int error = 0;
    EXPECT_FALSE(platform::rename_over(dir / "missing", dir / "elsewhere", &error));
    EXPECT_NE(error, 0);
}

}  // namespace
}  // namespace zental
