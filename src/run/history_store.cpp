/*
 * Maps or reads the history and the previous run's rankings, decodes them, moves a damaged file
 * out of the way and replaces both files whole. read_history fills a StoredHistory that the later
 * steps share: check_history and set_history_aside may empty its view, and plan_history draws on
 * its dates and on left_alone. The view reads the bytes in place, so it goes before them, and both
 * go before the file is renamed. Failures come back as text, in `warnings` or as a returned line,
 * where an empty string from a write means success.
 */
#include "run/history_store.h"

#include <cerrno>

#include "platform/in_parallel.h"
#include "platform/files.h"
#include "platform/mapped_file.h"
#include "platform/replace_file.h"
#include "run/diagnostics.h"

namespace zental {

// Owns one file's content in one of two forms and gives a mapping back when it goes. A copy would
// unmap the same view twice, so copying is deleted and the object is shared through shared_ptr.
struct HistoryBytes {
    platform::FileView view;          // mapped
    std::vector<std::uint8_t> read;  // or read, where the system maps nothing
    HistoryBytes() = default;
    HistoryBytes(const HistoryBytes&) = delete;
    HistoryBytes& operator=(const HistoryBytes&) = delete;
    ~HistoryBytes() { platform::unmap_file_view(view); }
    std::span<const std::uint8_t> span() const {
        return view.data != nullptr ? std::span<const std::uint8_t>(view.data, view.length) : std::span(read);
    }
};

namespace {

// The whole file, or none when it is missing or empty; `reason` tells a
// file that exists but cannot be read.
std::shared_ptr<HistoryBytes> read_whole(const std::string& path, std::string& reason) {
    // Null with `reason` still empty means nothing is there yet; null with a reason means the file
    // is there but could not be read. read_history tells the two apart by that alone.
    if (!platform::entry_exists(path)) return nullptr;
    const std::optional<int> fd = platform::open_read_only(path, &reason);
    if (!fd) return nullptr;
    auto bytes = std::make_shared<HistoryBytes>();
    const std::int64_t length = platform::file_length(*fd);
    if (length > 0) {
        // A mapping that fails is no error: the bytes are read into memory instead. The descriptor
        // is closed below in both cases, as a mapping does not need it once made.
        if (std::optional<platform::FileView> view = platform::map_file_view(*fd, 0, static_cast<std::size_t>(length))) {
            bytes->view = *view;
        } else {
            bytes->read.resize(static_cast<std::size_t>(length));
            const std::int64_t read = platform::read_at(*fd, bytes->read.data(), bytes->read.size(), 0);
            // errno is taken at once, before another call can change it. A short read then trims
            // the buffer: 1000 bytes asked for and 600 got leaves 600, so the decoder meets no
            // padding of zeros.
            if (read < 0) reason = platform::error_text(errno);
            bytes->read.resize(static_cast<std::size_t>(read < 0 ? 0 : read));
        }
    }
    platform::close_file(*fd);
    if (!reason.empty() || bytes->span().empty()) return nullptr;
    return bytes;
}

// Renames the file to its .bad name and returns the warning for it, whichever way the rename went.
// A caller that must act on a failed rename passes `renamed`, and the warning then also says that
// the file was left as it is.
std::string set_aside(const std::string& path, const std::string& what, const std::string& reason,
                      bool* renamed = nullptr) {
    int error = 0;
    const bool moved = platform::rename_over(path, damaged_path(path), &error);
    if (renamed != nullptr) *renamed = moved;
    if (!moved)
        return file_diagnostic(what, path,
                               reason + "; cannot rename it to " + damaged_path(path) + ": " + platform::error_text(error) +
                                   (renamed != nullptr ? "; left as it is" : ""));
    return file_diagnostic(what, path, reason + "; renamed to " + damaged_path(path) + ", a new one starts");
}

// `pieces` are written one after another as one file, and nothing here copies them, so what they
// point to must live until this returns. The sync time is handed over even when the replacement
// failed.
std::string replace(const std::string& path, const std::string& what,
                    const std::vector<std::span<const std::uint8_t>>& pieces, std::int64_t* sync_microseconds,
                    platform::SpareFile spare = platform::SpareFile::none) {
    const platform::FileReplace result = platform::replace_file(path, pieces, spare);
    if (sync_microseconds != nullptr) *sync_microseconds = result.sync_microseconds;
    if (result.replaced) return {};
    return file_diagnostic(what, path, std::string("cannot ") + result.step + ": " + platform::error_text(result.error));
}

}  // namespace

std::string rankings_path(const std::string& history_path) { return history_path + ".RNK"; }

std::string lock_path(const std::string& history_path) { return history_path + ".LCK"; }

// Works for either file: HIST gives HIST.bad, and its rankings HIST.RNK.bad. Loader::check_history
// in own_reports.cpp spells these endings out again to keep reports off them, so a change here
// must be made there too.
std::string damaged_path(const std::string& path) { return path + ".bad"; }

StoredHistory read_history(const std::string& path) {
    StoredHistory stored;
    // Set first, since set_history_aside takes the file to rename from here.
    stored.path = path;
    std::string reason;
    if (std::shared_ptr<HistoryBytes> bytes = read_whole(path, reason)) {
        history::DecodeResult decoded = history::decode_history_layout(bytes->span());
        // Handed over before the result is looked at: a decoded view reads these bytes in place,
        // and set_history_aside can release only what `stored` holds.
        stored.bytes = std::move(bytes);
        if (decoded.history) stored.view = std::move(decoded.history);
        else set_history_aside(stored, decoded.reason);
    } else if (!reason.empty()) {
        stored.left_alone = true;
        stored.warnings.push_back(file_diagnostic("history", path, reason + "; left as it is"));
    }
    // A reason left over from the history would make read_whole refuse good rankings, since it
    // returns null whenever `reason` is not empty.
    reason.clear();
    const std::string ranked = rankings_path(path);
    if (std::shared_ptr<HistoryBytes> bytes = read_whole(ranked, reason)) {
        history::RankingsDecode decoded = history::decode_rankings(bytes->span());
        // Lets go of the file before set_aside may rename it; `decoded` is used from here on
        // without the bytes.
        bytes.reset();
        if (decoded.rankings) {
            stored.rankings = std::move(*decoded.rankings);
            stored.rankings_read = true;
        } else stored.warnings.push_back(set_aside(ranked, "rankings", decoded.reason));
    } else if (!reason.empty()) {
        // Only a warning: left_alone speaks for the history, so rankings that cannot be read do
        // not stop the day's snapshot.
        stored.warnings.push_back(file_diagnostic("rankings", ranked, reason));
    }
    return stored;
}

bool check_history(StoredHistory& stored, const std::vector<history::Section>& sections) {
    // With no view there is nothing to find damaged, so no history counts as checked. After a
    // false the view and the bytes are gone, and whatever still pointed into them must not be
    // used.
    if (!stored.view) return true;
    const std::string wrong =
        history::check_sections(*stored.view, sections.empty() ? history::all_sections(*stored.view) : sections);
    if (wrong.empty()) return true;
    set_history_aside(stored, wrong);
    return false;
}

void set_history_aside(StoredHistory& stored, const std::string& reason) {
    release_history(stored);
    bool renamed = false;
    stored.warnings.push_back(set_aside(stored.path, "history", reason, &renamed));
    // The damaged file still holds the name, so plan_history must plan no snapshot over it.
    if (!renamed) stored.left_alone = true;
}

void release_history(StoredHistory& stored) {
    // The view first, as it refers to the bytes. The mapping itself ends only when the last
    // shared_ptr to it goes, so another holder would keep the file in use.
    stored.view.reset();
    stored.bytes.reset();
}

HistoryPlan plan_history(const StoredHistory& stored, const history::CivilDate& today,
                         history::FirstDayOfWeek first_day) {
    const std::vector<history::CivilDate> dates =
        stored.view ? history::snapshot_dates(*stored.view) : std::vector<history::CivilDate>{};
    // Not over what is left alone: it may be the sysop's, or a history
    // that reads again once the fault is mended.
    if (stored.left_alone) return {};
    const history::SnapshotPlan plan = history::plan_snapshots(dates, today, first_day);
    HistoryPlan result{plan.take_snapshot, plan.keep, {}};
    // The warning takes dates.back() as the newest, so it relies on snapshot_dates giving the
    // oldest first and on at least one date being there when the clock is said to have gone back.
    if (plan.clock_went_back)
        result.warning = file_diagnostic("history", stored.path,
                                         "today (" + history::short_date_text(today) + ") is before its newest snapshot (" +
                                             history::short_date_text(dates.back()) + "); kept as it is");
    return result;
}

std::string write_history(const std::string& path, const std::vector<history::OlderEntries>& older,
                          const history::NewestColumns& newest, std::int64_t* sync_microseconds) {
    const std::vector<history::Pieces> sections = history::history_sections(older, newest);
    std::vector<std::uint64_t> checksums(sections.size());
    // Each task writes only its own element of a vector sized beforehand, so no lock is needed.
    // The head contains the checksums and can be made only after all tasks are done.
    platform::in_parallel(sections.size(), [&](std::size_t i) { checksums[i] = history::checksum64_of_pieces(sections[i]); });
    const std::vector<std::uint8_t> head = history::history_head(older, newest, checksums);
    std::vector<std::span<const std::uint8_t>> pieces{head};
    // Flattens the sections behind the head in their order: two sections of 2 and 3 pieces give 1
    // + 2 + 3 = 6 spans. `head` and `sections` stay alive until the replacement is done.
    for (const history::Pieces& section : sections) pieces.insert(pieces.end(), section.begin(), section.end());
    // Replaced each day: the old one is kept beside, to be written over.
    return replace(path, "history", pieces, sync_microseconds, platform::SpareFile::kept);
}

std::string write_history(const std::string& path, const std::vector<history::Snapshot>& snapshots) {
    // Encodes the whole file into one buffer, with no tasks of its own and no spare file kept,
    // unlike the form above.
    const std::vector<std::uint8_t> bytes = history::encode_history(snapshots);
    return replace(path, "history", {bytes}, nullptr);
}

std::string write_rankings(const std::string& history_path, const std::vector<history::ReportRanking>& rankings) {
    const std::vector<std::uint8_t> bytes = history::encode_rankings(rankings);
    // Takes the history's path and adds the ending itself; given the rankings' own path it would
    // write NAME.RNK.RNK.
    return replace(rankings_path(history_path), "rankings", {bytes}, nullptr);
}

}  // namespace zental
