#include "cli_modes.hpp"

#include <algorithm>

#include "signin/vault.hpp"

namespace kelvo {
namespace {

constexpr std::string_view kSignoutFlag = "--kelvo-signout";
constexpr std::string_view kStateFlag = "--kelvo-signin-state";

constexpr int kModeDone = 0;

}  // namespace

void write_mode_line(std::FILE* stream, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

int run_state_mode() {
  // Of the sign-in context only the store identity is needed here.
  const auto record = signin::read_shared_record(signin::make_vault_identity());
  const bool signed_in = record && record->has_value();
  write_mode_line(stdout, signed_in ? "shared sign-in: signed in" : "shared sign-in: signed out");
  return kModeDone;
}

std::optional<int> run_command_line_modes(const std::vector<std::string>& args) {
  const auto given = [&args](std::string_view flag) { return std::ranges::find(args, flag) != args.end(); };
  if (given(kStateFlag)) return run_state_mode();
  if (given(kSignoutFlag)) return run_signout_mode();
  return std::nullopt;
}

}  // namespace kelvo
