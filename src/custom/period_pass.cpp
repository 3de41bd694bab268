#include "custom/period_pass.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <span>
#include <utility>

#include "custom/record_windows.h"
#include "history/periods.h"
#include "platform/files.h"
#include "platform/in_parallel.h"
#include "platform/mapped_file.h"
#include "platform/memory.h"
#include "platform/threads.h"
#include "users/user_fields.h"
#include "users/users_file.h"

namespace zental {

namespace {

constexpr std::int64_t record_size = 400;
// How many records ahead a record's memory lines are asked for (the pass
// alone on one thread, 1,000,000 users: 110 ms at 8, 80 at 16; on eight
// threads the same 19 ms).
constexpr std::uint32_t prefetch_distance = 16;
// Below this many records a second thread costs more than it saves.
constexpr std::uint32_t records_per_thread = 65536;
// Each thread waits on the memory lines of its records most of the time:
// eight keep up with the scan on 1,000,000 users (four left the scan
// waiting 30 ms for them).
constexpr unsigned most_threads = 8;
// The first run of a day does several times the work a record, once a day:
// every processor but the scan's (on 15, the pass 54 ms on 8 threads, 41 on
// 14, medians of 5).
constexpr unsigned most_snapshot_threads = 16;

// The records are taken by the threads a stretch at a time, as each is
// free: no thread waits while another still has much to do, nor for one the
// system holds back (eight threads each with one eighth of 1,000,000 users
// ended from 12 to 19 ms; with six other processors busy, three reports
// over a period 47.1 ms, and 38.8 taken a stretch at a time, medians of 15).
constexpr unsigned parts_per_thread = 4;
// And at least this many, so that the thread that joins once its scan is
// done finds stretches small enough to end with the others.
constexpr unsigned fewest_parts = 32;

// Counters a day's first run read of records before the scan had copied
// them: the new snapshot's, put in once the scan is done.
struct StagedCounters {
    std::uint32_t first = 1;
    std::vector<history::Counters> counters;  // of records first, first + 1 ...
};

// What one stretch of records gives.
struct PeriodPart {
    std::uint32_t first = 1;  // records first .. last
    std::uint32_t last = 0;
    std::vector<history::OlderEntries> older;  // per kept snapshot
    // The older snapshots the part walks, and where each walk began and
    // stopped.
    std::vector<std::size_t> walked_snapshots;
    std::vector<history::EntryWalk> walks;
    std::vector<history::WalkedStretch> stretches;
    std::vector<bool> from_bases;  // per walked snapshot: read from its base columns, not walked
    std::vector<StagedCounters> staged;
};

// What one thread ranks, over all the stretches it takes (in rising order of
// records, so that ties keep file order within it; the threads' rankings
// are joined as one pass would keep them).
struct PassWorker {
    std::vector<std::unique_ptr<RankBuffer>> buffers;  // per report
    std::vector<std::int64_t> below;                   // per report: the key to beat
    std::exception_ptr error;
};

}  // namespace

struct PeriodPassState {
    PeriodPassInput input;
    std::uint32_t records = 0;
    PassView users_view;  // the whole file, for every thread
    PeriodPassResult result;
    std::vector<history::BaseColumns> kept_bases;  // per kept snapshot, filled by the threads
    std::vector<PeriodPart> parts;
    std::vector<PassWorker> workers;
    // The last worker is the thread that waits for the pass: once its scan
    // is done it takes stretches too, rather than only wait (two processors,
    // 1,000,000 users: the pass's one thread beside the scan had some 60 ms
    // left to do then).
    bool waiter_works = false;
    std::atomic<std::size_t> next_part{0};  // the next stretch a thread takes
    // Made by the first thread that meets a user away from their record.
    std::once_flag index_once;
    history::NameIndex index;
    bool to_check = false;  // input.check, in a history
    std::string damaged;    // what the check found wrong
    std::exception_ptr check_error;
    // The counters the scan copies as it reads them, for a later run's pass
    // on one thread beside it (records 0: none), and the memory it copies to.
    CounterCopy copy;
    std::shared_ptr<void> copy_memory;
    std::atomic<std::uint32_t> copied_through{0};
    // On a day's first run the scan copies the counters into the new
    // snapshot's columns themselves, and the pass writes only the names
    // there: the counters of a record are then those the scan read, and
    // every snapshot is worked out from those, whichever read them first
    // (a board may change a record between the two reads).
    bool scan_fills_newest = false;
    // The scan copies every counter (a day's first run taken in batches):
    // into the new snapshot's columns or, given a copy made already, there.
    bool copies_every_counter = false;
};

namespace {

// Asks for the memory lines a pass reads of the record at `record`, some
// records ahead, as the scan does: the name's last bytes lie on a line of
// their own for one record in four. `counters`: the counters are read in
// the record, not in the scan's copy; `bytes_wanted`: the byte totals too.
void prefetch_record(const std::uint8_t* record, bool counters, bool bytes_wanted) {
    __builtin_prefetch(record + user_fields::user_name.offset);
    __builtin_prefetch(record + field_end(user_fields::user_name) - 1);
    if (!counters) return;
    __builtin_prefetch(record + user_fields::times_on.offset);
    if (bytes_wanted) __builtin_prefetch(record + user_fields::bytes_downloaded.offset);
}

// What the scan copied of record `record`, as counters_of reads it: the copy
// holds the byte totals and the file counts exactly when the pass reads them.
history::Counters copied_counters(const CounterCopy& copy, std::uint32_t record) {
    history::Counters counters;
    counters.times_on = copy.times_on[record - 1];
    if (copy.bytes_downloaded != nullptr) counters.bytes_downloaded = copy.bytes_downloaded[record - 1];
    if (copy.bytes_uploaded != nullptr) counters.bytes_uploaded = copy.bytes_uploaded[record - 1];
    if (copy.files_uploaded != nullptr) {
        counters.files_uploaded = copy.files_uploaded[record - 1];
        counters.files_downloaded = copy.files_downloaded[record - 1];
    }
    return counters;
}

// Whether every report counts from the newest snapshot or from base columns
// an older one keeps for them, as on a later run of the day: the pass then
// reads each in place, walking no snapshot.
bool counts_in_place(const PeriodPassInput& input) {
    if (input.history == nullptr || input.take_snapshot) return false;
    const std::size_t newest = input.history->snapshots.size() - 1;
    for (const PeriodRequest& report : input.reports) {
        if (!report.snapshot) return false;
        if (*report.snapshot != newest &&
            !history::reads_bases(input.history->snapshots[*report.snapshot],
                                  counted_columns(input.reports, *report.snapshot)))
            return false;
    }
    return true;
}

// Whether a day's first run takes the records a batch at a time
// (offer_first_of_day): every report counts from a kept snapshot whose base
// columns it keeps hold what it ranks by, or from today's.
bool takes_day_in_batches(const PeriodPassInput& input, const std::vector<history::BaseColumns>& kept_bases) {
    if (!input.take_snapshot || input.history == nullptr || input.record_by_record) return false;
    for (const PeriodRequest& report : input.reports) {
        if (!report.snapshot) continue;
        const auto kept = std::find(input.keep.begin(), input.keep.end(), *report.snapshot);
        const history::ColumnSet counted = columns_of(report.rank_by) & history::counter_columns;
        if (kept == input.keep.end() ||
            (kept_bases[static_cast<std::size_t>(kept - input.keep.begin())].set & counted) != counted)
            return false;
    }
    return true;
}

// The counters of the columns wanted, the others 0 (times on always: the
// reports' rules ask for it): reports by times on alone then never touch the
// memory line of the byte totals.
[[gnu::always_inline]] inline history::Counters counters_of(const std::uint8_t* record, history::ColumnSet columns) {
    using namespace user_fields;
    using history::Column;
    const auto has = [columns](Column column) { return (columns & history::column_bit(column)) != 0; };
    history::Counters counters;
    counters.times_on = static_cast<std::uint16_t>(word_to_long(record + times_on.offset));
    if (has(Column::files_uploaded))
        counters.files_uploaded = static_cast<std::uint16_t>(word_to_long(record + upload_count.offset));
    if (has(Column::files_downloaded))
        counters.files_downloaded = static_cast<std::uint16_t>(word_to_long(record + download_count.offset));
    if (has(Column::bytes_uploaded)) counters.bytes_uploaded = mbf_to_long(record + bytes_uploaded.offset);
    if (has(Column::bytes_downloaded)) counters.bytes_downloaded = mbf_to_long(record + bytes_downloaded.offset);
    return counters;
}

// A report's value over the period from the counters now and those it
// counts from (null: the user is new since), worked out only for the
// counters its kind reads: a pass asks for it for every record and report.
std::int64_t value_since(RankBy rank_by, const history::Counters& now, const history::Counters* then) {
    if (then == nullptr) return period_value(rank_by, now);
    return period_value_of(rank_by, [&](auto counter) -> std::int64_t {
        return history::counter_since(now.*counter, then->*counter);
    });
}

// One record through every report and, on the first run of a day, into the
// new snapshot. Each older snapshot read is walked front to back beside the
// records (a user at their own record, nearly everyone, costs no search),
// or on a later run of the day read in place from the base columns the
// day's first run kept of it for these reports (1,000,000 users, three
// reports over a day, a week and a month, the pass on one thread: 55 ms
// against 77 walking two snapshots);
// what a snapshot held for the record is worked out once, for all the
// reports and the kept snapshot that count from it.
struct RecordPass {
    PeriodPassState& state;
    PassWorker& worker;
    PeriodPart& part;
    std::size_t newest_snapshot = 0;
    std::vector<std::size_t> walked;                  // per slot: the older snapshot
    std::vector<history::EntryWalk>& walks;           // per slot
    // Per slot: the snapshot whose base columns hold what the slot's reports
    // read (a later run of the day), read in place; null: walked.
    std::vector<const history::SnapshotView*> bases;
    std::vector<history::ColumnSet> wanted;  // per slot: the counters its reports read
    // Per slot, for the record at hand: what the snapshot held (null: the
    // user was not there yet), pointing at newest_now or at `found`; no
    // counters are copied for the many users a snapshot has no entry for.
    std::vector<const history::Counters*> then;
    std::vector<history::Counters> found;
    // Per slot, for users away from their own record (after a pack): the
    // newest's records of such users rise with the records now, so a walk
    // of their own serves them in turn (a search from the nearest skip for
    // each: 600 passes over a packed board of 3,000 users in a test 39 s,
    // with the walk 1.5 s); one out of turn is searched for.
    std::vector<history::EntryWalk> away;
    std::vector<std::uint32_t> away_last;  // the newest's record last asked; 0: none yet
    std::vector<std::ptrdiff_t> report_slot;  // per report: its slot, -1 the newest, -2 none (today's own)
    std::vector<std::ptrdiff_t> keep_slot;    // per kept snapshot
    std::vector<std::int64_t>& below;
    std::vector<std::int64_t> key_mask;  // per report: a value's key is value ^ this
    // A later run of the day whose every report counts from the newest or
    // from base columns: offer_later, which reads for each report only the
    // counter it ranks by.
    bool later = false;
    // A day's first run whose every report counts from a kept snapshot or
    // from today's: offer_first_of_day. Per report the kept snapshot (-1:
    // today's).
    bool first_of_day = false;
    std::vector<std::ptrdiff_t> report_keep;
    bool bytes_wanted = false;  // the byte totals' memory line is read
    using Columns = std::array<std::span<const std::uint8_t>, history::column_count>;
    std::vector<const Columns*> counted_from;    // per report: the newest's columns or a snapshot's base columns
    // offer_later's records at a time: what each has now, and the newest's
    // record of the user (0: new since).
    static constexpr std::uint32_t later_batch = 256;
    std::array<history::Counters, later_batch> now_batch;
    std::array<std::uint32_t, later_batch> newest_batch;

