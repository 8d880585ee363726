// The command-line modes "--kelvo-signin-state" and "--kelvo-signout": they
// answer before any window exists and end the process.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

// Looks for the two mode flags among all of `args` (the program name
// included; whole elements, byte for byte). Nothing when neither is there.
// Otherwise runs the mode, writes its one line and gives the exit status:
// "--kelvo-signin-state" (which wins when both are given) prints the state on
// standard output and gives 0; "--kelvo-signout" prints the signed-out line on
// standard output and gives 0, or the failure line on standard error and
// gives 2. The shared sign-in switch is not asked.
std::optional<int> run_command_line_modes(const std::vector<std::string>& args);

// The state mode: reads the shared record with the sign-in directory and the
// store identity (it makes no server call, so it needs no HTTP client).
int run_state_mode();

// The sign-out mode with the whole sign-in context. Defined by cli_signout.cpp;
// the executable instead links a stand-in that runs that same code from the
// sign-out part kept beside it (signout_part.hpp), so that the state mode and
// the windows never load the HTTP client.
int run_signout_mode();

// One line of a mode, with its line feed, flushed at once.
void write_mode_line(std::FILE* stream, std::string_view line);

}  // namespace kelvo
