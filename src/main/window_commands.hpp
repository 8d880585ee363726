// Commands that act on the calling window.
#pragma once

#include "runtime/app.hpp"

namespace kelvo {

inline constexpr double CTL_DEFAULT_WIDTH = 1280, CTL_DEFAULT_HEIGHT = 800;
inline constexpr double CTL_MIN_WIDTH = 320, CTL_MAX_WIDTH = 7680;
inline constexpr double CTL_MIN_HEIGHT = 240, CTL_MAX_HEIGHT = 4320;

// The inner size "size" asks for: defaults, then limited to the bounds.
rt::Size ctl_size(std::optional<double> width, std::optional<double> height);

rt::Result<rt::Json> window_ctl(const rt::Window& window, const rt::Args& args);
rt::Result<rt::Json> gate_open(const rt::Window& window);
rt::Result<rt::Json> app_ready(const rt::Window& window);

}  // namespace kelvo