    RecordPass(PeriodPassState& pass_state, PassWorker& pass_worker, PeriodPart& pass_part)
        : state(pass_state), worker(pass_worker), part(pass_part), walks(pass_part.walks), below(pass_worker.below) {
        const PeriodPassInput& input = state.input;
        if (input.history != nullptr) newest_snapshot = input.history->snapshots.size() - 1;
        const auto slot_of = [this, &input](std::optional<std::size_t> snapshot) -> std::ptrdiff_t {
            if (!snapshot || input.history == nullptr) return -2;
            if (*snapshot == newest_snapshot) return -1;
            for (std::size_t s = 0; s < walked.size(); ++s)
                if (walked[s] == *snapshot) return static_cast<std::ptrdiff_t>(s);
            walked.push_back(*snapshot);
            return static_cast<std::ptrdiff_t>(walked.size() - 1);
        };
        for (const PeriodRequest& report : input.reports) {
            report_slot.push_back(slot_of(report.snapshot));
            key_mask.push_back(rank_key(report.order, 0));
        }
        for (const std::size_t k : input.keep) keep_slot.push_back(slot_of(k));
        then.resize(walked.size());
        found.resize(walked.size());
        away.resize(walked.size());
        away_last.assign(walked.size(), 0);
        part.walked_snapshots = walked;
        for (const std::size_t snapshot : walked) {
            const history::SnapshotView& older = input.history->snapshots[snapshot];
            wanted.push_back(counted_columns(input.reports, snapshot));
            // The first run of a day walks every kept snapshot to match it to
            // the new one.
            const bool in_place = !input.take_snapshot && history::reads_bases(older, wanted.back());
            bases.push_back(in_place ? &older : nullptr);
            part.from_bases.push_back(in_place);
            walks.push_back(in_place ? history::EntryWalk{} : history::start_walk(*input.history, snapshot, part.first));
        }
        part.stretches.resize(walked.size());
        for (std::size_t s = 0; s < walked.size(); ++s) history::begin_stretch(part.stretches[s], walks[s]);
        bytes_wanted = (input.columns & (history::column_bit(history::Column::bytes_uploaded) |
                                         history::column_bit(history::Column::bytes_downloaded))) != 0;
        later = counts_in_place(input);
        first_of_day = takes_day_in_batches(input, state.kept_bases);
        for (const PeriodRequest& report : input.reports) {
            const auto kept = report.snapshot ? std::find(input.keep.begin(), input.keep.end(), *report.snapshot)
                                              : input.keep.end();
            report_keep.push_back(kept != input.keep.end() ? kept - input.keep.begin() : -1);
        }
        for (std::size_t r = 0; r < input.reports.size() && later; ++r) {
            const std::ptrdiff_t slot = report_slot[r];
            counted_from.push_back(slot == -1 ? &history::newest_of(*input.history).columns
                                              : &bases[static_cast<std::size_t>(slot)]->columns);
        }
    }

