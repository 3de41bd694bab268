/*
 * Makes up a history file for a board from its present USERS file. The dates are those that daily
 * runs up to yesterday would have kept, and for each user the counters are walked back from today,
 * taking off a random amount of activity per day, so each snapshot holds what the user had by
 * then. Errors come back as text and an empty string means success. Each user's random numbers
 * depend on the seed and the record number, but the dates follow the local clock, so the same seed
 * gives another file on another day.
 */
#include "history_sim.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <random>
#include <vector>

#include "history/calendar.h"
#include "history/history_file.h"
#include "platform/process.h"
#include "platform/files.h"
#include "platform/replace_file.h"
#include "users/user_counters.h"

namespace zental::mkboard {

namespace {

using history::CivilDate;
using history::Counters;
using history::Snapshot;
using history::UserCounters;

// The same numbers on every machine: the engine is defined to the bit (the
// standard's distributions are not, so none is used).
struct Random {
    std::mt19937_64 engine;
    // Gives 0 to bound - 1. The bound must not be 0.
    std::uint64_t below(std::uint64_t bound) { return engine() % bound; }
};

// Appends one entry per full record. A short rest at the end is not added and still counts as
// success.
bool read_users(const std::filesystem::path& path, std::vector<UserCounters>& users) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<char> record(user_record_size);
    while (in.read(record.data(), user_record_size))
        users.push_back(user_counters(user_record_from(reinterpret_cast<const std::uint8_t*>(record.data()))));
    // The loop ends on a failed read, and end of file tells a normal end from a read error.
    return in.eof();
}

// The dates of the snapshots that daily runs from `first` to `last` keep.
std::vector<CivilDate> kept_dates(const CivilDate& first, const CivilDate& last) {
    // Replays the runs day by day, because what is kept on one day decides what the next day can
    // still choose from.
    std::vector<CivilDate> dates;
    for (std::int64_t day = history::days_from_civil(first); day <= history::days_from_civil(last); ++day) {
        const CivilDate today = history::civil_from_days(day);
        const history::SnapshotPlan plan = history::plan_snapshots(dates, today, history::FirstDayOfWeek::monday);
        std::vector<CivilDate> kept;
        // The plan holds indices into the old list, so the new one is built apart before it
        // replaces it.
        for (const std::size_t k : plan.keep) kept.push_back(dates[k]);
        kept.push_back(today);
        dates = kept;
    }
    return dates;
}

// One day of a user: most days nothing; a regular calls, downloads and now
// and then uploads.
Counters one_day(Random& random, std::uint64_t calls_in_100_days, bool uploads) {
    Counters day;
    // A day without a call has all counters at zero.
    if (random.below(100) >= calls_in_100_days) return day;
    day.times_on = static_cast<std::uint16_t>(1 + random.below(3));
    day.files_downloaded = static_cast<std::uint16_t>(random.below(4));
    // All files of a day share one size of 20 to 419 KB: 3 files of 100 KB make 307200 bytes.
    day.bytes_downloaded = static_cast<std::int64_t>(day.files_downloaded * (20 + random.below(400)) * 1024);
    // Users without uploads skip this draw. Adding or reordering draws changes every later number
    // for the user.
    if (uploads && random.below(6) == 0) {
        day.files_uploaded = 1;
        day.bytes_uploaded = static_cast<std::int64_t>((20 + random.below(800)) * 1024);
    }
    return day;
}

void take_away(Counters& from, const Counters& done) {
    // Stops at 0, since the invented activity can exceed the real totals: 3 calls less 5 leaves 0,
    // where an unsigned counter would wrap.
    const auto less = [](auto value, auto amount) { return static_cast<decltype(value)>(value > amount ? value - amount : 0); };
    from.times_on = less(from.times_on, done.times_on);
    from.files_uploaded = less(from.files_uploaded, done.files_uploaded);
    from.files_downloaded = less(from.files_downloaded, done.files_downloaded);
    from.bytes_uploaded = less(from.bytes_uploaded, done.bytes_uploaded);
    from.bytes_downloaded = less(from.bytes_downloaded, done.bytes_downloaded);
}

}  // namespace

