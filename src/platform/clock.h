#pragma once
// The local time zone, taken afresh: after TZ changes in the environment, the
// local times of platform::local_time follow it.
namespace zental::platform {

void reread_time_zone();

}  // namespace zental::platform
