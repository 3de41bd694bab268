/*
 * Hands the command line, program name included, to zental::run and returns its result.
 */
#include <string>
#include <vector>

#include "run/run_driver.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    return zental::run(args);
}