// Leaves days untouched on error. Requiring the parse to reach the end refuses "12x", and overflow
// is reported as not a number.
std::string parse_history_days(std::string_view text, std::uint64_t& days) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty())
        return "--history: not a number: " + std::string(text);
    if (value < 1 || value > 3660) return "--history must be 1 to 3660 days";
    days = value;
    return {};
}

std::string write_sample_history(const std::filesystem::path& dir, std::uint64_t days, std::uint64_t seed, bool force) {
    const std::filesystem::path path = dir / history_file_name;
    if (!force && platform::entry_exists(path.string())) return path.string() + " already exists; --force writes over it";
    std::vector<UserCounters> now;
    if (!read_users(dir / "USERS", now)) return "cannot read " + (dir / "USERS").string();

    const platform::LocalTime clock = platform::local_time(platform::wall_clock_seconds());
    const CivilDate today{clock.year, clock.month, clock.day};
    const std::int64_t today_number = history::days_from_civil(today);
    const std::vector<CivilDate> dates =
        kept_dates(history::civil_from_days(today_number - static_cast<std::int64_t>(days)),
                   history::civil_from_days(today_number - 1));

    // The last users joined within the days, in record order, evenly.
    const std::size_t count = now.size();
    // One user in 2000 per day, at most a twentieth: 1000 users over 30 days give 15 joined, and
    // the cap holds from 100 days on.
    const std::size_t joined = std::min(count / 20, static_cast<std::size_t>(count * days / 2000));
    const auto records_on = [&](const CivilDate& date) {
        // With those 15 joined, day 10 of 30 has 985 + 15 * 10 / 30 = 990 records. Dividing by
        // days requires it to be at least 1.
        const std::int64_t since_first = history::days_from_civil(date) - (today_number - static_cast<std::int64_t>(days));
        const std::size_t joined_by = joined * static_cast<std::size_t>(since_first) / days;
        return count - joined + joined_by;
    };

    std::vector<Snapshot> snapshots;
    for (const CivilDate& date : dates) snapshots.push_back(Snapshot{{date, 0, 5, 0}, std::vector<UserCounters>(records_on(date))});
    for (std::size_t i = 0; i < count; ++i) {
        // A generator per user keeps one user's draws from shifting another's.
        Random random{std::mt19937_64{seed * 0x2545F4914F6CDD1Dull ^ (i + 1) * 0x9E3779B97F4A7C15ull}};
        // A third of the users are regulars, calling a few days in ten to
        // nearly every day.
        const std::uint64_t calls_in_100_days = random.below(3) == 0 ? 10 + random.below(90) : random.below(3);
        const bool uploads = now[i].counters.bytes_uploaded > 0;
        Counters then = now[i].counters;
        std::int64_t day = today_number;
        // From the newest snapshot back: what it held is now less what was done since.
        for (std::size_t k = snapshots.size(); k-- > 0;) {
            // The day carries on from one snapshot to the next, so each day is taken off once.
            // With today as 100 and snapshots at 99 and 95, days 100 and 99 go first, then 98 to
            // 95.
            for (const std::int64_t start = history::days_from_civil(snapshots[k].taken.date); day >= start; --day)
                take_away(then, one_day(random, calls_in_100_days, uploads));
            // Users who had not joined by that date have no record in the snapshot.
            if (i < snapshots[k].users.size()) snapshots[k].users[i] = UserCounters{now[i].name, then};
        }
    }

    const std::vector<std::uint8_t> bytes = history::encode_history(snapshots);
    const platform::FileReplace written = platform::replace_file(path.string(), {bytes});
    if (!written.replaced) return "cannot write " + path.string() + ": " + platform::error_text(written.error);
    return {};
}

}  // namespace zental::mkboard
