#pragma once
// Paths that a board running under a DOS emulator keeps in its files
// (C:\PCB\MAIN\USERS), found again in the host folder that holds that drive.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zental {

struct DriveMapping {
    char letter;            // 'A'..'Z'
    std::string directory;  // host folder holding the drive's root
};

// A drive letter and colon at the start, or a backslash anywhere.
bool is_dos_path(std::string_view path);

// A path from a root ("/", "\\") or on a drive ("C:", "D:NAME"): the current
// folder takes no part in it.
bool starts_from_root(std::string_view dos_path);

// "/DRIVE:X=DIR" (option name and letter in either case); nullopt for any
// other argument. A relative DIR is taken from `current_directory`.
std::optional<DriveMapping> parse_drive_option(std::string_view argument, const std::string& current_directory);

// The host path for `dos_path`. `drives` holds the mappings given on the
// command line (and roots found earlier); `pcboard_folder` is the absolute
// folder where PCBOARD.DAT was found, from which an unmapped drive's root is
// guessed: the nearest folder above it, short of the host's "/", under which
// the path's folders exist. `may_be_missing` marks a file to be written: its
// last component may not exist yet (it keeps the name as written), and its
// drive is never guessed. "D:NAME" is NAME in the root folder of D:. Returns
// nullopt when neither the map nor the guess resolves the path, and an empty
// text when it would climb above its drive root, by ".." or by a link that
// leads out of the root's folder (that link then named in `refusal`, when
// given). The root that served is stored in `root_used` when given.
std::optional<std::string> translate_dos_path(std::string_view dos_path, const std::vector<DriveMapping>& drives,
                                              const std::string& pcboard_folder, const std::string& current_directory,
                                              bool may_be_missing, std::string* root_used = nullptr,
                                              std::string* refusal = nullptr);

// Why a path to be written could not be translated, for a message: its
// drive has no folder known for it, it leads outside the drive's folder, or
// the folder it names is not there.
std::string untranslated_reason(std::string_view dos_path, const std::vector<DriveMapping>& drives,
                                const std::string& pcboard_folder, const std::string& current_directory);

// The text to open for a path read from PCBOARD.DAT or the configuration
// file: native paths as they stand, DOS paths translated. A DOS path that
// cannot be resolved is kept as written when it names an existing file, and
// gives an empty text (which no open accepts) when it would be created, so
// that a bulletin never lands in a file named "C:\PCB\BLT5" in the current
// folder. A drive root found by the guess is added to `drives` so that the
// next path on that drive uses it too. A link that leads out of the drive is
// named in `refusal`, when given.
std::string host_path_for(const std::string& path, std::vector<DriveMapping>& drives,
                          const std::string& pcboard_folder, const std::string& current_directory, bool may_be_missing,
                          std::string* refusal = nullptr);

}  // namespace zental
