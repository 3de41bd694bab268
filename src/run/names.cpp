/*
 * Compares names without regard to ASCII case and looks a name up in a folder, trying the exact
 * spelling before it lists the entries.
 */
#include "run/names.h"

#include <algorithm>

#include "platform/files.h"

namespace zental {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters of `b` as `a` has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upper_ascii(x) == upper_ascii(y); });
}

std::string join_path(const std::string& directory, std::string_view name) {
    std::string path = directory;
    // An empty directory also gets the slash, so "" and "USERS" give "/USERS", not a relative
    // name.
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

std::optional<std::string> entry_named(const std::string& directory, std::string_view name) {
    if (platform::entry_exists(join_path(directory, name))) return std::string(name);
    std::optional<std::string> best;
    for (std::string& entry : platform::directory_entries(directory)) {
        // The smallest in byte order wins whatever order the folder lists: of "Users" and "USERS"
        // it is "USERS", capitals sorting before small letters.
        if (equals_ignoring_case(entry, name) && (!best || entry < *best)) best = std::move(entry);
    }
    return best;
}

std::optional<std::string> folder_named(const std::string& directory, std::string_view name) {
    if (platform::is_directory(join_path(directory, name))) return std::string(name);
    std::optional<std::string> best;
    for (std::string& entry : platform::directory_entries(directory)) {
        // The folder test comes last, so the system is asked only about an entry that would win,
        // and a plain file never becomes `best`.
        if (equals_ignoring_case(entry, name) && (!best || entry < *best) &&
            platform::is_directory(join_path(directory, entry))) {
            best = std::move(entry);
        }
    }
    return best;
}

}  // namespace zental
