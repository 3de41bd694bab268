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
    const HistoryView& history = *decoded.history;
    std::vector<Snapshot> snapshots;
    for (std::size_t k = 0; k < history.snapshots.size(); ++k) {
        snapshots.push_back(snapshot_at(history, k));
        SnapshotCursor cursor{k, 0};
        const auto count = static_cast<std::int32_t>(history.snapshots[k].record_count);
        for (std::int32_t record = 1; record <= count + 1; ++record) {
            const std::optional<UserCounters> user = user_at(history, k, record);
            FUZZ_CHECK(user == user_at(history, cursor, record));
            FUZZ_CHECK(user.has_value() == (record <= count));
            if (!user) continue;
            // Not found only where the index's hashes do not fit the names
            // (a careless writer's file, resealed): the user then counts as new.
            const std::optional<std::int32_t> found = record_of_name(history, k, user->name);
            if (!found) continue;
            FUZZ_CHECK(trimmed_name(user_at(history, k, *found)->name) == trimmed_name(user->name));
        }
    }
    const std::vector<std::uint8_t> again = encode_history(snapshots);
    const DecodeResult redecoded = decode_history(again);
    FUZZ_CHECK(redecoded.history);
    for (std::size_t k = 0; k < snapshots.size(); ++k) {
        const Snapshot back = snapshot_at(*redecoded.history, k);
        FUZZ_CHECK(back.taken == snapshots[k].taken && back.users == snapshots[k].users);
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
