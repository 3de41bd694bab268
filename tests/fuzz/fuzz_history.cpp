// The history file and the rankings file, from bytes nobody checked: never a
// crash, and whatever decodes reads back the same after encoding it again.
//
// Input: a first byte, then the file. With the first byte odd, the file's
// checksums are put right first, so that the fuzzer reaches the checks
// behind them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "history/history_file.h"
#include "history/moves.h"

using namespace zental::history;

namespace {

void exercise_history(const std::vector<std::uint8_t>& bytes) {
    const DecodeResult decoded = decode_history(bytes);
    FUZZ_CHECK(decoded.history.has_value() != !decoded.reason.empty());
    if (!decoded.history) return;
    FUZZ_CHECK(decode_history_layout(bytes).history.has_value());
    const HistoryView& history = *decoded.history;
    const std::uint32_t count = newest_of(history).count;
    const NameIndex index = make_name_index(history);
    for (std::uint32_t record = 1; record <= count; ++record) {
        // The lowest record of the name, which may be this one.
        const std::optional<std::uint32_t> found = record_of_name(index, newest_name(history, record));
        FUZZ_CHECK(found && *found <= record && newest_name(history, *found) == newest_name(history, record));
        // From the record itself, the record.
        FUZZ_CHECK(record_of_name(index, newest_name(history, record), record) == record);
    }
    // The same history written again reads back the same.
    NewestColumns newest;
    newest.taken = newest_of(history).taken;
    resize_columns(newest, count);
    for (std::uint32_t record = 1; record <= count; ++record)
        set_record(newest, record, newest_name(history, record), newest_counters(history, record));
    std::vector<OlderEntries> older;
    for (std::size_t k = 0; k < history.snapshots.size(); ++k) {
        // A walk front to back, as a pass reads, finds what each lookup finds.
        const bool older_one = k + 1 < history.snapshots.size();
        EntryWalk walk = older_one ? start_walk(history, k, 1) : EntryWalk{};
        for (std::uint32_t record = 0; record <= count + 1; ++record) {
            const std::optional<Counters> then = counters_then(history, k, record);
            if (older_one && record >= 1 && record <= count) {
                const Counters newest_now = newest_counters(history, record);
                FUZZ_CHECK(then == (entry_at(walk, record) ? take_entry(walk, newest_now)
                                                           : std::optional<Counters>{newest_now}));
            }
            FUZZ_CHECK(then.has_value() || (k + 1 < history.snapshots.size() && record >= 1 && record <= count) ||
                       record < 1 || record > count);
        }
        FUZZ_CHECK(!older_one || walk.wrong == nullptr);
        if (k + 1 == history.snapshots.size()) break;
        older.emplace_back().taken = history.snapshots[k].taken;
        // Its base columns as they stand, whatever they hold.
        const SnapshotView& snapshot = history.snapshots[k];
        older.back().bases = make_base_columns(snapshot.bases, count);
        for (std::uint32_t record = 1; record <= count; ++record) {
            add_entry(older.back(), record, counters_then(history, k, record), newest_counters(history, record));
            const Counters base = base_counters(snapshot, record, counter_columns);
            set_bases(older.back().bases, record, &base);
        }
    }
    const std::vector<std::uint8_t> again = encode_history(older, newest);
    const DecodeResult redecoded = decode_history(again);
    FUZZ_CHECK(redecoded.history);
    for (std::size_t k = 0; k < history.snapshots.size(); ++k) {
        FUZZ_CHECK(redecoded.history->snapshots[k].bases == history.snapshots[k].bases);
        for (std::uint32_t record = 1; record <= count; ++record) {
            FUZZ_CHECK(counters_then(*redecoded.history, k, record) == counters_then(history, k, record));
            if (k + 1 < history.snapshots.size())
                FUZZ_CHECK(base_counters(redecoded.history->snapshots[k], record, counter_columns) ==
                           base_counters(history.snapshots[k], record, counter_columns));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::vector<std::uint8_t> bytes(data + 1, data + size);
    if (data[0] & 1) reseal_history(bytes);
    exercise_history(bytes);

    const RankingsDecode rankings = decode_rankings({data + 1, size - 1});
    if (rankings.rankings) {
        // One way to write each: the file again, byte for byte.
        const std::vector<std::uint8_t> again = encode_rankings(*rankings.rankings);
        FUZZ_CHECK(again == std::vector<std::uint8_t>(data + 1, data + size));
    }
    return 0;
}
