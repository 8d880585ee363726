// Further panel windows: inside this process, or as a second copy of the shell.
#pragma once

#include <string>
#include <string_view>

#include "runtime/app.hpp"

namespace kelvo {

inline constexpr double EXTRA_DEFAULT_WIDTH = 1280, EXTRA_DEFAULT_HEIGHT = 800;
inline constexpr double EXTRA_MIN_WIDTH = 480, EXTRA_MAX_WIDTH = 7680;
inline constexpr double EXTRA_MIN_HEIGHT = 360, EXTRA_MAX_HEIGHT = 4320;
// The product name Kelvo in Persian script.
inline constexpr std::string_view EXTRA_DEFAULT_TITLE = "کلوو";

struct PanelAddress {
  std::string panel_url;  // the built-in panel URL, serialised
  std::string url;        // the requested address, serialised
};

// The address check shared by both commands; `prefix` goes before the
// "bad address" and "foreign host refused" texts ("" for the app-window form).
rt::Result<PanelAddress> check_panel_address(std::string_view url, std::string_view no_panel_text,
                                             std::string_view prefix);

std::string resolve_window_title(const std::optional<std::string>& title);

// The inner size of a new extra window: defaults, then limited to the bounds.
rt::Size extra_window_size(std::optional<double> width, std::optional<double> height);

// Command bodies (see command_registry.hpp).
rt::Result<rt::Json> kelvo_open_window(rt::Invoke& call);
rt::Result<rt::Json> kelvo_open_app_window(rt::Invoke& call);

}  // namespace kelvo
