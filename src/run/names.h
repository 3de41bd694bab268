#pragma once
// Names as DOS knows them: letters compared without regard to case (ASCII
// only), and entries of a folder found by such a name.
#include <optional>
#include <string>
#include <string_view>

#include "users/ascii.h"

namespace zental {

bool equals_ignoring_case(std::string_view a, std::string_view b);

// The entry of `directory` named `name`: the exact name when it exists, else
// the one that matches without regard to case (the first in sorted order when
// several do, so the choice is stable).
std::optional<std::string> entry_named(const std::string& directory, std::string_view name);

// The same for a folder on the way to a file: only directories count, so a
// file that shares the folder's name is passed over.
std::optional<std::string> folder_named(const std::string& directory, std::string_view name);

// `directory` and `name` joined by one slash.
std::string join_path(const std::string& directory, std::string_view name);

}  // namespace zental
