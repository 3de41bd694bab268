#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "custom/period_pass.h"
#include "custom/record_windows.h"
#include "history/periods.h"
#include "history_names.h"
#include "platform/files.h"
#include "platform/mapped_file.h"
#include "test_support.h"
#include "users/users_file.h"

namespace zental {
namespace {

using history::Counters;
using history::Snapshot;
using history::UserCounters;
using history::testing::name_of;
using testing::TempDir;
using testing::TestUser;

constexpr std::size_t record_size = 400;

// A board's history and its USERS file now: users who called since each
// snapshot (many ties), some reset, users who joined since, a pack after the
// newest snapshot (record 40 gone: those behind moved up) unless `packed` is
// false, a renamed user, a deleted one, and a last record cut short. With
// `bases`, each older snapshot keeps the base columns that requests() read.
struct Board {
    std::vector<TestUser> users;
    std::string users_bytes;
    std::vector<std::uint8_t> history_bytes;
};

std::vector<PeriodRequest> requests();

Board make_board(unsigned seed, bool packed = true, bool bases = false) {
    std::mt19937 random(seed);
    const int count = 3001;
    std::vector<UserCounters> newest;
    std::vector<TestUser> now;
    for (int i = 0; i < count; ++i) {
        TestUser user;
        user.name = "USER " + std::to_string(i);
        user.city = "CITY";
        user.times_on = static_cast<std::uint16_t>(random() % 40);
        user.uploads = static_cast<std::uint16_t>(random() % 9);
        user.downloads = static_cast<std::uint16_t>(random() % 9);
        user.bytes_downloaded = random() % 3 == 0 ? 0 : random() % 50000;
        user.bytes_uploaded = random() % 3 == 0 ? 0 : random() % 70000;
        now.push_back(user);
    }
    now[77].delete_flag = 'Y';
    // The newest snapshot: everyone a little behind, some reset since.
    const auto behind = [&](const TestUser& user, int most) {
        const auto less = [&](auto value) {
            return static_cast<decltype(value)>(random() % 5 == 0 ? value + random() % 10 : value - std::min<decltype(value)>(value, static_cast<decltype(value)>(random() % most)));
        };
        return UserCounters{name_of(user.name),
                            Counters{less(user.times_on), less(user.uploads), less(user.downloads),
                                     static_cast<std::int64_t>(less(user.bytes_uploaded)),
                                     static_cast<std::int64_t>(less(user.bytes_downloaded))}};
    };
    for (int i = 0; i < count - 50; ++i) newest.push_back(behind(now[static_cast<std::size_t>(i)], 3));
    newest[500].name = name_of("OLD NAME");  // renamed since
    std::vector<Snapshot> snapshots;
    for (int k = 0; k < 3; ++k) {
        Snapshot older{{{2026, 11, 1 + 10 * k}, 0, 5, 0}, {}};
        for (std::size_t i = 0; i < newest.size() - static_cast<std::size_t>(300 - 100 * k); ++i) {
            const UserCounters& user = newest[i];
            TestUser then{std::string(history::trimmed_name(user.name)), "", "", user.counters.times_on,
                          user.counters.files_uploaded, user.counters.files_downloaded,
                          static_cast<std::uint64_t>(user.counters.bytes_downloaded),
                          static_cast<std::uint64_t>(user.counters.bytes_uploaded)};
            older.users.push_back(behind(then, 20));
        }
        // The oldest was taken before a pack of its own: one record more in front.
        if (k == 0) older.users.insert(older.users.begin() + 5, UserCounters{name_of("GONE BEFORE"), {9, 9, 9, 9, 9}});
        snapshots.push_back(older);
    }
    snapshots.push_back(Snapshot{{{2026, 12, 24}, 0, 5, 0}, newest});
    if (packed) now.erase(now.begin() + 39);  // the pack after the newest
    Board board;
    board.users = now;
    board.users_bytes = testing::users_file(now) + std::string(150, 'z');
    std::vector<history::ColumnSet> kept;
    for (std::size_t k = 0; bases && k + 1 < snapshots.size(); ++k) kept.push_back(counted_columns(requests(), k));
    board.history_bytes = history::encode_history(snapshots, kept);
    return board;
}

history::Counters counters_of(const std::string& file, std::size_t record) {
    std::string bytes = file.substr((record - 1) * record_size, record_size);
    bytes.resize(record_size, '\0');
    const UserRecord fields = user_record_from(reinterpret_cast<const std::uint8_t*>(bytes.data()));
    return history::Counters{static_cast<std::uint16_t>(word_to_long(fields.times_on.data())),
                             static_cast<std::uint16_t>(word_to_long(fields.upload_count.data())),
                             static_cast<std::uint16_t>(word_to_long(fields.download_count.data())),
                             mbf_to_long(fields.bytes_uploaded.data()), mbf_to_long(fields.bytes_downloaded.data())};
}

history::UserName name_at(const std::string& file, std::size_t record) {
    history::UserName name{};
    const std::string bytes = file.substr((record - 1) * record_size, name.size());
    std::copy(bytes.begin(), bytes.end(), name.begin());
    return name;
}

std::vector<PeriodRequest> requests() {
    const auto rules = [](int min_times_on) {
        ReportLeaveOut leave_out;
        leave_out.deleted = true;
        leave_out.min_times_on = min_times_on;
        return leave_out;
    };
    return {
        {RankBy::times_on, RankOrder::top, 10, rules(0), 3},
        {RankBy::times_on, RankOrder::top, 999, rules(0), 0},
        {RankBy::bytes_downloaded, RankOrder::bottom, 25, rules(0), 1},
        {RankBy::zero_byte_uploaders, RankOrder::top, 40, rules(0), 2},
        {RankBy::files_uploaded, RankOrder::top, 3, rules(20), 0},
        // Those who uploaded in the period take no part, not even at the bottom.
        {RankBy::zero_byte_uploaders, RankOrder::bottom, 30, rules(0), 0},
        {RankBy::files_downloaded, RankOrder::top, 200, rules(0), 3},
        {RankBy::bytes_uploaded, RankOrder::top, 5, rules(0), std::nullopt},  // from today's own snapshot
    };
}

// The ranking by brute force: every record's value worked out alone.
std::vector<Ranked> expected_ranking(const Board& board, const history::HistoryView& history,
                                     const PeriodRequest& report) {
    struct Row {
        std::int64_t value;
        std::int32_t record;
    };
    std::vector<Row> rows;
    const history::NameIndex index = history::make_name_index(history);
    const std::size_t records = (board.users_bytes.size() + record_size - 1) / record_size;
    for (std::size_t record = 2; record <= records; ++record) {
        const Counters now = counters_of(board.users_bytes, record);
        // As the composite lookup finds it, the index made once.
        const std::optional<std::uint32_t> newest = history::newest_record_of(
            history, static_cast<std::uint32_t>(record), history::name_hash(name_at(board.users_bytes, record)),
            [&]() -> const history::NameIndex& { return index; });
        const Counters over =
            report.snapshot
                ? history::counters_since(now, newest ? history::counters_then(history, *report.snapshot, *newest)
                                                      : std::optional<Counters>{})
                : Counters{};
        const std::int64_t value = period_value(report.rank_by, over);
        if (value < 0 || (report.order == RankOrder::top && value == 0)) continue;
        std::string bytes = board.users_bytes.substr((record - 1) * record_size, record_size);
        bytes.resize(record_size, '\0');
        if (left_out(report.leave_out, reinterpret_cast<const std::uint8_t*>(bytes.data()), now.times_on)) continue;
        rows.push_back({value, static_cast<std::int32_t>(record)});
    }
    std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
        return report.order == RankOrder::top ? a.value > b.value : a.value < b.value;
    });
    std::vector<Ranked> ranked;
    for (std::size_t i = 0; i < rows.size() && i < static_cast<std::size_t>(report.size); ++i)
        ranked.push_back({rows[i].record, rows[i].value});
    return ranked;
}

