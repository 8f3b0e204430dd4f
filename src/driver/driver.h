// Program entry: start-up of every module, the command line, the choice of
// mode and the program-wide run state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace driver {

// Runs the program with the command line; returns the exit code.
int Main(int argc, char** argv);

}  // namespace driver
