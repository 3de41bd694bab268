// The translation of DOS paths from the board's files to host paths, on a
// small board tree made once in a temporary folder. A translated path lies
// under the root that served it (a mapped drive is never left for a guess),
// names the path's folders and file in order, matched without regard to
// case, and exists unless its last part may be missing; ".." above the root
// is refused. host_path_for agrees with translate_dos_path, and the drive
// root it learns gives the same answer the next time.
//
// Input: byte 0 picks the drive mappings and whether the last part may be
// missing; the rest is the path (or a /DRIVE: option).
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "run/dos_paths.h"
#include "run/names.h"

using namespace zental;

namespace {

std::string board;           // the temporary folder
std::string pcboard_folder;  // where PCBOARD.DAT is
std::string cwd;

void make_tree() {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "zental-fuzz-dos-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    board = pattern;
    for (const char* dir :
         {"c/PCB/MAIN", "c/PCB/GEN", "c/pcb/Gen", "c/Pcb2/x", "c/BLT", "d/BLT", "d/bulletins", "cwd/sub"}) {
        fs::create_directories(board + "/" + dir);
    }
    for (const char* file : {"c/PCB/MAIN/PCBOARD.DAT", "c/PCB/MAIN/USERS", "c/PCB/MAIN/users", "c/PCB/GEN/BLT1",
                             "c/PCB/GEN/Blt2", "c/USERS.TXT",
                             // files named like folders, here and in other cases
                             "c/PCB/MAIN/BLT", "c/Pcb2/X", "d/BLT/BLT5", "cwd/USERS", "cwd/sub/FILE"}) {
        std::ofstream(board + "/" + file) << "x";
    }
    pcboard_folder = board + "/c/PCB/MAIN";
    cwd = board + "/cwd";
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(board, ignored);
    });
}

bool has_drive_letter(std::string_view p) {
    return p.size() >= 2 && p[1] == ':' && upper_ascii(p[0]) >= 'A' && upper_ascii(p[0]) <= 'Z';
}

// The path's parts after its drive with "." and ".." applied; nullopt when
// ".." climbs above the root.
std::optional<std::vector<std::string>> dos_parts(std::string_view rest) {
    std::vector<std::string> parts;
    std::string part;
    for (std::size_t i = 0; i <= rest.size(); ++i) {
        if (i < rest.size() && rest[i] != '\\' && rest[i] != '/') {
            part += rest[i];
            continue;
        }
        if (part == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        part.clear();
    }
    return parts;
}

std::vector<std::string> host_parts(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        parts.emplace_back(path.substr(start, slash - start));
        if (slash == std::string_view::npos) return parts;
        start = slash + 1;
    }
}

bool is_ancestor_or_same(const std::string& folder, const std::string& of) {
    if (folder == "/") return true;
    return of == folder || of.rfind(folder + "/", 0) == 0;
}

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

bool is_folder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void check_translation(const std::string& path, const std::vector<DriveMapping>& drives, bool may_be_missing) {
    std::string root;
    const auto got = translate_dos_path(path, drives, pcboard_folder, cwd, may_be_missing, &root);
    const bool lettered = has_drive_letter(path);
    const std::string_view rest = std::string_view(path).substr(lettered ? 2 : 0);
    const auto parts = dos_parts(rest);
    if (path.find('\0') != std::string::npos) {
        FUZZ_CHECK(!got);  // no host name holds one
        return;
    }
    if (!parts) {
        FUZZ_CHECK(got && got->empty());  // refused
        return;
    }
    if (parts->empty()) FUZZ_CHECK(!got);
    if (!got) return;
    FUZZ_CHECK(!got->empty() && !root.empty());

    // D:NAME is NAME in the root folder of D:.
    const bool from_root = lettered || (!rest.empty() && (rest.front() == '\\' || rest.front() == '/'));
    std::optional<std::string> mapped;
    for (const DriveMapping& d : drives) {
        if (lettered && d.letter == upper_ascii(path[0])) mapped = d.directory;
    }
    if (!from_root) {
        FUZZ_CHECK(root == cwd);
    } else if (mapped) {
        FUZZ_CHECK(root == *mapped);
    } else {
        // A drive given or found before; else a guess, which is never made
        // for a file to be written and never reaches the host's "/".
        bool given = false;
        for (const DriveMapping& d : drives) given = given || root == d.directory;
        FUZZ_CHECK(given || (!may_be_missing && root != "/" && is_ancestor_or_same(root, pcboard_folder)));
    }

    // Under the root, one host part per DOS part, equal but for case.
    const std::string prefix = root.back() == '/' ? root : root + "/";
    FUZZ_CHECK(got->rfind(prefix, 0) == 0);
    const std::vector<std::string> below = host_parts(std::string_view(*got).substr(prefix.size()));
    FUZZ_CHECK(below.size() == parts->size());
    for (std::size_t i = 0; i < below.size(); ++i) FUZZ_CHECK(equals_ignoring_case(below[i], (*parts)[i]));

    if (may_be_missing) {
        const std::size_t slash = got->find_last_of('/');
        FUZZ_CHECK(is_folder(slash == 0 ? "/" : got->substr(0, slash)));
    } else {
        FUZZ_CHECK(exists(*got));
    }
}

void check_host_path(const std::string& path, std::vector<DriveMapping> drives, bool may_be_missing) {
    const auto translated = translate_dos_path(path, drives, pcboard_folder, cwd, may_be_missing);
    const std::size_t before = drives.size();
    const std::string got = host_path_for(path, drives, pcboard_folder, cwd, may_be_missing);
    if (!is_dos_path(path)) {
        FUZZ_CHECK(got == path);
        FUZZ_CHECK(drives.size() == before);
        return;
    }
    FUZZ_CHECK(got == (translated ? *translated : may_be_missing ? std::string() : path));
    FUZZ_CHECK(drives.size() <= before + 1);
    if (drives.size() > before) {
        FUZZ_CHECK(has_drive_letter(path) && drives.back().letter == upper_ascii(path[0]));
        // The root it learnt serves the same path the same way.
        std::vector<DriveMapping> again = drives;
        FUZZ_CHECK(host_path_for(path, again, pcboard_folder, cwd, may_be_missing) == got);
        FUZZ_CHECK(again.size() == drives.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    make_tree();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 300) return 0;
    const std::uint8_t flags = data[0];
    const std::string path(reinterpret_cast<const char*>(data + 1), size - 1);

    std::vector<DriveMapping> drives;
    if (flags & 1) drives.push_back(DriveMapping{'C', board + "/c"});
    if (flags & 2) drives.push_back(DriveMapping{'D', board + "/d"});
    if (flags & 4) drives.push_back(DriveMapping{'C', board + "/d"});  // the later one wins
    if (flags & 8) drives.push_back(DriveMapping{'E', board + "/c/PCB"});
    const bool may_be_missing = (flags & 16) != 0;

    check_translation(path, drives, may_be_missing);
    check_host_path(path, drives, may_be_missing);

    if (const auto drive = parse_drive_option(path, cwd)) {
        FUZZ_CHECK(drive->letter >= 'A' && drive->letter <= 'Z');
        FUZZ_CHECK(!drive->directory.empty() && drive->directory.front() == '/');
    }
    return 0;
}