// The history a pass's result makes, read back.
std::vector<std::uint8_t> file_of(const PeriodPassResult& result) { return history::encode_history(result.older, result.newest); }

// The board's USERS file on disk, open for the pass.
struct UsersOnDisk {
    TempDir dir;
    int fd = -1;
    explicit UsersOnDisk(const Board& board) {
        testing::write_file(dir / "USERS", board.users_bytes);
        fd = *platform::open_read_only(dir / "USERS");
    }
    ~UsersOnDisk() { platform::close_file(fd); }
    UsersOnDisk(const UsersOnDisk&) = delete;
    UsersOnDisk& operator=(const UsersOnDisk&) = delete;
};

// The first run of 12-25's pass, keeping `keep` of the history's snapshots.
PeriodPassInput first_run_of_a_day(const Board& board, const UsersOnDisk& users, const history::HistoryView& history,
                                   std::vector<std::size_t> keep) {
    PeriodPassInput input;
    input.users_fd = users.fd;
    input.users_length = static_cast<std::int64_t>(board.users_bytes.size());
    input.history = &history;
    input.take_snapshot = true;
    input.keep = std::move(keep);
    input.taken = {{2026, 12, 25}, 0, 5, 0};
    return input;
}

// The same pass on a later run of that day: no snapshot to take.
PeriodPassInput later_that_day(PeriodPassInput input) {
    input.take_snapshot = false;
    input.keep.clear();
    return input;
}

// The history after the day's first run over `board` with `reports`, which
// kept snapshots 0, 2 and 3 with base columns for them; and the same reports
// as a later run of that day has them, each counting from where its old
// snapshot now stands, one from a snapshot not kept from today's.
struct DaysFirstRun {
    std::vector<std::size_t> keep = {0, 2, 3};
    std::vector<std::uint8_t> bytes;
    std::vector<PeriodRequest> later_reports;
};

