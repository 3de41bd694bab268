#include "platform/clock.h"

#include <ctime>

namespace zental::platform {

LocalDateTime local_date_time(std::int64_t seconds) {
    const auto time = static_cast<__time64_t>(seconds);
    std::tm local{};
    if (::_localtime64_s(&local, &time) != 0) return {};
    return LocalDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

LocalDateTime local_date_time_now() { return local_date_time(static_cast<std::int64_t>(::_time64(nullptr))); }

void reread_time_zone() { ::_tzset(); }

}  // namespace zental::platform
