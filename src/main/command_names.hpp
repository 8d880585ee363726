// The names of the page commands and their permissions, without their
// bodies: what the application context needs for the permission table, kept
// free of the windowing code so that the start-up can build it.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "command_list.hpp"

namespace kelvo {

#define X_COMMAND(name, run) std::string_view(#name),
#define X_PERMISSION_ONLY(name) std::string_view(#name),
// Every declared command, handled or not, in declaration order.
inline constexpr std::array COMMAND_NAMES = {KELVO_COMMAND_LIST};
#undef X_COMMAND
#undef X_PERMISSION_ONLY

// "allow-" / "deny-" and the command name with '-' for '_'.
inline std::string permission_suffix(std::string_view command) {
  std::string s(command);
  for (char& ch : s)
    if (ch == '_') ch = '-';
  return s;
}
inline std::string allow_permission(std::string_view command) { return "allow-" + permission_suffix(command); }
inline std::string deny_permission(std::string_view command) { return "deny-" + permission_suffix(command); }

}  // namespace kelvo
