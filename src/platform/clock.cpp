/*
 * Has the C library read TZ again through POSIX tzset.
 */
#include "platform/clock.h"

#include <ctime>

namespace zental::platform {

void reread_time_zone() { ::tzset(); }

}  // namespace zental::platform
