#pragma once
// The command line and every text printed before the status screen exists.
#include <string>
#include <vector>

#include "run/settings.h"

namespace zental {

// Examines the arguments after the program's name, setting config_path, the
// exclusion flags and direct_video. Prints the usage text and ends the run at
// "/?", the full help at "-h" or "--help", and the version at "--version". Each argument that
// no option matches adds a line to `warnings`, when given. Without "/F:", a
// "ZENTAL.CFG" missing from the current directory gives way to an entry whose
// name differs only in case.
void parse_command_line(const std::vector<std::string>& args, Settings& settings, bool& direct_video,
                        std::vector<std::string>* warnings = nullptr);

[[noreturn]] void print_usage();
// Every option, one a line, and what steers a run; then the run ends.
[[noreturn]] void print_help();
// "zental VERSION", then the run ends.
[[noreturn]] void print_version();

// Ends the run when every report is excluded.
void check_exclusions(const Settings& settings);

// Ends the run when the configuration file cannot be opened for reading.
void check_config_present(const Settings& settings);

}  // namespace zental
