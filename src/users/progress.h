#pragma once
// What the rooms tell while they work, and how a failure comes back. The
// rooms only compute: whoever runs them decides what is shown (the status
// screen, plain lines, or nothing), so both are plain records here.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zental {

// Where progress goes: a few functions on the caller's screen. A function
// left null shows nothing, so a caller without a screen passes Progress{}.
// The scan tells whole runs of records at a time (one call per few hundred
// records), so the indirect calls cost nothing measurable.
struct Progress {
    void* screen = nullptr;
    void (*status)(void* screen, std::string_view message) = nullptr;
    // One record: its 25 name bytes (a NUL ends the name early) and number.
    void (*record)(void* screen, std::string_view name, std::int64_t record_number) = nullptr;
    // `count` records whose 25 name bytes stand `stride` bytes apart from
    // `first_name`, numbered upward from `first_record_number`.
    void (*records)(void* screen, const std::uint8_t* first_name, std::size_t stride, std::size_t count,
                    std::int64_t first_record_number) = nullptr;
    // The bulletin's retry line (row 11): shown, its retry number, its
    // countdown, blanked.
    void (*retry_line)(void* screen) = nullptr;
    void (*retry_number)(void* screen, int retry_number) = nullptr;
    void (*countdown)(void* screen, int seconds) = nullptr;
    void (*clear_retry_line)(void* screen) = nullptr;
    // Puts what is pending on the screen, then waits.
    void (*pause)(void* screen, int milliseconds) = nullptr;
};

inline void show_status(const Progress& p, std::string_view message) {
    if (p.status != nullptr) p.status(p.screen, message);
}
inline void show_record(const Progress& p, std::string_view name, std::int64_t record_number) {
    if (p.record != nullptr) p.record(p.screen, name, record_number);
}
inline void show_records(const Progress& p, const std::uint8_t* first_name, std::size_t stride, std::size_t count,
                         std::int64_t first_record_number) {
    if (p.records != nullptr) p.records(p.screen, first_name, stride, count, first_record_number);
}

// A file the run could not open or write: which message the run shows,
// and what standard error says ("WHAT PATH: REASON").
struct FileFailure {
    std::string_view message;  // "Could not open USERS file." ...
    std::string_view what;     // "USERS file", "bulletin file"
    std::string path;
    std::string path_written;  // as its file has it, when that differs (a DOS path)
    std::string reason;        // the system's reason, and what was tried
    bool clear_retry_line = false;  // the retry line is blanked after the message
};

// A value, or the failure that kept it from being made.
template <typename T>
struct Outcome {
    std::optional<T> value;
    FileFailure failure;  // when there is no value
};

}  // namespace zental
