// The command-line modes "--kelvo-signin-state" and "--kelvo-signout": they
// answer before any window exists and end the process.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kelvo {

// Looks for the two mode flags among all of `args` (the program name
// included; whole elements, byte for byte). Nothing when neither is there.
// Otherwise builds the sign-in context, runs the mode, writes its one line
// and gives the exit status: "--kelvo-signin-state" (which wins when both are
// given) prints the state on standard output and gives 0; "--kelvo-signout"
// prints the signed-out line on standard output and gives 0, or the failure
// line on standard error and gives 2. The shared sign-in switch is not asked.
std::optional<int> run_command_line_modes(const std::vector<std::string>& args);

}  // namespace kelvo