    const history::NameIndex& index() {
        std::call_once(state.index_once, [this] { state.index = history::make_name_index(*state.input.history); });
        return state.index;
    }

    // What each slot's snapshot held for the user the newest has at
    // `newest` (none: not there yet), the record now at `record`; the walks
    // move past the record either way.
    void find_then(std::optional<std::uint32_t> newest, std::uint32_t record, history::Counters& newest_now) {
        const history::HistoryView& history = *state.input.history;
        const history::ColumnSet columns = state.input.columns;
        const bool at_own = newest && *newest == record;
        if (newest) newest_now = history::newest_counters(history, *newest, columns);
        const auto keep = [&](std::size_t s, const std::optional<history::Counters>& counters) {
            if (!counters) {
                then[s] = nullptr;
                return;
            }
            found[s] = *counters;
            then[s] = &found[s];
        };
        for (std::size_t s = 0; s < walks.size(); ++s) {
            if (bases[s] != nullptr) {
                if (newest) found[s] = history::base_counters(*bases[s], *newest, wanted[s]);
                then[s] = newest ? &found[s] : nullptr;
                continue;
            }
            history::EntryWalk& walk = walks[s];
            if (history::entry_at(walk, record)) {
                if (at_own) {
                    then[s] = history::take_entry_into(walk, newest_now, found[s]) ? &found[s] : nullptr;
                    continue;
                }
                history::pass_entry(walk);
            } else if (at_own) {
                then[s] = &newest_now;
                continue;
            }
            if (!newest) {
                then[s] = nullptr;
            } else if (*newest > away_last[s]) {
                if (away_last[s] == 0) away[s] = history::start_walk(history, walked[s], *newest);
                away_last[s] = *newest;
                if (history::entry_at(away[s], *newest))
                    then[s] = history::take_entry_into(away[s], newest_now, found[s]) ? &found[s] : nullptr;
                else
                    then[s] = &newest_now;
            } else {
                keep(s, history::counters_then(history, walked[s], *newest, columns));
            }
        }
    }

    // `given`: the record's counters as read already (else read here).
    void offer(std::uint32_t record, const std::uint8_t* bytes, const history::Counters* given = nullptr) {
        const PeriodPassInput& input = state.input;
        const std::uint8_t* name = bytes + user_fields::user_name.offset;
        const std::uint64_t hash = history::name_hash(name);
        const history::Counters now = given != nullptr ? *given : counters_of(bytes, input.columns);
        std::optional<std::uint32_t> newest;
        history::Counters newest_now;
        if (input.history != nullptr) {
            newest = history::newest_record_of(*input.history, record, hash, [this]() -> const history::NameIndex& {
                return index();
            });
            find_then(newest, record, newest_now);
        }
        const auto then_of = [&](std::ptrdiff_t slot) -> const history::Counters* {
            if (slot >= 0) return then[static_cast<std::size_t>(slot)];
            if (slot == -1 && newest) return &newest_now;
            return nullptr;
        };
        if (input.take_snapshot) {
            if (state.scan_fills_newest) state.result.newest.names[record - 1] = hash;
            else history::set_record(state.result.newest, record, hash, now);
            for (std::size_t k = 0; k < keep_slot.size(); ++k) {
                const history::Counters* held = then_of(keep_slot[k]);
                history::add_entry(part.older[k], record, held, now);
                if (state.kept_bases[k].set != 0) history::set_bases(state.kept_bases[k], record, held);
            }
        }
        if (!rankable(static_cast<std::int32_t>(record))) return;
        for (std::size_t r = 0; r < input.reports.size(); ++r) {
            const PeriodRequest& report = input.reports[r];
            const std::int64_t value = report_slot[r] != -2 ? value_since(report.rank_by, now, then_of(report_slot[r]))
                                                             : period_value(report.rank_by, history::Counters{});
            if (value < 0) continue;
            const std::int64_t key = value ^ key_mask[r];
            RankBuffer& buffer = *worker.buffers[r];
            if (key <= below[r] || !would_enter(buffer, key, static_cast<std::int32_t>(record))) continue;
            if (left_out(report.leave_out, bytes, now.times_on)) continue;
            push_entry(buffer, key, static_cast<std::int32_t>(record));
            below[r] = key_below(buffer);
        }
    }

