#pragma once
// zental-mkboard --history DAYS: a history of the board's users as if zental
// had run every day for that many days up to yesterday, so that the reports
// over a day, week, month or year show something on the first run.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zental::mkboard {

inline constexpr const char* history_file_name = "ZENTAL.HST";

// Reads DAYS (1 to 3660); an error message when it is not that.
std::string parse_history_days(std::string_view text, std::uint64_t& days);

// Writes DIR/ZENTAL.HST from DIR/USERS as it stands: each user's activity
// over the days made up (deterministic for a seed), the snapshots those
// daily runs would have kept, and the last users new within the days. An
// existing file is kept unless `force`. An error message on failure.
std::string write_sample_history(const std::filesystem::path& dir, std::uint64_t days, std::uint64_t seed, bool force);

}  // namespace zental::mkboard
