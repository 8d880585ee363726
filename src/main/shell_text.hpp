// Text rules of the shell's start-up and windows: the start address, the boot
// language, the bootstrap script and its quoting, window labels and sizes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context.hpp"
#include "start_url.hpp"
#include "url/url.hpp"

namespace kelvo {

// The page's two-letter boot language from LC_ALL, LC_MESSAGES and LANG
// (the first whose language part lower-cases to exactly two bytes), or "".
using EnvLookup = std::optional<std::string> (*)(const char* name);
std::optional<std::string> read_env(const char* name);
std::string boot_language(EnvLookup env = read_env);

// A double-quoted script string literal whose value is exactly `text`.
std::string quote_js_string(std::string_view text);

// Bootstrap of the main window and of an extra window; each ends with the bridge script.
std::string main_bootstrap(std::string_view start_url, std::string_view boot_lang);
std::string extra_window_bootstrap(std::string_view panel_url);

// True when `address` begins with the four bytes "http".
bool is_web_address(std::string_view address);

// Extra-window label: ASCII letters, digits, '_' and '-' of `wanted`, at most
// 48 kept; "kelvo-game" when absent, empty or nothing was kept.
std::string filter_window_label(const std::optional<std::string>& wanted);

// lo when v < lo, hi when v > hi, else v (no rounding).
double limit(double v, double lo, double hi);

}  // namespace kelvo