    // The same as offer on a later run of the day (`later`) for `count`
    // records from `first` at `data`, with no walk and no copy of the
    // counters: each record matched to the newest first, then each report
    // ranks them all in a loop of its own, which reads only the counter it
    // ranks by (1,000,000 users, three reports over a day, a week and a
    // month, the pass on one thread: 25.5 ms against 62 through offer,
    // medians of 15 in turn). `ahead`: the records after these that `data`
    // holds, to be asked for.
    void offer_later(std::uint32_t first, const std::uint8_t* data, std::uint32_t count, std::uint32_t ahead) {
        const PeriodPassInput& input = state.input;
        // The scan beside it has read these records' counters already (the
        // memory lines of the names are then all the pass fetches).
        const CounterCopy& copy = state.copy;
        if (copy.records > 0 && first + count - 1 <= copy.through->load(std::memory_order_acquire))
            match_later<true>(first, data, count, ahead);
        else
            match_later<false>(first, data, count, ahead);
        for (std::size_t r = 0; r < input.reports.size(); ++r) rank_counted(r, *counted_from[r], first, data, count);
    }

    // Report `r` over the records matched in now_batch and newest_batch,
    // counting from what `from` holds at the newest's records.
    void rank_counted(std::size_t r, const Columns& from, std::uint32_t first, const std::uint8_t* data,
                      std::uint32_t count) {
        const PeriodPassInput& input = state.input;
        // What the user held then, 0 for one new since (who counts from
        // zero), as the column's values are read.
        const auto then16 = [&from](history::Column column, std::uint32_t newest) -> std::uint16_t {
            return newest != 0 ? history::count_at(from[static_cast<std::size_t>(column)], newest - 1) : 0;
        };
        const auto then64 = [&from](history::Column column, std::uint32_t newest) -> std::int64_t {
            return newest != 0 ? history::bytes_at(from[static_cast<std::size_t>(column)], newest - 1) : 0;
        };
        using history::Column;
        using history::counter_since;
        switch (input.reports[r].rank_by) {
            case RankBy::times_on:
                rank_later(r, first, data, count, [&](const history::Counters& now, std::uint32_t newest) {
                    return std::int64_t{counter_since(now.times_on, then16(Column::times_on, newest))};
                });
                break;
            case RankBy::files_uploaded:
                rank_later(r, first, data, count, [&](const history::Counters& now, std::uint32_t newest) {
                    return std::int64_t{counter_since(now.files_uploaded, then16(Column::files_uploaded, newest))};
                });
                break;
            case RankBy::files_downloaded:
                rank_later(r, first, data, count, [&](const history::Counters& now, std::uint32_t newest) {
                    return std::int64_t{
                        counter_since(now.files_downloaded, then16(Column::files_downloaded, newest))};
                });
                break;
            case RankBy::bytes_uploaded:
                rank_later(r, first, data, count, [&](const history::Counters& now, std::uint32_t newest) {
                    return counter_since(now.bytes_uploaded, then64(Column::bytes_uploaded, newest));
                });
                break;
            case RankBy::bytes_downloaded:
                rank_later(r, first, data, count, [&](const history::Counters& now, std::uint32_t newest) {
                    return counter_since(now.bytes_downloaded, then64(Column::bytes_downloaded, newest));
                });
                break;
            case RankBy::zero_byte_uploaders:
                rank_later(r, first, data, count, [&](const history::Counters& now, std::uint32_t newest) {
                    if (counter_since(now.bytes_uploaded, then64(Column::bytes_uploaded, newest)) != 0)
                        return std::int64_t{-1};
                    return counter_since(now.bytes_downloaded, then64(Column::bytes_downloaded, newest));
                });
                break;
            case RankBy::upload_ratio:
            case RankBy::last_on: break;  // refused with a period by the reports file
        }
    }

