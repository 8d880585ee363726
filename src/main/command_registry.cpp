#include "command_registry.hpp"

#include <array>
#include <cstdint>

#include "extra_windows.hpp"
#include "remote_desktop.hpp"
#include "signin.hpp"
#include "tervik.hpp"
#include "tts.hpp"
#include "update.hpp"
#include "window_commands.hpp"

namespace kelvo {

namespace {

// The page commands.
constexpr std::array REGISTRY = {
    command("tts_stop", Run::sync, tts_stop),
    command("tts_speak", Run::sync, tts_speak),
    command("tts_available", Run::sync, tts_available),
    command("kelvo_rd_info", Run::async, kelvo_rd_info),
    command("kelvo_rd_start", Run::async, kelvo_rd_start),
    command("kelvo_gate_open", Run::sync, kelvo_gate_open),
    command("kelvo_gate_show", Run::sync, kelvo_gate_open),  // two names for one behaviour
    command("kelvo_app_ready", Run::sync, kelvo_app_ready),
    command("kelvo_window_ctl", Run::async, kelvo_window_ctl),
    command("kelvo_open_window", Run::async, kelvo_open_window),
    command("kelvo_signin_mint", Run::async, kelvo_signin_mint),
    command("kelvo_update_begin", Run::sync, kelvo_update_begin),
    command("kelvo_update_chunk", Run::sync, kelvo_update_chunk),
    command("kelvo_tervik_begin", Run::sync, kelvo_tervik_begin),
    command("kelvo_tervik_chunk", Run::sync, kelvo_tervik_chunk),
    command("kelvo_signin_share", Run::async, kelvo_signin_share),
    command("kelvo_signin_state", Run::sync, kelvo_signin_state),
    command("kelvo_tervik_cancel", Run::sync, kelvo_tervik_cancel),
    command("kelvo_tervik_launch", Run::sync, kelvo_tervik_launch),
    command("kelvo_signin_forget", Run::async, kelvo_signin_forget),
    command("kelvo_update_install", Run::sync, kelvo_update_install),
    command("kelvo_tervik_install", Run::async, kelvo_tervik_install),
    command("kelvo_open_app_window", Run::sync, kelvo_open_app_window),
    command("kelvo_rd_new_password", Run::async, kelvo_rd_new_password),
    command("kelvo_rd_set_password", Run::async, kelvo_rd_set_password),
    command("kelvo_tervik_installed", Run::async, kelvo_tervik_installed),
    command("kelvo_signin_forget_here", Run::async, kelvo_signin_forget_here),
    // Declared and granted, answered by nothing: they end in not-found.
    permission_only("lumo_devtools"),
    permission_only("lumo_private_window"),
    permission_only("lumo_set_options"),
};

constexpr std::size_t MIN_NAME = 8;
constexpr std::size_t MAX_NAME = 24;

static_assert(REGISTRY.size() <= UINT8_MAX);
static_assert([] {
  for (std::size_t i = 0; i < REGISTRY.size(); ++i) {
    const CommandSpec& e = REGISTRY[i];
    if (e.name.size() < MIN_NAME || e.name.size() > MAX_NAME) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (REGISTRY[j].name == e.name) return false;
  }
  return true;
}(), "command names are unique and 8 to 24 bytes long");

// Positions of the handled commands grouped by name length, built at compile time.
struct LengthIndex {
  std::array<std::array<std::uint8_t, REGISTRY.size()>, MAX_NAME + 1> slots{};
  std::array<std::uint8_t, MAX_NAME + 1> counts{};
};

constexpr LengthIndex make_index() {
  LengthIndex index{};
  for (std::size_t i = 0; i < REGISTRY.size(); ++i) {
    if (!REGISTRY[i].handled()) continue;
    const std::size_t len = REGISTRY[i].name.size();
    index.slots[len][index.counts[len]++] = static_cast<std::uint8_t>(i);
  }
  return index;
}

constexpr LengthIndex INDEX = make_index();

std::string permission_suffix(std::string_view command) {
  std::string s(command);
  for (char& ch : s)
    if (ch == '_') ch = '-';
  return s;
}

}  // namespace

std::span<const CommandSpec> command_registry() { return REGISTRY; }

const CommandSpec* find_command(std::string_view name) {
  const std::size_t len = name.size();
  if (len < MIN_NAME || len > MAX_NAME) return nullptr;
  for (std::size_t k = 0; k < INDEX.counts[len]; ++k) {
    const CommandSpec& e = REGISTRY[INDEX.slots[len][k]];
    if (e.name == name) return &e;
  }
  return nullptr;
}

std::string allow_permission(std::string_view command) { return "allow-" + permission_suffix(command); }
std::string deny_permission(std::string_view command) { return "deny-" + permission_suffix(command); }

}  // namespace kelvo
