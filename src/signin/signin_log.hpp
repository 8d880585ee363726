// The shell's sign-in log lines on standard error.
#pragma once

#include <string_view>

namespace kelvo {

// Writes "[kelvo-signin] " + text + a line feed to standard error in one write.
void signin_log(std::string_view text);

// Makes the shared-signin library's notes sign-in log lines. The executable
// and each part it loads hold their own copy of the library, so each installs
// the sink in its own.
void install_signin_log();

}  // namespace kelvo