    // The same as offer on a day's first run (`first_of_day`) for `count`
    // records (at most later_batch) from `first` at `data`, where every user
    // up to the newest's last record is at their own record (as on nearly
    // every day): most users' counters are as in the newest, so each kept
    // snapshot's entries for them are the same again and are copied as they
    // are, and its base columns are the newest's columns but where it has an
    // entry. Only the users whose counters changed are worked out one by
    // one. A user away from their record (a pack, a rename): every record
    // of these through offer.
    void offer_first_of_day(std::uint32_t first, const std::uint8_t* data, std::uint32_t count, std::uint32_t ahead) {
        const PeriodPassInput& input = state.input;
        const history::HistoryView& history = *input.history;
        const history::ColumnSet columns = input.columns;
        const std::uint32_t newest_count = history::newest_of(history).count;
        // Records up to this one have a user the newest had there (the
        // record before the batch: none of them).
        const std::uint32_t own_last = std::max(first - 1, std::min(first + count - 1, newest_count));
        // The records whose counters differ from the newest's, and the
        // newest's counters there.
        std::array<std::uint32_t, later_batch> changed;
        std::array<history::Counters, later_batch> changed_from;
        std::uint32_t changed_count = 0;
        bool away_from_own = false;
        // The counters from the scan's copy where it has made it (the
        // memory lines of the names are then all the pass fetches of the
        // records), else from the records.
        history::NewestColumns& today = state.result.newest;
        const CounterCopy& copy = state.copy;
        const bool copied = state.copies_every_counter &&
                            first + count - 1 <= copy.through->load(std::memory_order_acquire);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* bytes = data + std::size_t{i} * record_size;
            if (i + prefetch_distance < count + ahead)
                prefetch_record(bytes + prefetch_distance * record_size, !copied, !copied);
            const std::uint32_t record = first + i;
            const std::uint64_t hash = history::name_hash(bytes + user_fields::user_name.offset);
            const history::Counters now = copied ? copied_counters(copy, record) : counters_of(bytes, columns);
            if (state.scan_fills_newest) today.names[record - 1] = hash;
            else history::set_record(today, record, hash, now);
            now_batch[i] = now;
            newest_batch[i] = record;
            if (record > newest_count) continue;
            away_from_own |= history::newest_name(history, record) != hash;
            const history::Counters was = history::newest_counters(history, record, columns);
            if (was == now) continue;
            changed[changed_count] = record;
            changed_from[changed_count++] = was;
        }
        if (state.scan_fills_newest && !copied)
            part.staged.push_back({first, {now_batch.begin(), now_batch.begin() + count}});
        if (away_from_own) {
            for (std::uint32_t i = 0; i < count; ++i) offer(first + i, data + std::size_t{i} * record_size, &now_batch[i]);
            return;
        }
        for (std::size_t k = 0; k < keep_slot.size(); ++k) {
            history::OlderEntries& entries = part.older[k];
            history::BaseColumns& kept_bases = state.kept_bases[k];
            const std::ptrdiff_t slot = keep_slot[k];
            // What the snapshot held for the users up to own_last: the base
            // columns the day before kept of it, where it kept these; else the
            // newest's counters, but where it has an entry.
            const history::SnapshotView* older =
                slot >= 0 ? &history.snapshots[walked[static_cast<std::size_t>(slot)]] : nullptr;
            const history::SnapshotView& held_in =
                older != nullptr && history::reads_bases(*older, kept_bases.set) ? *older : history::newest_of(history);
            copy_bases(kept_bases, held_in, first, own_last, first + count - 1);
            if (slot < 0) {
                // The newest itself: what it held is the newest's counters.
                for (std::uint32_t c = 0; c < changed_count; ++c)
                    history::add_entry(entries, changed[c], &changed_from[c], now_batch[changed[c] - first]);
            } else {
                carry_entries(static_cast<std::size_t>(slot), entries,
                              held_in.kind == history::SnapshotKind::full ? &kept_bases : nullptr, own_last,
                              std::span(changed.data(), changed_count), changed_from.data(), first);
            }
            // Users new since were not there yet.
            for (std::uint32_t record = own_last + 1; record < first + count; ++record)
                history::add_entry(entries, record, nullptr, now_batch[record - first]);
        }
        for (std::size_t r = 0; r < input.reports.size(); ++r) {
            const std::ptrdiff_t k = report_keep[r];
            if (k >= 0) {
                const history::BaseColumns& kept_bases = state.kept_bases[static_cast<std::size_t>(k)];
                Columns from;
                for (std::size_t c = 1; c < history::column_count; ++c)
                    if (history::has_column(kept_bases.set, c))
                        from[c] = {kept_bases.at[c], kept_bases.records * history::column_sizes[c]};
                rank_counted(r, from, first, data, count);
                continue;
            }
            // Counted from today's snapshot: nobody did anything since.
            const std::int64_t value = period_value(input.reports[r].rank_by, history::Counters{});
            rank_later(r, first, data, count, [value](const history::Counters&, std::uint32_t) { return value; });
        }
    }

    // The base columns of records `first` .. `last`: the values `from`'s
    // columns hold up to `own_last`, 0 after it (users new since).
    static void copy_bases(history::BaseColumns& bases, const history::SnapshotView& from, std::uint32_t first,
                           std::uint32_t own_last, std::uint32_t last) {
        for (std::size_t c = 1; c < history::column_count; ++c) {
            if (!history::has_column(bases.set, c)) continue;
            const std::size_t size = history::column_sizes[c];
            std::uint8_t* to = bases.at[c] + std::size_t{first - 1} * size;
            const std::size_t own = own_last - (first - 1);
            std::memcpy(to, from.columns[c].data() + std::size_t{first - 1} * size, own * size);
            std::memset(to + own * size, 0, (last - first + 1 - own) * size);
        }
    }

    // The entries of walked slot `slot`'s snapshot for records up to
    // `own_last` of the batch from `first`, into `entries`: an entry of a
    // user whose counters are the newest's is copied as it was read; for one
    // in `changed` (the newest's counters there in `changed_from`) what the
    // snapshot held is worked out. `bases` (or null): put right where an
    // entry holds other counters than the newest's.
    void carry_entries(std::size_t slot, history::OlderEntries& entries, history::BaseColumns* bases,
                       std::uint32_t own_last, std::span<const std::uint32_t> changed,
                       const history::Counters* changed_from, std::uint32_t first) {
        const history::HistoryView& history = *state.input.history;
        history::EntryWalk& walk = walks[slot];
        const bool with_bases = bases != nullptr && bases->set != 0;
        std::size_t c = 0;
        history::Counters held;
        // The entries read since the last change, to be carried as they are:
        // from the one of record run_first, its flags at run_flags and the
        // walk's skips after its own from run_skip, to the one of run_last.
        const std::uint8_t* run_flags = nullptr;
        std::uint32_t run_first = 0;
        std::uint32_t run_last = 0;
        std::uint32_t run_count = 0;
        std::size_t run_skip = 0;
        const auto carry_run = [&] {
            if (run_count == 0) return;
            const std::uint8_t* const end = walk.start + walk.entry_offset;
            const std::size_t skips = walk.skip_count * history::skip_size;
            history::add_walked_run(entries, run_first, run_last, run_count,
                                    {run_flags, static_cast<std::size_t>(end - run_flags)},
                                    static_cast<std::size_t>(run_flags - walk.start),
                                    {walk.skips + std::min(run_skip * history::skip_size, skips),
                                     walk.skips + skips});
            run_count = 0;
        };
        for (;;) {
            const std::uint32_t entry = walk.next <= own_last ? walk.next : UINT32_MAX;
            const std::uint32_t change = c < changed.size() ? changed[c] : UINT32_MAX;
            if (entry == UINT32_MAX && change == UINT32_MAX) break;
            if (entry < change) {
                if (run_count == 0) {
                    run_flags = walk.flags;
                    run_first = entry;
                    run_skip = walk.skip;
                }
                if (with_bases) {
                    history::take_entry_into_bases(walk, history::newest_of(history), *bases);
                    run_last = entry;
                    ++run_count;
                } else {
                    // Every entry before the change, up to own_last.
                    const auto limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(change, own_last + 1ull));
                    run_count += history::pass_entries_before(walk, limit, run_last);
                }
                // A damaged entry voids the whole pass: nothing more copied.
                if (walk.wrong != nullptr) return;
                continue;
            }
            carry_run();
            const history::Counters& newest_now = changed_from[c];
            const history::Counters& now = now_batch[change - first];
            if (entry == change) {
                const bool there = history::take_entry_into(walk, newest_now, held);
                if (walk.wrong != nullptr) return;
                history::add_entry(entries, change, there ? &held : nullptr, now);
                if (with_bases) history::set_bases(*bases, change, there ? &held : nullptr);
            } else {
                history::add_entry(entries, change, &newest_now, now);
            }
            ++c;
        }
        carry_run();
    }

