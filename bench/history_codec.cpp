// The history file of a large board: how big it is, and how long encoding,
// decoding, the period keys of every user and the replacement on disk take.
// Usage: history_codec [USERS] [RUNS] [FOLDER]  (defaults 1000000, 5, the
// current folder; the files written there are removed again).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "history/periods.h"
#include "platform/replace_file.h"

using namespace zental;
using namespace zental::history;

namespace {

double milliseconds(const std::function<void()>& work, int runs) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t users = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string folder = argc > 3 ? argv[3] : ".";

    // The newest snapshot, and the year's, month's and week's starts, which
    // differ from it in a half, a fifth and a twentieth of the users (each
    // active user a little behind); the day before differs in a fiftieth.
    std::mt19937_64 random{1};
    Snapshot newest{{{2026, 12, 25}, 0, 5, 0}, {}};
    newest.users.resize(users);
    for (std::size_t i = 0; i < users; ++i) {
        UserCounters& u = newest.users[i];
        u.name.fill(' ');
        const int length = std::snprintf(reinterpret_cast<char*>(u.name.data()), u.name.size(), "USER %zu", i + 1);
        u.name[static_cast<std::size_t>(length)] = ' ';
        const std::uint64_t r = random();
        u.counters = {static_cast<std::uint16_t>(r % 3000), static_cast<std::uint16_t>(r >> 16 & 511),
                      static_cast<std::uint16_t>(r >> 32 & 1023), static_cast<std::int64_t>(r >> 20 & 0xFFFFFFF),
                      static_cast<std::int64_t>(r >> 24 & 0x3FFFFFFF)};
    }
    const auto older = [&](CivilDate date, std::uint64_t one_in, std::size_t fewer) {
        Snapshot s{{date, 0, 5, 0}, std::vector<UserCounters>(newest.users.begin(), newest.users.end() - static_cast<std::ptrdiff_t>(fewer))};
        for (UserCounters& u : s.users) {
            if (random() % one_in != 0) continue;
            u.counters.times_on = static_cast<std::uint16_t>(u.counters.times_on / 2);
            u.counters.bytes_downloaded /= 2;
            u.counters.bytes_uploaded /= 2;
        }
        return s;
    };
    std::vector<Snapshot> snapshots = {older({2026, 1, 1}, 2, users / 10), older({2026, 12, 1}, 5, users / 100),
                                       older({2026, 12, 21}, 20, users / 1000), newest};

    std::vector<std::uint8_t> bytes;
    const double encode = milliseconds([&] { bytes = encode_history(snapshots); }, runs);
    DecodeResult decoded;
    const double decode = milliseconds([&] { decoded = decode_history(bytes); }, runs);
    if (!decoded.history) {
        std::fprintf(stderr, "history_codec: %s\n", decoded.reason.c_str());
        return 1;
    }
    const HistoryView& history = *decoded.history;
    // What the day's first run checks on its thread beside the pass: the
    // layout, then every section's checksums (the pass checks the rest of
    // the older snapshots' structure as it walks them).
    const std::vector<Section> sections = all_sections(history);
    std::string wrong;
    const double check_as_a_run = milliseconds([&] {
        const DecodeResult layout = decode_history_layout(bytes);
        for (const Section& section : sections)
            if (wrong.empty()) wrong = check_section_sums(*layout.history, section);
    }, runs);
    NameIndex index;
    const double indexing = milliseconds([&] { index = make_name_index(history); }, runs);

    // The keys of three period reports (day, week, month), every user
    // matched against the newest and the older snapshots walked, as a pass
    // front to back does.
    std::int64_t total = 0;
    const double periods = milliseconds([&] {
        EntryWalk week = start_walk(history, 2, 1);
        EntryWalk month = start_walk(history, 1, 1);
        for (std::size_t i = 0; i < users; ++i) {
            const UserCounters& now = newest.users[i];
            const auto record = static_cast<std::uint32_t>(i + 1);
            if (newest_name(history, record) != name_hash(now.name)) continue;
            const Counters day = newest_counters(history, record);
            const auto then = [&](EntryWalk& walk) {
                return entry_at(walk, record) ? take_entry(walk, day) : std::optional<Counters>{day};
            };
            total += counters_since(now.counters, day).times_on;
            total += counters_since(now.counters, then(week)).times_on;
            total += counters_since(now.counters, then(month)).bytes_uploaded;
        }
    }, runs);

    const std::string path = folder + "/history_codec.HST";
    platform::FileReplace replaced;
    const double write = milliseconds([&] { replaced = platform::replace_file(path, {bytes}); }, runs);
    // As a run replaces it: the old one swapped beside and written over the
    // next time.
    platform::FileReplace swapped;
    const double swap = milliseconds([&] { swapped = platform::replace_file(path, {bytes}, platform::SpareFile::kept); },
                                     runs);
    std::remove(path.c_str());
    std::remove(platform::replacement_path(path).c_str());
    if (!replaced.replaced) {
        std::fprintf(stderr, "history_codec: cannot write %s (%s)\n", path.c_str(), replaced.step);
        return 1;
    }

    std::printf("users                         %zu\n", users);
    std::printf("history file, 4 snapshots     %zu bytes (%.1f MB)\n", bytes.size(), bytes.size() / 1e6);
    for (std::size_t k = 0; k < history.snapshots.size(); ++k)
        std::printf("  snapshot %s  %u %s\n", short_date_text(history.snapshots[k].taken.date).c_str(),
                    history.snapshots[k].count, k + 1 == history.snapshots.size() ? "records" : "entries");
    std::printf("encode (medians of %d runs)   %.1f ms\n", runs, encode);
    std::printf("decode and check, one thread  %.1f ms\n", decode);
    std::printf("layout, every section's sums  %.1f ms%s\n", check_as_a_run, wrong.empty() ? "" : " (damaged)");
    std::printf("index of the newest's names   %.1f ms\n", indexing);
    std::printf("keys of 3 period reports      %.1f ms (%lld)\n", periods, static_cast<long long>(total % 1000));
    std::printf("replace on disk               %.1f ms, of which fsyncs %.1f ms (last run)\n", write,
                replaced.sync_microseconds / 1000.0);
    std::printf("the same, the old one kept    %.1f ms, of which fsyncs %.1f ms (last run)\n", swap,
                swapped.sync_microseconds / 1000.0);
    return 0;
}
