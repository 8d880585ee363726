// Commands that act on the calling window.
#pragma once

#include "runtime/app.hpp"

namespace kelvo {

inline constexpr double CTL_DEFAULT_WIDTH = 1280, CTL_DEFAULT_HEIGHT = 800;
inline constexpr double CTL_MIN_WIDTH = 320, CTL_MAX_WIDTH = 7680;
inline constexpr double CTL_MIN_HEIGHT = 240, CTL_MAX_HEIGHT = 4320;

// The inner size "size" asks for: defaults, then limited to the bounds.
rt::Size ctl_size(std::optional<double> width, std::optional<double> height);

// Command bodies (see command_registry.hpp); each acts on the calling window.
rt::Result<rt::Json> kelvo_window_ctl(rt::Invoke& call);
rt::Result<rt::Json> kelvo_gate_open(rt::Invoke& call);
// The same behaviour under its second name.
inline rt::Result<rt::Json> kelvo_gate_show(rt::Invoke& call) { return kelvo_gate_open(call); }
rt::Result<rt::Json> kelvo_app_ready(rt::Invoke& call);

}  // namespace kelvo