    // offer_later's first half: each record matched to the newest, and its
    // counters now, from the scan's copy (`copied`: a loop of its own, else
    // the record's memory line is read anyway, to choose between the two
    // without a branch) or from the record.
    template <bool copied>
    void match_later(std::uint32_t first, const std::uint8_t* data, std::uint32_t count, std::uint32_t ahead) {
        const PeriodPassInput& input = state.input;
        const history::HistoryView& history = *input.history;
        const bool bytes_line = bytes_wanted;  // not read again after each store to the batch
        const CounterCopy copy = state.copy;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* bytes = data + std::size_t{i} * record_size;
            if (i + prefetch_distance < count + ahead)
                prefetch_record(bytes + prefetch_distance * record_size, !copied, bytes_line);
            const std::uint64_t hash = history::name_hash(bytes + user_fields::user_name.offset);
            if constexpr (copied) now_batch[i] = copied_counters(copy, first + i);
            else now_batch[i] = counters_of(bytes, input.columns);
            newest_batch[i] =
                history::newest_record_of(history, first + i, hash, [this]() -> const history::NameIndex& {
                    return index();
                }).value_or(0);
        }
    }

    // One report over the records offer_later matched: `value(now, newest)`
    // its value over the period (-1: no part in it). Each value is worked
    // out, with no bound from the counter now to skip it by: a branch on
    // that went either way at random, and reading the column costs less.
    template <typename Value>
    void rank_later(std::size_t r, std::uint32_t first, const std::uint8_t* data, std::uint32_t count, Value&& value) {
        const PeriodRequest& report = state.input.reports[r];
        const std::int64_t mask = key_mask[r];
        RankBuffer& buffer = *worker.buffers[r];
        std::int64_t below_now = below[r];
        for (std::uint32_t i = 0; i < count; ++i) {
            const history::Counters& now = now_batch[i];
            const std::int64_t over_period = value(now, newest_batch[i]);
            if (over_period < 0) continue;
            const std::int64_t key = over_period ^ mask;
            const auto record = static_cast<std::int32_t>(first + i);
            if (key <= below_now || !would_enter(buffer, key, record)) continue;
            const std::uint8_t* bytes = data + std::size_t{i} * record_size;
            if (left_out(report.leave_out, bytes, now.times_on)) continue;
            push_entry(buffer, key, record);
            below_now = key_below(buffer);
        }
        below[r] = below_now;
    }

    // Where the walks stopped, for check_walked. The last part reads on to
    // the end of each snapshot, past records the USERS file no longer has
    // (a pack), so that all of it is checked.
    void finish() {
        for (std::size_t s = 0; s < walks.size(); ++s) {
            history::WalkedStretch& stretch = part.stretches[s];
            history::EntryWalk& walk = walks[s];
            if (part.last >= state.records)
                while (walk.next != UINT32_MAX) history::pass_entry(walk);
            history::end_stretch(stretch, walk);
            if (stretch.wrong == nullptr) stretch.wrong = away[s].wrong;
        }
    }
};

// The records of `part`, a window at a time: mapped where the system maps
// the file, else read.
void run_part(PeriodPassState& state, PassWorker& worker, PeriodPart& part) {
    const PeriodPassInput& input = state.input;
    RecordPass pass(state, worker, part);
    // About as many entries as the snapshot had, and room for today's, of
    // about the bytes an entry takes.
    constexpr std::size_t entry_bytes = 8;
    for (std::size_t k = 0; k < input.keep.size(); ++k) {
        const std::size_t had = input.history->snapshots[input.keep[k]].count;
        const std::size_t records = part.last - part.first + 1;
        history::EntryBytes& bytes = part.older[k].bytes;
        bytes.reserve((had * records / std::max<std::size_t>(state.records, 1) + records / 8) * entry_bytes);
        // Large pages, as the new columns' (with the join's below, the first
        // run of a day on 14 threads, 1,000,000 users: the pass 43 to 37 ms,
        // medians of 5).
        platform::prefer_large_pages(bytes.data(), bytes.capacity());
    }
    if (pass.later || pass.first_of_day) {
        for_record_windows(input.users_fd, input.users_length, part.first, part.last, state.users_view.view,
                           [&](const std::uint8_t* data, std::uint32_t first, std::uint32_t count) {
                               for (std::uint32_t at = 0; at < count; at += RecordPass::later_batch) {
                                   const std::uint32_t n = std::min(RecordPass::later_batch, count - at);
                                   const std::uint8_t* batch = data + std::size_t{at} * record_size;
                                   if (pass.later) pass.offer_later(first + at, batch, n, count - at - n);
                                   else pass.offer_first_of_day(first + at, batch, n, count - at - n);
                               }
                           });
        pass.finish();
        return;
    }
    for_record_windows(input.users_fd, input.users_length, part.first, part.last, state.users_view.view,
                       [&](const std::uint8_t* data, std::uint32_t first, std::uint32_t count) {
                           for (std::uint32_t i = 0; i < count; ++i) {
                               const std::uint8_t* bytes = data + std::size_t{i} * record_size;
                               if (i + prefetch_distance < count)
                                   prefetch_record(bytes + prefetch_distance * record_size, true,
                                                   pass.bytes_wanted);
                               pass.offer(first + i, bytes);
                           }
                       });
    pass.finish();
}

// Takes stretches until none are left.
void run_worker(PeriodPassState& state, PassWorker& worker) {
    try {
        // Made here, off the scan's thread.
        const RankingTable empty{};
        for (const PeriodRequest& report : state.input.reports) {
            worker.buffers.push_back(std::make_unique_for_overwrite<RankBuffer>());
            start_rank_buffer(*worker.buffers.back(), empty, report.size);
        }
        for (std::size_t p = state.next_part++; p < state.parts.size(); p = state.next_part++)
            run_part(state, worker, state.parts[p]);
    } catch (...) {
        worker.error = std::current_exception();
    }
}

