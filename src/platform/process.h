#pragma once
// Process-wide services: signals, environment, clock, waits, standard output.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zental::platform {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed (cron and
// some supervisors start programs so), so that no file opened later takes
// the place of standard output. False when that cannot be done.
bool fill_standard_descriptors();

// Ctrl-C does nothing for the rest of the process.
void ignore_interrupt();

// A standard output that goes away (SIGPIPE) or a file-size limit (SIGXFSZ)
// makes the write fail instead of ending the process: the bulletin is then
// finished, or its failure reported, rather than left empty.
void ignore_write_signals();

// Writes all of the bytes to standard output, unbuffered and untranslated.
void write_stdout(std::string_view bytes);
void write_stderr(std::string_view bytes);

std::optional<std::string> environment_value(const char* name);

// Bytes of physical memory, 0 when it cannot be told.
std::uint64_t physical_memory_bytes();

// Current directory, or "." when it cannot be named.
std::string current_directory();

std::int64_t wall_clock_seconds();

// A moment of the wall clock as the local time zone (TZ) tells it.
struct LocalTime {
    int year = 1970;  // e.g. 2026
    int month = 1;    // 1..12
    int day = 1;      // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int utc_offset_minutes = 0;  // east of UTC positive
};

LocalTime local_time(std::int64_t seconds);

// Sleeps the whole time even when signals arrive meanwhile.
void sleep_milliseconds(int milliseconds);

}  // namespace zental::platform
