// The layer's own default command set and the manifests that grant it.
#include "runtime/default_commands.hpp"

#include <algorithm>
#include <array>

#include "runtime/events.hpp"

namespace rt {

namespace {

using Handler = Result<Json> (*)(DefaultCommandHost& host, const Invoke& call);

struct Command {
  std::string_view name;  // "core:<group>|<name>"
  Handler run;
};

Result<std::string> event_arg(const Invoke& call) {
  auto event = call.args.text(call.command, "event");
  if (!event) return event;
  if (!valid_event_name(*event))
    return fail(call.command + ": invalid event name (1 to 256 of A-Z a-z 0-9 - / : _)");
  return event;
}

// Arguments are nested no deeper than the channel lets in, so the payload can
// be written out recursively.
std::string payload_arg(const Invoke& call) {
  const Json& args = call.args.json();
  if (!args.is_object()) return "null";
  auto it = args.find("payload");
  if (it == args.end()) return "null";
  return it->dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<Json> event_listen(DefaultCommandHost& host, const Invoke& call) {
  auto event = event_arg(call);
  if (!event) return fail(event.error());
  auto id = call.args.u64(call.command, "id");
  if (!id) return fail(id.error());
  if (!host.listeners().add(*event, *id)) return fail(call.command + ": too many listeners");
  return Json(nullptr);
}

Result<Json> event_unlisten(DefaultCommandHost& host, const Invoke& call) {
  auto event = event_arg(call);
  if (!event) return fail(event.error());
  auto id = call.args.u64(call.command, "id");
  if (!id) return fail(id.error());
  host.listeners().remove(*event, *id);
  return Json(nullptr);
}

Result<Json> event_emit(DefaultCommandHost& host, const Invoke& call) {
  auto event = event_arg(call);
  if (!event) return fail(event.error());
  host.emit(nullptr, *event, payload_arg(call));
  return Json(nullptr);
}

Result<Json> event_emit_to(DefaultCommandHost& host, const Invoke& call) {
  auto target = call.args.text(call.command, "target");
  if (!target) return fail(target.error());
  auto event = event_arg(call);
  if (!event) return fail(event.error());
  if (!host.emit(&*target, *event, payload_arg(call)))
    return fail(call.command + ": no window with label `" + *target + "`");
  return Json(nullptr);
}

template <WindowQuery Q>
Result<Json> window_query(DefaultCommandHost& host, const Invoke&) {
  return host.window(Q);
}

constexpr std::array kCommands = {
    Command{"core:app|name", [](DefaultCommandHost& h, const Invoke&) -> Result<Json> { return h.context().product_name; }},
    Command{"core:app|version", [](DefaultCommandHost& h, const Invoke&) -> Result<Json> { return h.context().version; }},
    Command{"core:app|identifier",
            [](DefaultCommandHost& h, const Invoke&) -> Result<Json> { return h.context().identifier; }},
    Command{"core:app|runtime_version",
            [](DefaultCommandHost&, const Invoke&) -> Result<Json> { return std::string(kRuntimeVersion); }},
    Command{"core:event|listen", &event_listen},
    Command{"core:event|unlisten", &event_unlisten},
    Command{"core:event|emit", &event_emit},
    Command{"core:event|emit_to", &event_emit_to},
    Command{"core:window|title", &window_query<WindowQuery::Title>},
    Command{"core:window|inner_size", &window_query<WindowQuery::InnerSize>},
    Command{"core:window|outer_size", &window_query<WindowQuery::OuterSize>},
    Command{"core:window|inner_position", &window_query<WindowQuery::InnerPosition>},
    Command{"core:window|outer_position", &window_query<WindowQuery::OuterPosition>},
    Command{"core:window|scale_factor", &window_query<WindowQuery::ScaleFactor>},
    Command{"core:window|is_maximized", &window_query<WindowQuery::IsMaximized>},
    Command{"core:window|is_fullscreen", &window_query<WindowQuery::IsFullscreen>},
    Command{"core:window|is_visible", &window_query<WindowQuery::IsVisible>},
    Command{"core:window|is_focused", &window_query<WindowQuery::IsFocused>},
    Command{"core:window|is_decorated", &window_query<WindowQuery::IsDecorated>},
    Command{"core:window|toggle_maximize", &window_query<WindowQuery::ToggleMaximize>},
    Command{"core:webview|labels", [](DefaultCommandHost& h, const Invoke&) -> Result<Json> { return h.labels(); }},
};

std::string_view group_of(std::string_view name) { return name.substr(0, name.find('|')); }

std::string permission_suffix(std::string_view name) {
  std::string suffix(name.substr(name.find('|') + 1));
  std::replace(suffix.begin(), suffix.end(), '_', '-');
  return suffix;
}

}  // namespace

std::vector<Manifest> default_manifests() {
  std::vector<Manifest> manifests;
  Manifest core{"core", {}, {}};
  for (const Command& command : kCommands) {
    const std::string group(group_of(command.name));
    if (manifests.empty() || manifests.back().name != group) {
      manifests.push_back(Manifest{group, {}, {}});
      core.default_set.push_back(group + ":default");
    }
    Manifest& m = manifests.back();
    const std::string suffix = permission_suffix(command.name);
    m.permissions.push_back(Permission{"allow-" + suffix, {std::string(command.name)}, {}});
    m.permissions.push_back(Permission{"deny-" + suffix, {}, {std::string(command.name)}});
    m.default_set.push_back("allow-" + suffix);
  }
  manifests.push_back(std::move(core));
  return manifests;
}

const std::vector<std::string_view>& default_command_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const Command& command : kCommands) out.push_back(command.name);
    return out;
  }();
  return names;
}

std::optional<Result<Json>> run_default_command(DefaultCommandHost& host, const Invoke& call) {
  if (!call.command.starts_with("core:")) return std::nullopt;
  auto it = std::find_if(kCommands.begin(), kCommands.end(),
                         [&](const Command& c) { return c.name == call.command; });
  if (it == kCommands.end()) return std::nullopt;
  return it->run(host, call);
}

}  // namespace rt
