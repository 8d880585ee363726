// The layer's own default command set, answered by the layer itself after the
// permission table has let a call through, and the permission manifests that
// grant it.
//
// Manifests (grant them like any other: "core:default" gathers every group):
//   "core:app"     allow-/deny- name, version, identifier, runtime-version
//   "core:event"   allow-/deny- listen, unlisten, emit, emit-to
//   "core:window"  allow-/deny- title, inner-size, outer-size, inner-position, outer-position,
//                  scale-factor, is-maximized, is-fullscreen, is-visible, is-focused,
//                  is-decorated, toggle-maximize
//   "core:webview" allow-/deny- labels
//   "core"         no permissions; default set = the four groups' default sets
// Each group's default set holds all of its allow- permissions. A command
// "core:<group>|<name>" has the permissions "allow-<name>" / "deny-<name>"
// with '_' written as '-'.
//
// Commands, answers and arguments (window reads act on the calling window):
//   core:app|name, core:app|version, core:app|identifier    -> text from AppContext
//   core:app|runtime_version                                -> the layer's version text
//   core:event|listen   {event, id}          -> null  (the page API's listen() sends it)
//   core:event|unlisten {event, id}          -> null
//   core:event|emit     {event, payload?}    -> null  to every listening page
//   core:event|emit_to  {target, event, payload?} -> null  to the page of window `target`
//   core:window|title -> text;  inner_size / outer_size -> {width, height};
//   inner_position / outer_position -> {x, y};  scale_factor -> number;
//   is_maximized / is_fullscreen / is_visible / is_focused / is_decorated -> boolean;
//   core:window|toggle_maximize -> null
//   core:webview|labels -> array of the labels of all webviews (one per window)
// Event names: 1 to 256 characters of A-Z a-z 0-9 '-' '/' ':' '_'.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "runtime/permissions.hpp"

namespace rt {

inline constexpr std::string_view kRuntimeVersion = "0.1.0";

// Every command name of the default set, in manifest order (kept apart from
// the handlers so that the manifests can be made without GTK or WebKit).
inline constexpr std::array<std::string_view, 21> kDefaultCommandNames = {
    "core:app|name",           "core:app|version",         "core:app|identifier",
    "core:app|runtime_version", "core:event|listen",        "core:event|unlisten",
    "core:event|emit",         "core:event|emit_to",       "core:window|title",
    "core:window|inner_size",  "core:window|outer_size",   "core:window|inner_position",
    "core:window|outer_position", "core:window|scale_factor", "core:window|is_maximized",
    "core:window|is_fullscreen", "core:window|is_visible", "core:window|is_focused",
    "core:window|is_decorated", "core:window|toggle_maximize", "core:webview|labels",
};

// The manifests "core:app", "core:event", "core:window", "core:webview" and "core".
std::vector<Manifest> default_manifests();

// Every command name of the default set, in manifest order.
const std::vector<std::string_view>& default_command_names();

}  // namespace rt