DaysFirstRun days_first_run(const Board& board, const UsersOnDisk& users, const history::HistoryView& history,
                            const std::vector<PeriodRequest>& reports) {
    DaysFirstRun run;
    PeriodPassInput input = first_run_of_a_day(board, users, history, run.keep);
    input.reports = reports;
    for (const std::size_t k : run.keep) input.keep_bases.push_back(counted_columns(input.reports, k));
    input.threads = 3;
    PeriodPass first = start_period_pass(input);
    run.bytes = file_of(finish_period_pass(first));
    run.later_reports = reports;
    for (PeriodRequest& report : run.later_reports) {
        const auto kept =
            report.snapshot ? std::find(run.keep.begin(), run.keep.end(), *report.snapshot) : run.keep.end();
        report.snapshot = kept != run.keep.end() ? static_cast<std::size_t>(kept - run.keep.begin()) : 3;
    }
    return run;
}

// The first run of the day with every report, keeping all four snapshots
// with the base columns the reports read of them.
PeriodPassInput keeping_every_snapshot(const Board& board, const UsersOnDisk& users,
                                       const history::HistoryView& history) {
    PeriodPassInput input = first_run_of_a_day(board, users, history, {0, 1, 2, 3});
    input.reports = requests();
    for (const std::size_t k : input.keep) input.keep_bases.push_back(counted_columns(input.reports, k));
    return input;
}

// What matching and encoding every record one by one gives for `input`.
PeriodPassResult one_by_one(PeriodPassInput input) {
    input.record_by_record = true;
    return run_period_pass(input);
}

// The same with every report and every section of the history checked.
PeriodPassInput checked_first_run(const Board& board, const UsersOnDisk& users, const history::HistoryView& history) {
    PeriodPassInput input = first_run_of_a_day(board, users, history, {0, 3});
    input.reports = requests();
    input.check = history::all_sections(history);
    return input;
}

TEST(PeriodPass, RanksWhatEachUserDidSinceTheirSnapshotAndThreadsAgree) {
    const Board board = make_board(3);
    const history::DecodeResult decoded = history::decode_history(board.history_bytes);
    ASSERT_TRUE(decoded.history) << decoded.reason;
    const history::HistoryView& history = *decoded.history;
    const UsersOnDisk users(board);
    PeriodPassInput input = first_run_of_a_day(board, users, history, {0, 2, 3});
    input.reports = requests();
    const PeriodPassResult alone = run_period_pass(input);
    ASSERT_EQ(alone.ranked.size(), input.reports.size());
    for (std::size_t r = 0; r < input.reports.size(); ++r) {
        const std::vector<Ranked> expected = expected_ranking(board, history, input.reports[r]);
        EXPECT_EQ(alone.ranked[r], expected) << "report " << r;
        if (r < 5) {
            EXPECT_FALSE(expected.empty()) << "report " << r << " ranks somebody";
        }
    }
    const std::vector<std::uint8_t> alone_file = file_of(alone);
    // A later run of the day ranks the same without taking the snapshot.
    PeriodPassInput later = later_that_day(input);
    for (const unsigned threads : {1u, 4u}) {
        later.threads = threads;
        PeriodPass pass = start_period_pass(later);
        const PeriodPassResult result = finish_period_pass(pass);
        for (std::size_t r = 0; r < input.reports.size(); ++r)
            EXPECT_EQ(result.ranked[r], alone.ranked[r]) << "no snapshot, " << threads << " threads, report " << r;
    }
    for (const unsigned threads : {2u, 3u, 7u}) {
        input.threads = threads;
        PeriodPass pass = start_period_pass(input);
        const PeriodPassResult together = finish_period_pass(pass);
        for (std::size_t r = 0; r < input.reports.size(); ++r)
            EXPECT_EQ(together.ranked[r], alone.ranked[r]) << threads << " threads, report " << r;
        EXPECT_EQ(file_of(together), alone_file) << threads << " threads";
    }
}

// Where the system maps no more of the file, the pass reads it, and ranks
// and snapshots the same as where it maps it whole.
TEST(PeriodPass, ReadsTheFileWhereNoViewIsLeft) {
    const Board board = make_board(8);
    const history::DecodeResult decoded = history::decode_history(board.history_bytes);
    ASSERT_TRUE(decoded.history) << decoded.reason;
    const UsersOnDisk users(board);
    PeriodPassInput input = first_run_of_a_day(board, users, *decoded.history, {0, 3});
    input.reports = requests();
    input.threads = 3;
    PeriodPass mapped_pass = start_period_pass(input);
    const PeriodPassResult mapped = finish_period_pass(mapped_pass);
    std::vector<platform::FileView> taken;
    while (auto view = platform::map_file_view(users.fd, 0, 4096)) taken.push_back(*view);
#ifndef _WIN32
    ASSERT_FALSE(taken.empty());  // the Windows build maps nothing anyway
#endif
    PeriodPass read_pass = start_period_pass(input);
    const PeriodPassResult read = finish_period_pass(read_pass);
    for (platform::FileView& view : taken) platform::unmap_file_view(view);
    EXPECT_EQ(read.ranked, mapped.ranked);
    EXPECT_EQ(file_of(read), file_of(mapped));
    for (std::size_t r = 0; r < input.reports.size(); ++r)
        EXPECT_EQ(read.ranked[r], expected_ranking(board, *decoded.history, input.reports[r])) << r;
}

