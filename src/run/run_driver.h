#pragma once
// One run: the phases in their fixed order, from the command line to the
// finish summary.
#include <string>
#include <vector>

namespace zental {

// Runs zental with the argument list (program name first) and returns the
// exit status: 0 for a normal end or the usage text, 1 for a failure.
int run(const std::vector<std::string>& args);

}  // namespace zental
