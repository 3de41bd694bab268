#include "run/dos_paths.h"

#include <algorithm>

#include "platform/files.h"
#include "run/diagnostics.h"
#include "run/names.h"

namespace zental {
namespace {

bool has_drive_letter(std::string_view path) {
    return path.size() >= 2 && path[1] == ':' && upper_ascii(path[0]) >= 'A' && upper_ascii(path[0]) <= 'Z';
}

std::string absolute(const std::string& directory, const std::string& current_directory) {
    return platform::is_absolute_path(directory) ? directory : join_path(current_directory, directory);
}

// The folders and the file of a DOS path after its drive, with "." dropped and
// ".." applied; nullopt when ".." climbs above the root.
std::optional<std::vector<std::string>> components_of(std::string_view rest) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = rest.size();
        const std::string_view part = rest.substr(start, end - start);
        if (part == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        start = end + 1;
    }
    return parts;
}

// Walks the components down from `root`, each matched on the host: folders,
// then the file unless `ends_in_file` is false.
std::optional<std::string> resolve_under(const std::string& root, const std::vector<std::string>& parts,
                                         bool may_be_missing, bool ends_in_file = true) {
    std::string path = root;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        if (auto found = last && ends_in_file ? entry_named(path, parts[i]) : folder_named(path, parts[i])) {
            path = join_path(path, *found);
        } else if (last && may_be_missing) {
            path = join_path(path, parts[i]);
        } else {
            return std::nullopt;
        }
    }
    return path;
}

std::optional<std::string> mapped_root(char letter, const std::vector<DriveMapping>& drives) {
    // The last mapping of a letter wins, as with the other options.
    for (auto it = drives.rbegin(); it != drives.rend(); ++it) {
        if (it->letter == letter) return it->directory;
    }
    return std::nullopt;
}

// The drive whose mapped folder holds PCBOARD.DAT's folder: a path without a
// drive letter is on that drive.
std::optional<std::string> root_holding(const std::string& folder, const std::vector<DriveMapping>& drives) {
    for (auto it = drives.rbegin(); it != drives.rend(); ++it) {
        const std::string& root = it->directory;
        const std::string prefix = root.empty() || root.back() == '/' ? root : root + '/';
        // Where DOS paths are native, so are names that differ only in case.
        const auto same = [](std::string_view a, std::string_view b) {
            return platform::dos_paths_are_native() ? equals_ignoring_case(a, b) : a == b;
        };
        if (same(folder, root) || (folder.size() >= prefix.size() && same(folder.substr(0, prefix.size()), prefix)))
            return root;
    }
    return std::nullopt;
}

std::vector<std::string> ancestors_of(const std::string& folder) {
    std::vector<std::string> list;
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    for (;;) {
        list.push_back(path.empty() ? "/" : path);
        const std::size_t slash = path.find_last_of('/');
        if (slash == std::string::npos || path == "/") break;
        path = slash == 0 ? "/" : path.substr(0, slash);
        if (list.back() == "/") break;
    }
    return list;
}

// The nearest ancestor of PCBOARD.DAT's folder under which the path's leading
// folders (or, for a path right at the root, its file) are found.
std::optional<std::string> guessed_root(const std::string& pcboard_folder, const std::vector<std::string>& parts) {
    if (pcboard_folder.empty() || parts.empty()) return std::nullopt;
    const std::vector<std::string> leading(parts.begin(), parts.end() - (parts.size() > 1 ? 1 : 0));
    for (const std::string& candidate : ancestors_of(pcboard_folder)) {
        // The host's own root is never a board's drive: C:\ETC\... must not
        // find /etc.
        if (candidate == "/") break;
        if (resolve_under(candidate, leading, false, parts.size() == 1)) return candidate;
    }
    return std::nullopt;
}

// The first folder or file of `path` (under `root`) whose links lead out of
// the root's folder, as a message; nothing when every step stays inside.
std::optional<std::string> link_leaving(const std::string& root, const std::string& path) {
    const auto real_root = platform::resolved_path(root);
    if (!real_root || path.size() <= root.size()) return std::nullopt;
    const std::string prefix_of_root = real_root->back() == '/' ? *real_root : *real_root + '/';
    const auto inside = [&](const std::string& real) {
        return real == *real_root || real.compare(0, prefix_of_root.size(), prefix_of_root) == 0;
    };
    std::string walked = root;
    std::size_t start = root.size();
    while (start < path.size()) {
        while (start < path.size() && path[start] == '/') ++start;
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end == start) break;
        walked = join_path(walked, path.substr(start, end - start));
        const auto real = platform::resolved_path(walked);
        if (!real) return std::nullopt;  // missing from here on: nothing leads anywhere
        if (!inside(*real)) {
            return "the link " + walked + " leads to " + *real + ", outside the drive's folder " + root +
                   ": refused";
        }
        start = end;
    }
    return std::nullopt;
}

