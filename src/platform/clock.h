#pragma once
// The local wall clock as a calendar shows it, in the time zone the system
// (or TZ) sets, daylight saving applied.
#include <cstdint>

namespace zental::platform {

struct LocalDateTime {
    int year = 1970;
    int month = 1;   // 1..12
    int day = 1;     // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;  // 0..60
};

// The local date and time of `seconds` since 1970-01-01 00:00 UTC.
LocalDateTime local_date_time(std::int64_t seconds);

// Of now.
LocalDateTime local_date_time_now();

// Takes TZ (and the system's zone) afresh, after the environment changed.
void reread_time_zone();

}  // namespace zental::platform