unsigned thread_count(const PeriodPassInput& input, std::uint32_t records) {
    if (input.threads > 0) return input.threads;
    const unsigned cores = platform::usable_processors();
    // The scan keeps a core of its own.
    const unsigned beside =
        std::clamp(cores > 1 ? cores - 1 : 1u, 1u, input.take_snapshot ? most_snapshot_threads : most_threads);
    return std::clamp(records / records_per_thread, 1u, beside);
}

// A block of memory the system can back with large pages, given back once
// its last holder lets it go.
std::shared_ptr<void> shared_memory_block(std::size_t size) {
    platform::MemoryBlock block = platform::take_memory_block(size);
    return {block.data, [block](void*) mutable { platform::give_back_memory_block(block); }};
}

std::shared_ptr<PeriodPassState> prepare(PeriodPassInput input, unsigned threads, bool waiter_works) {
    auto state = std::make_shared<PeriodPassState>();
    state->input = std::move(input);
    const PeriodPassInput& in = state->input;
    state->to_check = in.history != nullptr && !in.check.empty();
    state->records = records_in(in.users_length);
    state->users_view = view_for_pass(in.users_fd, in.users_length, in.users_view);
    if (in.take_snapshot) {
        state->result.newest.taken = in.taken;
        // In memory the system can back with large pages: 30 MB for
        // 1,000,000 users, first touched by the threads as they fill it.
        std::shared_ptr<void> memory = shared_memory_block(history::columns_block_size(state->records));
        auto* const block = static_cast<std::byte*>(memory.get());
        history::place_columns(state->result.newest, state->records, block, std::move(memory));
        for (std::size_t k = 0; k < in.keep.size(); ++k) {
            const history::ColumnSet set = k < in.keep_bases.size() ? in.keep_bases[k] : 0;
            state->kept_bases.push_back(history::make_base_columns(set, set != 0 ? state->records : 0));
        }
    }
    const unsigned workers = std::max(1u, std::min(threads, std::max(1u, state->records))) + (waiter_works ? 1 : 0);
    state->waiter_works = waiter_works;
    state->workers.resize(workers);
    for (PassWorker& worker : state->workers) worker.below.assign(in.reports.size(), 0);
    const unsigned parts =
        workers == 1 ? 1u : std::min(std::max(workers * parts_per_thread, fewest_parts), std::max(1u, state->records));
    for (unsigned p = 0; p < parts; ++p) {
        PeriodPart part;
        part.first = static_cast<std::uint32_t>(std::uint64_t{state->records} * p / parts) + 1;
        part.last = static_cast<std::uint32_t>(std::uint64_t{state->records} * (p + 1) / parts);
        part.older.resize(in.keep.size());
        state->parts.push_back(std::move(part));
    }
    return state;
}

// On one thread beside the pass's: the checksums of what the pass reads, a
// few milliseconds of work, which more threads would take from the scan.
// The rest of an older snapshot's structure the walks check as they read.
void check_sections(PeriodPassState& state) {
    if (!state.to_check) return;
    for (const history::Section& section : state.input.check) {
        state.damaged = history::check_section_sums(*state.input.history, section);
        if (!state.damaged.empty()) return;
    }
}

// What the parts' walks found wrong with the snapshots they read, together.
std::string check_walks(const PeriodPassState& state) {
    if (state.input.history == nullptr || state.parts.empty()) return {};
    const std::vector<std::size_t>& walked = state.parts.front().walked_snapshots;
    for (std::size_t s = 0; s < walked.size(); ++s) {
        if (state.parts.front().from_bases[s]) continue;
        std::vector<history::WalkedStretch> stretches;
        for (const PeriodPart& part : state.parts) stretches.push_back(part.stretches[s]);
        if (std::string wrong = history::check_walked(*state.input.history, walked[s], stretches); !wrong.empty())
            return wrong;
    }
    return {};
}

PeriodPassResult join_parts(PeriodPassState& state) {
    for (const PassWorker& worker : state.workers)
        if (worker.error) std::rethrow_exception(worker.error);
    if (state.check_error) std::rethrow_exception(state.check_error);
    const PeriodPassInput& input = state.input;
    if (state.damaged.empty()) state.damaged = check_walks(state);
    if (!state.damaged.empty()) {
        PeriodPassResult result;
        result.damaged = state.damaged;
        return result;
    }
    // The scan is done: the counters read before it had copied them go in
    // over its own.
    for (const PeriodPart& part : state.parts)
        for (const StagedCounters& staged : part.staged)
            for (std::size_t i = 0; i < staged.counters.size(); ++i)
                history::set_counters(state.result.newest, staged.first + static_cast<std::uint32_t>(i),
                                      staged.counters[i]);
    PeriodPassResult result = std::move(state.result);
    for (std::size_t r = 0; r < input.reports.size(); ++r) {
        const PeriodRequest& report = input.reports[r];
        std::vector<RankBuffer*> buffers;
        // A thread the system did not give ranked nothing.
        for (PassWorker& worker : state.workers)
            if (!worker.buffers.empty()) buffers.push_back(worker.buffers[r].get());
        result.ranked.push_back(join_rankings(buffers, report.order, report.size));
    }
    // The kept snapshots' parts joined where they lie: written as they are.
    for (std::size_t k = 0; k < input.keep.size(); ++k) {
        std::vector<history::OlderEntries> parts;
        for (PeriodPart& part : state.parts) parts.push_back(std::move(part.older[k]));
        result.older.push_back(history::join_entries(std::move(parts)));
        result.older.back().taken = input.history->snapshots[input.keep[k]].taken;
        result.older.back().bases = std::move(state.kept_bases[k]);
    }
    return result;
}

}  // namespace

history::ColumnSet columns_of(RankBy rank_by) {
    using history::Column;
    using history::column_bit;
    const history::ColumnSet names = column_bit(Column::names);
    switch (rank_by) {
        case RankBy::bytes_uploaded: return names | column_bit(Column::bytes_uploaded);
        case RankBy::bytes_downloaded: return names | column_bit(Column::bytes_downloaded);
        case RankBy::zero_byte_uploaders:
            return names | column_bit(Column::bytes_uploaded) | column_bit(Column::bytes_downloaded);
        case RankBy::times_on: return names | column_bit(Column::times_on);
        case RankBy::files_uploaded: return names | column_bit(Column::files_uploaded);
        case RankBy::files_downloaded: return names | column_bit(Column::files_downloaded);
        case RankBy::upload_ratio:
        case RankBy::last_on: break;  // refused with a period by the reports file
    }
    return names;
}

