// Entry of the sign-out part (the shared library the executable loads for
// "--kelvo-signout").
#include "cli_modes.hpp"
#include "signin_log.hpp"

extern "C" [[gnu::visibility("default")]] int kelvo_signout_main() {
  kelvo::install_signin_log();
  return kelvo::run_signout_mode();
}