// A pass lent a view of the file reads in it, and leaves it mapped for its
// owner, the scan.
TEST(PeriodPass, ReadsInAViewItIsLentAndLeavesItMapped) {
    const Board board = make_board(9);
    const history::DecodeResult decoded = history::decode_history(board.history_bytes);
    ASSERT_TRUE(decoded.history) << decoded.reason;
    const UsersOnDisk users(board);
    std::optional<platform::FileView> lent = platform::map_file_view(users.fd, 0, board.users_bytes.size());
#ifdef _WIN32
    ASSERT_FALSE(lent.has_value());  // the Windows build maps nothing
#else
    ASSERT_TRUE(lent.has_value());
    PeriodPassInput input = first_run_of_a_day(board, users, *decoded.history, {0, 3});
    input.reports = requests();
    input.users_view = lent;
    for (const unsigned threads : {1u, 3u}) {
        input.threads = threads;
        PeriodPass pass = start_period_pass(input);
        const PeriodPassResult result = finish_period_pass(pass);
        for (std::size_t r = 0; r < input.reports.size(); ++r)
            EXPECT_EQ(result.ranked[r], expected_ranking(board, *decoded.history, input.reports[r])) << threads << ", " << r;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(lent->data), lent->length), board.users_bytes) << threads;
    }
    EXPECT_EQ(run_period_pass(input).ranked.size(), input.reports.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(lent->data), lent->length), board.users_bytes);
    platform::unmap_file_view(*lent);
#endif
}

// The first run of a day keeps, of each snapshot it keeps, base columns of
// what the reports counting from it read; a later run reads them in place,
// never the entries, and ranks as the entries say.
TEST(PeriodPass, ALaterRunRanksFromTheBaseColumnsTheDaysFirstRunKept) {
    const Board board = make_board(13);
    const history::DecodeResult old = history::decode_history(board.history_bytes);
    ASSERT_TRUE(old.history) << old.reason;
    const UsersOnDisk users(board);
    const DaysFirstRun run = days_first_run(board, users, *old.history, requests());
    const std::vector<std::size_t>& keep = run.keep;
    const std::vector<std::uint8_t>& bytes = run.bytes;
    const std::vector<PeriodRequest>& later_reports = run.later_reports;
    const history::HistoryView day = *history::decode_history(bytes).history;
    ASSERT_EQ(day.snapshots.size(), 4u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(day.snapshots[k].bases, counted_columns(requests(), keep[k])) << k;
        EXPECT_TRUE(history::reads_bases(day.snapshots[k], counted_columns(later_reports, k))) << k;
    }
    EXPECT_NE(day.snapshots[0].bases, 0u);

    // Every older snapshot's entries damaged and sealed again: a pass that
    // walked them would rank wrongly or find them damaged.
    std::vector<std::uint8_t> walked_wrong = bytes;
    for (std::size_t k = 0; k < 3; ++k) {
        const history::SnapshotView& older = day.snapshots[k];
        const auto first = static_cast<std::size_t>(older.entries.data() - bytes.data());
        for (std::size_t i = 0; i < older.entries.size(); i += 3) walked_wrong[first + i] ^= 0x5A;
    }
    history::reseal_history(walked_wrong);
    const history::DecodeResult layout = history::decode_history_layout(walked_wrong);
    ASSERT_TRUE(layout.history) << layout.reason;
    ASSERT_FALSE(history::check_sections(*layout.history, history::all_sections(*layout.history)).empty());

    // Also after the board packed its USERS file since the day's first run:
    // records 4 to 10 gone, every user after them moved; and after users
    // joined and one was renamed, who all count from zero.
    Board packed = board;
    packed.users_bytes.erase(3 * record_size, 7 * record_size);
    Board joined = board;
    joined.users[600].name = "RENAMED TODAY";
    for (int i = 0; i < 6; ++i)
        joined.users.push_back(TestUser{"JOINED " + std::to_string(i), "", "", static_cast<std::uint16_t>(50 + i), 9,
                                        static_cast<std::uint16_t>(9 + i), static_cast<std::uint64_t>(1 + i),
                                        i < 3 ? std::uint64_t{1000000} + i : 0});
    // Past the records the newest had stand only users new since, whatever
    // their name.
    joined.users.back().name = "USER 7";
    joined.users_bytes = testing::users_file(joined.users);
    const Board* const boards[] = {&board, &packed, &joined};
    for (const Board* now : boards) {
        const UsersOnDisk later_users(*now);
        PeriodPassInput later;
        later.users_fd = later_users.fd;
        later.users_length = static_cast<std::int64_t>(now->users_bytes.size());
        later.history = &*layout.history;
        later.reports = later_reports;
        for (std::size_t k = 0; k < 3; ++k) history::add_column_sections(later.check, k, counted_columns(later_reports, k));
        const char* const which = now == &board ? "as then" : now == &packed ? "packed" : "joined";
        for (const unsigned threads : {1u, 4u}) {
            later.threads = threads;
            PeriodPass pass = start_period_pass(later);
            const PeriodPassResult result = finish_period_pass(pass);
            EXPECT_EQ(result.damaged, "") << which << ", " << threads;
            ASSERT_EQ(result.ranked.size(), later_reports.size());
            for (std::size_t r = 0; r < later_reports.size(); ++r)
                EXPECT_EQ(result.ranked[r], expected_ranking(*now, day, later_reports[r]))
                    << which << ", " << threads << " threads, report " << r;
        }
    }
}

