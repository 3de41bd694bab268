#pragma once
// What a path holds when it is not a regular file, in words for the line on
// standard error (POSIX files of the platform only).
#include <string>
#include <sys/stat.h>

namespace zental::platform {

std::string kind_refusal(const struct stat& info);

}  // namespace zental::platform
