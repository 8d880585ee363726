#pragma once

#include <string>

#include "shell_text.hpp"

namespace kelvo {

inline constexpr std::string_view ENGLISH_TITLE = "Sonavera — Sound Studio";
inline constexpr std::string_view PERSIAN_TITLE = "سوناورا";

// The main window's title from LANGUAGE, LC_ALL, LC_MESSAGES and LANG.
std::string choose_main_title(EnvLookup env = read_env);

}  // namespace kelvo
