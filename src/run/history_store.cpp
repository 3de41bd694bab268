#include "run/history_store.h"

#include <cerrno>

#include "platform/files.h"
#include "platform/replace_file.h"
#include "run/diagnostics.h"

namespace zental {

namespace {

// The whole file, or none when it is missing; `reason` tells a file that
// exists but cannot be read.
std::optional<std::vector<std::uint8_t>> read_whole(const std::string& path, std::string& reason) {
    if (!platform::entry_exists(path)) return std::nullopt;
    const std::optional<int> fd = platform::open_read_only(path, &reason);
    if (!fd) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    const std::int64_t length = platform::file_length(*fd);
    if (length > 0) {
        bytes.resize(static_cast<std::size_t>(length));
        const std::int64_t read = platform::read_at(*fd, bytes.data(), bytes.size(), 0);
        if (read < 0) reason = platform::error_text(errno);
        bytes.resize(static_cast<std::size_t>(read < 0 ? 0 : read));
    }
    platform::close_file(*fd);
    if (!reason.empty()) return std::nullopt;
    return bytes;
}

std::string set_aside(const std::string& path, const std::string& what, const std::string& reason) {
    int error = 0;
    if (!platform::rename_over(path, damaged_path(path), &error))
        return file_diagnostic(what, path, reason + "; cannot rename it to " + damaged_path(path) + ": " + platform::error_text(error));
    return file_diagnostic(what, path, reason + "; renamed to " + damaged_path(path) + ", a new one starts");
}

std::string replace(const std::string& path, const std::string& what, std::span<const std::uint8_t> bytes,
                    std::int64_t* sync_microseconds) {
    const platform::FileReplace result = platform::replace_file(path, {bytes});
    if (sync_microseconds != nullptr) *sync_microseconds = result.sync_microseconds;
    if (result.replaced) return {};
    return file_diagnostic(what, path, std::string("cannot ") + result.step + ": " + platform::error_text(result.error));
}

}  // namespace

std::string rankings_path(const std::string& history_path) { return history_path + ".RNK"; }

std::string lock_path(const std::string& history_path) { return history_path + ".LCK"; }

std::string damaged_path(const std::string& path) { return path + ".bad"; }

StoredHistory read_history(const std::string& path) {
    StoredHistory stored;
    stored.path = path;
    std::string reason;
    if (std::optional<std::vector<std::uint8_t>> bytes = read_whole(path, reason); bytes && !bytes->empty()) {
        stored.bytes = std::move(*bytes);
        history::DecodeResult decoded = history::decode_history(stored.bytes);
        if (decoded.history) {
            stored.view = std::move(decoded.history);
        } else {
            stored.bytes.clear();
            stored.warnings.push_back(set_aside(path, "history", decoded.reason));
        }
    } else if (!reason.empty()) {
        stored.warnings.push_back(file_diagnostic("history", path, reason));
    }
    reason.clear();
    const std::string ranked = rankings_path(path);
    if (std::optional<std::vector<std::uint8_t>> bytes = read_whole(ranked, reason); bytes && !bytes->empty()) {
        history::RankingsDecode decoded = history::decode_rankings(*bytes);
        if (decoded.rankings) stored.rankings = std::move(*decoded.rankings);
        else stored.warnings.push_back(set_aside(ranked, "rankings", decoded.reason));
    } else if (!reason.empty()) {
        stored.warnings.push_back(file_diagnostic("rankings", ranked, reason));
    }
    return stored;
}

HistoryPlan plan_history(const StoredHistory& stored, const history::CivilDate& today,
                         history::FirstDayOfWeek first_day) {
    const std::vector<history::CivilDate> dates =
        stored.view ? history::snapshot_dates(*stored.view) : std::vector<history::CivilDate>{};
    const history::SnapshotPlan plan = history::plan_snapshots(dates, today, first_day);
    HistoryPlan result{plan.take_snapshot, plan.keep, {}};
    if (plan.clock_went_back)
        result.warning = file_diagnostic("history", stored.path,
                                         "today (" + history::short_date_text(today) + ") is before its newest snapshot (" +
                                             history::short_date_text(dates.back()) + "); kept as it is");
    return result;
}

std::string write_history(const StoredHistory& stored, const HistoryPlan& plan, const history::Snapshot& newest,
                          std::int64_t* sync_microseconds) {
    const history::HistoryView none;
    const std::vector<std::uint8_t> bytes = stored.view ? history::encode_history(*stored.view, plan.keep, newest)
                                                        : history::encode_history(none, {}, newest);
    return replace(stored.path, "history", bytes, sync_microseconds);
}

std::string write_rankings(const std::string& history_path, const std::vector<history::ReportRanking>& rankings) {
    return replace(rankings_path(history_path), "rankings", history::encode_rankings(rankings), nullptr);
}

}  // namespace zental
