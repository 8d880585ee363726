#include "command_registry.hpp"

#include "command_list.hpp"
#include "command_names.hpp"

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

// The page commands, expanded from the one list.
#define X_COMMAND(name, run) command(#name, Run::run, name),
#define X_PERMISSION_ONLY(name) permission_only(#name),
constexpr std::array REGISTRY = {KELVO_COMMAND_LIST};
#undef X_COMMAND
#undef X_PERMISSION_ONLY

constexpr std::size_t MIN_NAME = 8;
constexpr std::size_t MAX_NAME = 24;

static_assert(REGISTRY.size() <= UINT8_MAX);
static_assert(REGISTRY.size() == COMMAND_NAMES.size());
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


}  // namespace kelvo
