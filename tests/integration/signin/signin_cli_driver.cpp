// Runs the shell's command-line modes alone, as the shell's start-up does,
// for tests of the modes before (or without) the whole shell. Exits 64 when
// no mode flag was given.
#include <string>
#include <vector>

#include "cli_modes.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  const auto status = kelvo::run_command_line_modes(args);
  return status ? *status : 64;
}