// Columns of a test's own for the scan to copy the counters into; the file
// counts too `with_files`.
struct CopiedColumns {
    std::vector<std::uint16_t> times_on;
    std::vector<std::int64_t> downloaded;
    std::vector<std::int64_t> uploaded;
    std::vector<std::uint16_t> files_uploaded;
    std::vector<std::uint16_t> files_downloaded;
    std::atomic<std::uint32_t> through{0};
    explicit CopiedColumns(std::uint32_t records, bool with_files = false)
        : times_on(records), downloaded(records), uploaded(records), files_uploaded(with_files ? records : 0),
          files_downloaded(with_files ? records : 0) {}
    Counters at(std::size_t record) const {
        const std::size_t i = record - 1;
        return {times_on[i], files_uploaded.empty() ? std::uint16_t{0} : files_uploaded[i],
                files_downloaded.empty() ? std::uint16_t{0} : files_downloaded[i], uploaded[i], downloaded[i]};
    }
    CounterCopy copy() {
        const bool with_files = !files_uploaded.empty();
        return {static_cast<std::uint32_t>(times_on.size()),
                times_on.data(),
                downloaded.data(),
                uploaded.data(),
                &through,
                with_files ? files_uploaded.data() : nullptr,
                with_files ? files_downloaded.data() : nullptr};
    }
};

// The first record from 1 whose copy differs from what the file holds
// (0: none).
std::size_t first_copied_wrong(const Board& board, const CopiedColumns& columns) {
    for (std::size_t record = 1; record <= columns.times_on.size(); ++record) {
        Counters now = counters_of(board.users_bytes, record);
        if (columns.files_uploaded.empty()) now.files_uploaded = now.files_downloaded = 0;
        if (columns.at(record) != now) return record;
    }
    return 0;
}

// A scan of `file` for the four reports, copying into `copy` as it reads;
// with `extra`, offering each record to it too.
void scan_copying(UsersFile file, const CounterCopy& copy, const RecordOffer& extra = {}) {
    auto rankings = std::make_unique<Rankings>();
    clear_rankings(*rankings, 10);
    ScanHandOver hand_over = scan_users(file, *rankings, 10, {}, {}, extra, copy);
    release(hand_over);
    close_users(file);
}

// The scan's copy of every record of `board`, mapping the file or reading it
// through a buffer that records straddle, with reports of one's own beside
// the four or not (they take the records whole).
void expect_scan_copies(const Board& board, const UsersOnDisk& users, CopiedColumns& columns, const std::string& how) {
    RecordOffer extra;
    extra.offer = [](void*, std::int32_t, const std::uint8_t*, std::int32_t, std::int64_t, std::int64_t) {};
    extra.fields_end = user_fields_end;
    for (const bool with_extra : {false, true}) {
        for (const bool mapped : {false, true}) {
            const std::string which = how + (with_extra ? ", with reports of one's own" : "") + ", mapped " +
                                      (mapped ? "yes" : "no");
            columns.through = 0;
            UsersFile file = users_from_descriptor(*platform::open_read_only(users.dir / "USERS"), 1000);
            file.map_sequential = mapped;
            file.map_window = 65536;
            scan_copying(std::move(file), columns.copy(), with_extra ? extra : RecordOffer{});
            EXPECT_EQ(columns.through.load(), columns.times_on.size()) << which;
            EXPECT_EQ(first_copied_wrong(board, columns), 0u) << which;
        }
    }
}

