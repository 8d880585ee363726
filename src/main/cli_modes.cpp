#include "cli_modes.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "signin/context.hpp"
#include "signin/dir.hpp"
#include "signin/signout.hpp"
#include "signin/vault.hpp"

namespace kelvo {
namespace {

constexpr std::string_view kSignoutFlag = "--kelvo-signout";
constexpr std::string_view kStateFlag = "--kelvo-signin-state";

constexpr int kModeDone = 0;
constexpr int kSignoutFailed = 2;

void write_line(std::FILE* stream, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

std::optional<int> run_command_line_modes(const std::vector<std::string>& args) {
  const auto given = [&args](std::string_view flag) { return std::ranges::find(args, flag) != args.end(); };
  const bool state = given(kStateFlag);
  const bool signout = given(kSignoutFlag);
  if (!state && !signout) return std::nullopt;

  // Fields made in the order of the start-up: the directory, the store
  // identity, the client, the lock wait.
  const signin::SigninContext context = signin::build_signin_context(signin::resolve_signin_dir());

  if (state) {
    const auto record = signin::read_shared_record(context.identity);
    const bool signed_in = record && record->has_value();
    write_line(stdout, signed_in ? "shared sign-in: signed in" : "shared sign-in: signed out");
    return kModeDone;
  }

  const auto outcome = signin::sign_out_everywhere(context);
  if (!outcome) {
    write_line(stderr, "shared sign-in: sign-out failed (" + std::string(outcome.error().word()) + ")");
    return kSignoutFailed;
  }
  write_line(stdout, *outcome ? "shared sign-in: signed out (record removed)" : "shared sign-in: signed out (no record)");
  return kModeDone;
}

}  // namespace kelvo
