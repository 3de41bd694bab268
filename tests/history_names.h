#pragma once
// User names for the history's tests: blank-padded to 25 bytes, as the
// board stores them.
#include <algorithm>
#include <cstring>
#include <string>

#include "history/history_file.h"

namespace zental::history::testing {

inline UserName name_of(const std::string& text) {
    UserName name;
    name.fill(' ');
    std::memcpy(name.data(), text.data(), std::min(text.size(), name.size()));
    return name;
}

}  // namespace zental::history::testing