// The scan copies each record's counters as it reads them, a last one cut
// short included, whether it maps the file or reads it through a buffer that
// records straddle; a later run's pass reads the counters of records the
// scan tells it copied there, and of the others in the records.
TEST(PeriodPass, ALaterRunReadsTheCountersTheScanCopied) {
    const Board board = make_board(21);
    const history::DecodeResult old = history::decode_history(board.history_bytes);
    ASSERT_TRUE(old.history) << old.reason;
    const UsersOnDisk users(board);
    // The reports whose counters the scan reads: not those by files.
    std::vector<PeriodRequest> reports;
    for (const PeriodRequest& report : requests())
        if (report.rank_by != RankBy::files_uploaded && report.rank_by != RankBy::files_downloaded)
            reports.push_back(report);
    const DaysFirstRun run = days_first_run(board, users, *old.history, reports);
    const history::HistoryView day = *history::decode_history(run.bytes).history;
    PeriodPassInput later;
    later.users_fd = users.fd;
    later.users_length = static_cast<std::int64_t>(board.users_bytes.size());
    later.history = &day;
    later.reports = run.later_reports;
    later.columns = 0;
    for (const PeriodRequest& report : later.reports) later.columns |= columns_of(report.rank_by);
    const std::uint32_t records = records_in(later.users_length);
    ASSERT_NE(board.users_bytes.size() % record_size, 0u) << "a last record cut short";
    std::vector<std::vector<Ranked>> expected;
    for (const PeriodRequest& report : later.reports) expected.push_back(expected_ranking(board, day, report));
    const auto copied = std::make_unique<CopiedColumns>(records);
    expect_scan_copies(board, users, *copied, "a later run");
    EXPECT_EQ(run_period_pass(later, copied->copy()).ranked, expected);

    // Told only records up to 1000 copied, it reads none past them there.
    CopiedColumns poisoned(records);
    poisoned.times_on = copied->times_on;
    poisoned.downloaded = copied->downloaded;
    poisoned.uploaded = copied->uploaded;
    for (std::size_t i = 1000; i < records; ++i) {
        poisoned.times_on[i] = 60000;
        poisoned.downloaded[i] = std::int64_t{1} << 40;
        poisoned.uploaded[i] = std::int64_t{1} << 41;
    }
    poisoned.through = 1000;
    EXPECT_EQ(run_period_pass(later, poisoned.copy()).ranked, expected);
    // Told all copied, it reads the copy and no record's counters.
    poisoned.through = records;
    EXPECT_NE(run_period_pass(later, poisoned.copy()).ranked, expected);

    // As a run has them: the pass on a thread, the scan copying beside it.
    later.threads = 1;
    PeriodPass pass = start_period_pass(later);
    const CounterCopy copy = counter_copy(pass);
    EXPECT_EQ(copy.records, records);
    scan_copying(users_from_descriptor(*platform::open_read_only(users.dir / "USERS")), copy);
    EXPECT_EQ(finish_period_pass(pass).ranked, expected);

    // Nothing to copy for a pass that reads the file counts, which the scan
    // does not, nor for one on more threads, which run ahead of the scan.
    PeriodPassInput with_files = later;
    with_files.reports.push_back({RankBy::files_uploaded, RankOrder::top, 3, {}, 3});
    with_files.columns = history::every_column;
    PeriodPassInput on_four = later;
    on_four.threads = 4;
    for (const PeriodPassInput* input : {&with_files, &on_four}) {
        PeriodPass other = start_period_pass(*input);
        EXPECT_EQ(counter_copy(other).records, 0u) << (input == &on_four ? "four threads" : "files");
        finish_period_pass(other);
    }
}