history::ColumnSet counted_columns(const std::vector<PeriodRequest>& reports, std::size_t snapshot) {
    history::ColumnSet columns = 0;
    for (const PeriodRequest& report : reports)
        if (report.snapshot == snapshot) columns |= columns_of(report.rank_by);
    return columns & history::counter_columns;
}

namespace {

void check_sections_caught(PeriodPassState& state) {
    try {
        check_sections(state);
    } catch (...) {
        state.check_error = std::current_exception();
    }
}

// On the first thread of the pass: it starts the others, so that the run's
// own thread goes on to the scan at once (starting nine threads there took
// it 1 to 3 ms, each new one faulting in memory while the next was made),
// and waits for them. The checking thread first: the pass reads what is
// being checked, and a damaged file reads as no worse than wrong numbers,
// which the check then throws away. Where the system gives no more threads,
// those there are take every stretch.
void lead_pass(PeriodPassState& state) {
    const std::size_t beside = state.workers.size() - (state.waiter_works ? 1 : 0);
    const std::size_t checking = state.to_check ? 1 : 0;
    const std::size_t count = checking + beside;
    platform::in_parallel(
        count,
        [&state, checking](std::size_t i) {
            if (i < checking) check_sections_caught(state);
            else run_worker(state, state.workers[i - checking]);
        },
        count);
}

// Memory for the scan to copy the counters the pass reads into, where the
// pass runs on one thread beside the scan on a later run of the day: it
// otherwise fetches again the memory lines of times on the scan has fetched
// (two processors, 1,000,000 users, three reports over a day, a week and a
// month: whole runs 38.1 ms without the copy, 32.1 with it, medians of 21 in
// turn; on one processor 52.2 against 36.8). On a later run, not where the
// pass reads the file counts, which the scan then does not read; never on
// more threads: most of them run far ahead of the scan.
void make_counter_copy(PeriodPassState& state, unsigned threads) {
    const PeriodPassInput& input = state.input;
    using history::Column;
    using history::column_bit;
    if (threads != 1 || state.records == 0) return;
    CounterCopy& copy = state.copy;
    if (takes_day_in_batches(input, state.kept_bases)) {
        // A day's first run: every counter, the file counts too, into the
        // new snapshot's columns, which it fills anyway, so that no more
        // memory is faulted in (two processors, 1,000,000 users, three
        // reports over a day, a week and a month: whole runs 13 to 15 %
        // shorter, their processor time 15 to 22 %, medians of 9 and 11 in
        // turn).
        history::NewestColumns& today = state.result.newest;
        copy.times_on = today.times_on;
        copy.files_uploaded = today.files_uploaded;
        copy.files_downloaded = today.files_downloaded;
        copy.bytes_uploaded = reinterpret_cast<std::int64_t*>(today.bytes_uploaded);
        copy.bytes_downloaded = reinterpret_cast<std::int64_t*>(today.bytes_downloaded);
        copy.through = &state.copied_through;
        copy.records = state.records;
        state.scan_fills_newest = true;
        state.copies_every_counter = true;
        return;
    }
    const history::ColumnSet file_counts = column_bit(Column::files_uploaded) | column_bit(Column::files_downloaded);
    if ((input.columns & file_counts) != 0 || !counts_in_place(input)) return;
    const bool downloaded = (input.columns & column_bit(Column::bytes_downloaded)) != 0;
    const bool uploaded = (input.columns & column_bit(Column::bytes_uploaded)) != 0;
    // The byte totals first, where they are 8-byte aligned. In memory the
    // system can back with large pages: the scan faults in fewer as it copies.
    const std::size_t records = state.records;
    const std::size_t record_bytes = sizeof(std::uint16_t) + (downloaded ? 8 : 0) + (uploaded ? 8 : 0);
    state.copy_memory = shared_memory_block(records * record_bytes);
    std::byte* at = static_cast<std::byte*>(state.copy_memory.get());
    if (downloaded) {
        copy.bytes_downloaded = reinterpret_cast<std::int64_t*>(at);
        at += records * 8;
    }
    if (uploaded) {
        copy.bytes_uploaded = reinterpret_cast<std::int64_t*>(at);
        at += records * 8;
    }
    copy.times_on = reinterpret_cast<std::uint16_t*>(at);
    copy.through = &state.copied_through;
    copy.records = state.records;
}

}  // namespace

PeriodPass start_period_pass(PeriodPassInput input) {
    const unsigned threads = thread_count(input, records_in(input.users_length));
    PeriodPass pass;
    pass.state = prepare(std::move(input), threads, true);
    make_counter_copy(*pass.state, threads);
    PeriodPassState* const state = pass.state.get();
    // Threads it starts inherit the block of the ending signals.
    platform::start_thread_quietly(pass.lead, [state] { lead_pass(*state); });
    return pass;
}

PeriodPassResult finish_period_pass(PeriodPass& pass) {
    PeriodPassState& state = *pass.state;
    const bool started = pass.lead.joinable();
    // No thread to be had: the whole pass here.
    if (!started) lead_pass(state);
    // Its rankings are made only when stretches are left (or may be).
    if (state.next_part.load() < state.parts.size()) run_worker(state, state.workers.back());
    if (started) pass.lead.join();
    let_go_of_view(state.users_view);
    return join_parts(state);
}

CounterCopy counter_copy(const PeriodPass& pass) { return pass.state->copy; }

PeriodPassResult run_period_pass(PeriodPassInput input, const CounterCopy& copied) {
    std::shared_ptr<PeriodPassState> state = prepare(std::move(input), 1, false);
    state->copy = copied;
    state->copies_every_counter = copied.records > 0 && copied.bytes_downloaded != nullptr &&
                                  copied.bytes_uploaded != nullptr && copied.files_uploaded != nullptr &&
                                  copied.files_downloaded != nullptr &&
                                  takes_day_in_batches(state->input, state->kept_bases);
    check_sections(*state);
    run_worker(*state, state->workers.front());
    let_go_of_view(state->users_view);
    return join_parts(*state);
}

}  // namespace zental