// The folder the path is found under, where one is known without a guess:
// the current folder for a relative path (which then bounds it), else its
// drive's mapping.
std::optional<std::string> known_root(std::string_view dos_path, const std::vector<DriveMapping>& drives,
                                      const std::string& pcboard_folder, const std::string& current_directory) {
    if (!starts_from_root(dos_path)) return current_directory;
    if (has_drive_letter(dos_path)) return mapped_root(upper_ascii(dos_path[0]), drives);
    return root_holding(pcboard_folder, drives);
}

}  // namespace

// D:BLT5 is in the root folder of D:, as \BLT5 is in that of the board's drive.
bool starts_from_root(std::string_view dos_path) {
    if (has_drive_letter(dos_path)) return true;
    return !dos_path.empty() && (dos_path.front() == '\\' || dos_path.front() == '/');
}

bool is_dos_path(std::string_view path) {
    return has_drive_letter(path) || path.find('\\') != std::string_view::npos;
}

std::optional<DriveMapping> parse_drive_option(std::string_view argument, const std::string& current_directory) {
    constexpr std::string_view option = "/DRIVE:";
    if (argument.size() < option.size() + 3 || !equals_ignoring_case(argument.substr(0, option.size()), option)) {
        return std::nullopt;
    }
    const char letter = upper_ascii(argument[option.size()]);
    if (letter < 'A' || letter > 'Z' || argument[option.size() + 1] != '=') return std::nullopt;
    const std::string directory = platform::generic_path(std::string(argument.substr(option.size() + 2)));
    return DriveMapping{letter, absolute(directory, current_directory)};
}

std::optional<std::string> translate_dos_path(std::string_view dos_path, const std::vector<DriveMapping>& drives,
                                              const std::string& pcboard_folder, const std::string& current_directory,
                                              bool may_be_missing, std::string* root_used, std::string* refusal) {
    // No host name holds a zero byte, and the system would read the text
    // only up to it: such a path names no file at all.
    if (dos_path.find('\0') != std::string_view::npos) return std::nullopt;
    const bool lettered = has_drive_letter(dos_path);
    const auto parts = components_of(lettered ? dos_path.substr(2) : dos_path);
    if (!parts) return std::string();  // climbs above its root: refused
    if (parts->empty()) return std::nullopt;

    const bool from_root = starts_from_root(dos_path);
    std::optional<std::string> root = known_root(dos_path, drives, pcboard_folder, current_directory);
    // A file to be written is never put where a guess points: only under a
    // drive given by /DRIVE: or found for the board's own USERS file.
    if (!root && !may_be_missing) root = guessed_root(pcboard_folder, *parts);
    if (!root) return std::nullopt;
    if (root_used != nullptr) *root_used = *root;
    auto host = resolve_under(*root, *parts, may_be_missing);
    // Links on the way must keep the path on its drive, as ".." must (a
    // path from the current folder is the sysop's own).
    if (host && from_root) {
        if (auto leaving = link_leaving(*root, *host)) {
            if (refusal != nullptr) *refusal = escape_control_bytes(dos_path) + ": " + escape_control_bytes(*leaving);
            return std::string();
        }
    }
    return host;
}

std::string untranslated_reason(std::string_view dos_path, const std::vector<DriveMapping>& drives,
                                const std::string& pcboard_folder, const std::string& current_directory) {
    const std::optional<std::string> root = known_root(dos_path, drives, pcboard_folder, current_directory);
    if (!root) return "on a DOS drive with no folder known for it (see /DRIVE:)";
    const std::optional<std::string> translated =
        translate_dos_path(dos_path, drives, pcboard_folder, current_directory, true);
    if (translated && translated->empty()) return "outside its drive's folder " + *root + ": refused";
    return "in a folder that is not there under " + *root;
}

std::string host_path_for(const std::string& path, std::vector<DriveMapping>& drives,
                          const std::string& pcboard_folder, const std::string& current_directory, bool may_be_missing,
                          std::string* refusal) {
    if (!is_dos_path(path)) return path;
    // Where the system reads DOS paths itself, only a drive (or, for "\\PCB",
    // the drive holding PCBOARD.DAT) that a mapping sends elsewhere is translated.
    if (platform::dos_paths_are_native()) {
        const bool mapped = has_drive_letter(path) ? mapped_root(upper_ascii(path[0]), drives).has_value()
                                                   : (path.front() == '\\' || path.front() == '/') &&
                                                         root_holding(pcboard_folder, drives).has_value();
        if (!mapped) return path;
    }
    std::string root;
    auto translated =
        translate_dos_path(path, drives, pcboard_folder, current_directory, may_be_missing, &root, refusal);
    if (!translated) return may_be_missing ? std::string() : path;
    if (has_drive_letter(path) && !mapped_root(upper_ascii(path[0]), drives) && !translated->empty()) {
        drives.push_back(DriveMapping{upper_ascii(path[0]), root});
    }
    return *translated;
}

}  // namespace zental