// On a day's first run the scan copies every counter, the file counts too;
// the pass takes the counters of the records the scan tells it copied from
// the copy, and works out every kept snapshot from those (a board may change
// a record between the two reads), and of the others from the records. As a
// run has them, the scan filling the new snapshot's columns beside the pass
// (or never, before the pass ends), the file is that of matching and
// encoding every record one by one.
TEST(PeriodPass, ADaysFirstRunTakesEveryCounterTheScanCopied) {
    for (const bool packed : {false, true}) {
        const std::string how = packed ? "packed" : "not packed";
        const Board board = make_board(31, packed, true);
        const history::DecodeResult old = history::decode_history(board.history_bytes);
        ASSERT_TRUE(old.history) << old.reason;
        const UsersOnDisk users(board);
        PeriodPassInput input = keeping_every_snapshot(board, users, *old.history);
        const PeriodPassResult expected = one_by_one(input);
        const std::vector<std::uint8_t> expected_file = file_of(expected);
        const history::HistoryView expected_view = *history::decode_history(expected_file).history;
        const std::uint32_t records = records_in(input.users_length);

        CopiedColumns copied(records, true);
        expect_scan_copies(board, users, copied, how);
        const PeriodPassResult from_copy = run_period_pass(input, copied.copy());
        EXPECT_EQ(from_copy.ranked, expected.ranked) << how;
        EXPECT_TRUE(file_of(from_copy) == expected_file) << how;

        // Every record changed after the pass read it, before the scan did,
        // and the scan told only up to record 1000.
        CopiedColumns changed(records, true);
        for (std::size_t i = 0; i < records; ++i) {
            changed.times_on[i] = static_cast<std::uint16_t>(copied.times_on[i] + 1);
            changed.files_uploaded[i] = static_cast<std::uint16_t>(copied.files_uploaded[i] + 2);
            changed.files_downloaded[i] = copied.files_downloaded[i];
            changed.uploaded[i] = copied.uploaded[i] + 7;
            changed.downloaded[i] = copied.downloaded[i];
        }
        changed.through = 1000;
        const std::vector<std::uint8_t> mixed_file = file_of(run_period_pass(input, changed.copy()));
        const history::DecodeResult mixed = history::decode_history(mixed_file);
        ASSERT_TRUE(mixed.history) << mixed.reason;
        // The copy's counters where the pass took a whole batch of records
        // from it, the users away from their records too, else the file's:
        // from the first record on, never past what the scan told.
        std::uint32_t from_copy_count = 0;
        for (std::uint32_t record = 1; record <= records; ++record) {
            const Counters newest = history::newest_counters(*mixed.history, record);
            const bool from_changed = record <= 1000 && newest == changed.at(record);
            ASSERT_TRUE(!from_changed || from_copy_count == record - 1) << how << ", record " << record;
            from_copy_count += from_changed ? 1 : 0;
            if (!from_changed) {
                ASSERT_EQ(newest, counters_of(board.users_bytes, record)) << how << ", record " << record;
            }
            for (std::size_t k = 0; k + 1 < expected_view.snapshots.size(); ++k)
                ASSERT_EQ(history::counters_then(*mixed.history, k, record),
                          history::counters_then(expected_view, k, record))
                    << how << ", snapshot " << k << ", record " << record;
        }
        EXPECT_GE(from_copy_count, 500u) << how;

        input.threads = 1;
        for (const bool scanned : {true, false}) {
            PeriodPass pass = start_period_pass(input);
            const CounterCopy copy = counter_copy(pass);
            EXPECT_EQ(copy.records, records) << how;
            EXPECT_NE(copy.files_uploaded, nullptr) << how;
            if (scanned) scan_copying(users_from_descriptor(*platform::open_read_only(users.dir / "USERS")), copy);
            const PeriodPassResult result = finish_period_pass(pass);
            EXPECT_EQ(result.ranked, expected.ranked) << how << ", scanned " << scanned;
            EXPECT_TRUE(file_of(result) == expected_file) << how << ", scanned " << scanned;
        }
    }
}

// On a day's first run the users still at their records (most of them,
// most days) have their entries carried over as they were read, and their
// base columns taken from the day before's: the file and the rankings are
// those of matching and encoding every record one by one. A renamed user
// sends the records around them through that way.
TEST(PeriodPass, CarriesOverTheEntriesOfUsersAtTheirRecordsAsMatchingEachGives) {
    for (const bool bases : {false, true}) {
        const Board board = make_board(11, false, bases);
        const history::DecodeResult decoded = history::decode_history(board.history_bytes);
        ASSERT_TRUE(decoded.history) << decoded.reason;
        const history::HistoryView& history = *decoded.history;
        const UsersOnDisk users(board);
        PeriodPassInput input = keeping_every_snapshot(board, users, history);
        const PeriodPassResult expected = one_by_one(input);
        const std::vector<std::uint8_t> expected_file = file_of(expected);
        for (std::size_t r = 0; r < input.reports.size(); ++r)
            ASSERT_EQ(expected.ranked[r], expected_ranking(board, history, input.reports[r])) << "report " << r;
        const auto same = [&](const PeriodPassResult& result, const std::string& how) {
            EXPECT_EQ(result.ranked, expected.ranked) << how;
            EXPECT_TRUE(file_of(result) == expected_file) << how;
        };
        same(run_period_pass(input), "bases " + std::to_string(bases) + ", alone");
        for (const unsigned threads : {2u, 5u}) {
            input.threads = threads;
            PeriodPass pass = start_period_pass(input);
            same(finish_period_pass(pass), "bases " + std::to_string(bases) + ", " + std::to_string(threads) + " threads");
        }
    }
}

