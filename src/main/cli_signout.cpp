// The sign-out mode in-process: the whole sign-in context, client included.
#include <string>

#include "cli_modes.hpp"
#include "signin/context.hpp"
#include "signin/dir.hpp"
#include "signin/signout.hpp"

namespace kelvo {
namespace {

constexpr int kModeDone = 0;
constexpr int kSignoutFailed = 2;

}  // namespace

int run_signout_mode() {
  // Fields made in the order of the start-up: the directory, the store
  // identity, the client, the lock wait.
  const signin::SigninContext context = signin::build_signin_context(signin::resolve_signin_dir());
  const auto outcome = signin::sign_out_everywhere(context);
  if (!outcome) {
    write_mode_line(stderr, "shared sign-in: sign-out failed (" + std::string(outcome.error().word()) + ")");
    return kSignoutFailed;
  }
  write_mode_line(stdout,
                  *outcome ? "shared sign-in: signed out (record removed)" : "shared sign-in: signed out (no record)");
  return kModeDone;
}

}  // namespace kelvo
