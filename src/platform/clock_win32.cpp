/*
 * Has the C runtime read TZ again through its _tzset.
 */
#include "platform/clock.h"

#include <ctime>

namespace zental::platform {

void reread_time_zone() { ::_tzset(); }

}  // namespace zental::platform