TEST(PeriodPass, TheNewSnapshotKeepsTheOldOnesMatchedToTodaysRecords) {
    const Board board = make_board(5);
    const history::DecodeResult old = history::decode_history(board.history_bytes);
    ASSERT_TRUE(old.history) << old.reason;
    const UsersOnDisk users(board);
    PeriodPassInput input = first_run_of_a_day(board, users, *old.history, {0, 3});
    input.threads = 3;
    PeriodPass pass = start_period_pass(input);
    const PeriodPassResult result = finish_period_pass(pass);

    const std::vector<std::uint8_t> bytes = file_of(result);
    const history::DecodeResult now = history::decode_history(bytes);
    ASSERT_TRUE(now.history) << now.reason;
    const history::HistoryView& history = *now.history;
    ASSERT_EQ(history.snapshots.size(), 3u);
    EXPECT_EQ(history.snapshots[0].taken, old.history->snapshots[0].taken);
    EXPECT_EQ(history.snapshots[1].taken, old.history->snapshots[3].taken);
    EXPECT_EQ(history.snapshots[2].taken, input.taken);
    const std::size_t records = (board.users_bytes.size() + record_size - 1) / record_size;
    ASSERT_EQ(history::newest_of(history).count, records);
    const history::NameIndex old_index = history::make_name_index(*old.history);
    for (std::uint32_t record = 1; record <= records; ++record) {
        const history::UserName name = name_at(board.users_bytes, record);
        ASSERT_EQ(history::newest_name(history, record), history::name_hash(name)) << record;
        ASSERT_EQ(history::newest_counters(history, record), counters_of(board.users_bytes, record)) << record;
        // What each kept snapshot held for today's user, found as a run
        // finds it in the old file (by record and name, else by name).
        const std::optional<std::uint32_t> was = history::newest_record_of(
            *old.history, record, history::name_hash(name), [&]() -> const history::NameIndex& { return old_index; });
        for (const auto& [k, old_k] : {std::pair<std::size_t, std::size_t>{0, 0}, {1, 3}})
            ASSERT_EQ(history::counters_then(history, k, record),
                      was ? history::counters_then(*old.history, old_k, *was) : std::nullopt)
                << "snapshot " << k << ", record " << record;
    }
}

TEST(PeriodPass, ADamagedSectionItReadsMakesTheWholeResultVoid) {
    Board board = make_board(7);
    const std::size_t names =
        static_cast<std::size_t>(history::decode_history(board.history_bytes).history->snapshots.back().columns[0].data() -
                                 board.history_bytes.data());
    board.history_bytes[names + 5] ^= 0x01;  // in a name's hash
    const history::DecodeResult layout = history::decode_history_layout(board.history_bytes);
    ASSERT_TRUE(layout.history) << layout.reason;
    const UsersOnDisk users(board);
    PeriodPassInput input = checked_first_run(board, users, *layout.history);
    for (const unsigned threads : {1u, 4u}) {
        input.threads = threads;
        PeriodPass pass = start_period_pass(input);
        const PeriodPassResult result = threads == 1 ? run_period_pass(input) : finish_period_pass(pass);
        EXPECT_NE(result.damaged.find("names: checksum does not match"), std::string::npos) << result.damaged;
        EXPECT_TRUE(result.ranked.empty()) << threads;
        EXPECT_TRUE(result.older.empty()) << threads;
        EXPECT_EQ(result.newest.records, 0u) << threads;
        if (threads == 1) finish_period_pass(pass);
    }
}

// The pass checks the structure of the older snapshots it reads as it
// walks them (the checking thread sums only), split over threads or not:
// whatever a whole check of a section refuses, the pass refuses too.
TEST(PeriodPass, FindsWhatAWholeCheckFindsInTheSnapshotsItWalks) {
    const Board board = make_board(11);
    const UsersOnDisk users(board);
    const history::HistoryView good = *history::decode_history(board.history_bytes).history;
    std::mt19937 random(11);
    int damaged = 0;
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<std::uint8_t> bytes = board.history_bytes;
        // A byte of an older snapshot's entries or skips, sealed again so
        // that only the structure can tell.
        const history::SnapshotView& older = good.snapshots[random() % 3];
        const auto first = static_cast<std::size_t>(older.entries.data() - board.history_bytes.data());
        const std::size_t size = older.entries.size() + older.skips.size();
        bytes[first + random() % size] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        history::reseal_history(bytes);
        const history::DecodeResult layout = history::decode_history_layout(bytes);
        ASSERT_TRUE(layout.history) << layout.reason;
        const std::string whole = history::check_sections(*layout.history, history::all_sections(*layout.history));
        damaged += whole.empty() ? 0 : 1;
        // Half on a later run of the day: the pass then reads only the
        // snapshots its reports count from, and checks them all the same.
        PeriodPassInput input = checked_first_run(board, users, *layout.history);
        if (trial % 2 == 1) input = later_that_day(std::move(input));
        for (const unsigned threads : {1u, 4u}) {
            input.threads = threads;
            PeriodPass pass = start_period_pass(input);
            const PeriodPassResult result = finish_period_pass(pass);
            EXPECT_EQ(result.damaged.empty(), whole.empty())
                << "trial " << trial << ", " << threads << " threads: " << whole << " / " << result.damaged;
            if (!whole.empty()) {
                EXPECT_EQ(result.damaged.substr(0, 9), "snapshot ") << result.damaged;
            }
        }
    }
    EXPECT_GT(damaged, 100) << "most changes of the structure's bytes are damage";
}

}  // namespace
}  // namespace zental
