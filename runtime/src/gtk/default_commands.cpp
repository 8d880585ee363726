// The layer's own default command set and the manifests that grant it.
#include <algorithm>
#include <array>

#include "app.impl.hpp"
#include "runtime/default_commands.hpp"

namespace rt {

namespace {

using Handler = Result<Json> (*)(App::Impl& app, Window::Impl& w, Invoke& call);

struct Command {
  std::string_view name;  // "core:<group>|<name>"
  Handler run;
};

constexpr std::size_t kMaxPageListeners = 10000;

Json size_json(const Size& s) { return {{"width", s.width}, {"height", s.height}}; }
Json position_json(const Position& p) { return {{"x", p.x}, {"y", p.y}}; }

template <class T, class F>
Result<Json> read(const Result<T>& value, F to_json) {
  if (!value) return fail(value.error());
  return to_json(*value);
}
template <class T>
Result<Json> read(const Result<T>& value) {
  if (!value) return fail(value.error());
  return Json(*value);
}
Result<Json> done(const Status& status) {
  if (!status) return fail(status.error());
  return Json(nullptr);
}

Result<std::string> event_arg(const Invoke& call) {
  auto event = call.args.text(call.command, "event");
  if (!event) return event;
  if (!gtk::valid_event_name(*event))
    return fail(call.command + ": invalid event name (1 to 256 of A-Z a-z 0-9 - / : _)");
  return event;
}

std::string payload_arg(const Invoke& call) {
  const Json& args = call.args.json();
  auto it = args.find("payload");
  const Json payload = it == args.end() ? Json(nullptr) : *it;
  return payload.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<Json> event_listen(App::Impl&, Window::Impl& w, Invoke& call) {
  auto event = event_arg(call);
  if (!event) return fail(event.error());
  auto id = call.args.u64(call.command, "id");
  if (!id) return fail(id.error());
  if (w.page_listener_count >= kMaxPageListeners) return fail(call.command + ": too many listeners");
  if (w.page_listeners[*event].insert(*id).second) ++w.page_listener_count;
  return Json(nullptr);
}

Result<Json> event_unlisten(App::Impl&, Window::Impl& w, Invoke& call) {
  auto event = event_arg(call);
  if (!event) return fail(event.error());
  auto id = call.args.u64(call.command, "id");
  if (!id) return fail(id.error());
  if (auto it = w.page_listeners.find(*event); it != w.page_listeners.end() && it->second.erase(*id) > 0) {
    --w.page_listener_count;
    if (it->second.empty()) w.page_listeners.erase(it);
  }
  return Json(nullptr);
}

Result<Json> event_emit(App::Impl& app, Window::Impl&, Invoke& call) {
  auto event = event_arg(call);
  if (!event) return fail(event.error());
  gtk::emit_event(app, nullptr, *event, payload_arg(call));
  return Json(nullptr);
}

Result<Json> event_emit_to(App::Impl& app, Window::Impl&, Invoke& call) {
  auto target = call.args.text(call.command, "target");
  if (!target) return fail(target.error());
  auto event = event_arg(call);
  if (!event) return fail(event.error());
  auto window = app.find(*target);
  if (!window) return fail(call.command + ": no window with label `" + *target + "`");
  gtk::emit_event(app, window.get(), *event, payload_arg(call));
  return Json(nullptr);
}

Result<Json> webview_labels(App::Impl& app, Window::Impl&, Invoke&) {
  Json labels = Json::array();
  std::lock_guard lock(app.windows_mutex);
  for (const auto& [label, w] : app.windows) labels.push_back(label);
  return labels;
}

constexpr std::array kCommands = {
    Command{"core:app|name", [](App::Impl& a, Window::Impl&, Invoke&) -> Result<Json> { return a.context.product_name; }},
    Command{"core:app|version", [](App::Impl& a, Window::Impl&, Invoke&) -> Result<Json> { return a.context.version; }},
    Command{"core:app|identifier",
            [](App::Impl& a, Window::Impl&, Invoke&) -> Result<Json> { return a.context.identifier; }},
    Command{"core:app|runtime_version",
            [](App::Impl&, Window::Impl&, Invoke&) -> Result<Json> { return std::string(kRuntimeVersion); }},
    Command{"core:event|listen", &event_listen},
    Command{"core:event|unlisten", &event_unlisten},
    Command{"core:event|emit", &event_emit},
    Command{"core:event|emit_to", &event_emit_to},
    Command{"core:window|title", [](App::Impl&, Window::Impl&, Invoke& c) { return read(c.window.title()); }},
    Command{"core:window|inner_size",
            [](App::Impl&, Window::Impl&, Invoke& c) { return read(c.window.inner_size(), size_json); }},
    Command{"core:window|outer_size",
            [](App::Impl&, Window::Impl&, Invoke& c) { return read(c.window.outer_size(), size_json); }},
    Command{"core:window|inner_position",
            [](App::Impl&, Window::Impl&, Invoke& c) { return read(c.window.inner_position(), position_json); }},
    Command{"core:window|outer_position",
            [](App::Impl&, Window::Impl&, Invoke& c) { return read(c.window.outer_position(), position_json); }},
    Command{"core:window|scale_factor",
            [](App::Impl&, Window::Impl&, Invoke& c) { return read(c.window.scale_factor()); }},
    Command{"core:window|is_maximized",
            [](App::Impl&, Window::Impl&, Invoke& c) { return read(c.window.is_maximized()); }},
    Command{"core:window|is_fullscreen",
            [](App::Impl&, Window::Impl&, Invoke& c) { return read(c.window.is_fullscreen()); }},
    Command{"core:window|is_visible", [](App::Impl&, Window::Impl&, Invoke& c) { return read(c.window.is_visible()); }},
    Command{"core:window|is_focused", [](App::Impl&, Window::Impl&, Invoke& c) { return read(c.window.is_focused()); }},
    Command{"core:window|is_decorated",
            [](App::Impl&, Window::Impl&, Invoke& c) { return read(c.window.is_decorated()); }},
    Command{"core:window|toggle_maximize",
            [](App::Impl&, Window::Impl&, Invoke& c) -> Result<Json> {
              auto maximized = c.window.is_maximized();
              if (!maximized) return fail(maximized.error());
              return done(*maximized ? c.window.unmaximize() : c.window.maximize());
            }},
    Command{"core:webview|labels", &webview_labels},
};

// The names live in the GTK-free part of the layer (the manifests are made
// there); this table adds the handlers in the same order.
constexpr bool same_names() {
  if (kCommands.size() != kDefaultCommandNames.size()) return false;
  for (std::size_t i = 0; i < kCommands.size(); ++i)
    if (kCommands[i].name != kDefaultCommandNames[i]) return false;
  return true;
}
static_assert(same_names(), "the default command table and its names differ");

}  // namespace

namespace gtk {

bool answer_default_command(App::Impl& app, Invoke& call) {
  if (!call.command.starts_with("core:")) return false;
  auto it = std::find_if(kCommands.begin(), kCommands.end(),
                         [&](const Command& c) { return c.name == call.command; });
  if (it == kCommands.end()) return false;
  Window::Impl& w = *ImplAccess::of(call.window);
  auto answer = it->run(app, w, call);
  if (answer)
    call.reply.resolve(std::move(*answer));
  else
    call.reply.reject(std::move(answer.error()));
  return true;
}

}  // namespace gtk

}  // namespace rt
