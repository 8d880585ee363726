// Events from native code to the pages that listen for them (each delivered
// by evaluating one call of the page API in the page), and the toolkit side of
// the layer's default command set.
#include "app.impl.hpp"
#include "runtime/default_commands.hpp"
#include "runtime/origin.hpp"

namespace rt::gtk {

namespace {

// Carries native events into pages and answers the layer's default commands for a window.
// emit_event builds the script once and passes it through emit_to, which skips windows that are
// gone or whose page does not listen. For a page call, answer_default_command wraps the calling
// window in a Host and runs the shared command set against it; that set reaches windows, listeners
// and emits through the Host, and its result settles the call's reply.
void emit_to(Window::Impl& w, const std::string& script, std::string_view event) {
  if (!w.alive || !w.page_listeners.listens(event)) return;
  run_script(w, script);
}

Json size_json(const Size& s) { return {{"width", s.width}, {"height", s.height}}; }
Json position_json(const Position& p) { return {{"x", p.x}, {"y", p.y}}; }

// An error passes through with its text unchanged; to_json runs on a value only, so a size of 800
// by 600 gives {"width": 800, "height": 600}.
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
// Success has no value of its own, so it becomes JSON null.
Result<Json> done(const Status& status) {
  if (!status) return fail(status.error());
  return Json(nullptr);
}

// Holds references only, so it must not outlive the call it is built for; answer_default_command
// keeps it on the stack.
class Host final : public DefaultCommandHost {
 public:
  Host(App::Impl& app, Window::Impl& w, const Window& window) : app_(app), w_(w), window_(window) {}

  const AppContext& context() const override { return app_.context; }
  PageListeners& listeners() override { return w_.page_listeners; }

  std::vector<std::string> labels() const override {
    std::vector<std::string> out;
    std::lock_guard lock(app_.windows_mutex);
    out.reserve(app_.windows.size());
    for (const auto& [label, w] : app_.windows) out.push_back(label);
    return out;
  }

  // A null target means every window. False means only that no window has the label; a window
  // whose page does not listen still gives true.
  bool emit(const std::string* target, const std::string& event, const std::string& payload_json) override {
    if (!target) {
      emit_event(app_, nullptr, event, payload_json);
      return true;
    }
    auto window = app_.find(*target);
    if (!window) return false;
    emit_event(app_, window.get(), event, payload_json);
    return true;
  }

  Result<Json> window(WindowQuery query) override {
    const Window& c = window_;
    switch (query) {
      case WindowQuery::Title: return read(c.title());
      case WindowQuery::InnerSize: return read(c.inner_size(), size_json);
      case WindowQuery::OuterSize: return read(c.outer_size(), size_json);
      case WindowQuery::InnerPosition: return read(c.inner_position(), position_json);
      case WindowQuery::OuterPosition: return read(c.outer_position(), position_json);
      case WindowQuery::ScaleFactor: return read(c.scale_factor());
      case WindowQuery::IsMaximized: return read(c.is_maximized());
      case WindowQuery::IsFullscreen: return read(c.is_fullscreen());
      case WindowQuery::IsVisible: return read(c.is_visible());
      case WindowQuery::IsFocused: return read(c.is_focused());
      case WindowQuery::IsDecorated: return read(c.is_decorated());
      case WindowQuery::ToggleMaximize: {
        // The state is read first, and a failed read returns before anything changes.
        auto maximized = c.is_maximized();
        if (!maximized) return fail(maximized.error());
        return done(*maximized ? c.unmaximize() : c.maximize());
      }
    }
    return fail("unknown window query");
  }

 private:
  App::Impl& app_;
  Window::Impl& w_;
  const Window& window_;
};

}  // namespace

void emit_event(App::Impl& app, Window::Impl* target, std::string_view event, const std::string& payload_json) {
  // The payload goes in as a string argument, not as an object literal, because the page's deliver
  // parses it as JSON text.
  const std::string script =
      "__RT_INTERNALS__.e(" + script_string(event) + "," + script_string(payload_json) + ")";
  if (target) {
    emit_to(*target, script, event);
    return;
  }
  // The shared pointers are copied under the lock and the scripts run after it is released, so the
  // windows stay alive without the mutex being held.
  std::vector<std::shared_ptr<Window::Impl>> all;
  {
    std::lock_guard lock(app.windows_mutex);
    all.reserve(app.windows.size());
    for (const auto& [label, w] : app.windows) all.push_back(w);
  }
  for (const auto& w : all) emit_to(*w, script, event);
}

bool answer_default_command(App::Impl& app, Invoke& call) {
  Host host(app, *ImplAccess::of(call.window), call.window);
  auto answer = run_default_command(host, call);
  // Empty means the name is no default command: the reply is left untouched and the caller goes on
  // to the application's handler.
  if (!answer) return false;
  if (*answer)
    call.reply.resolve(std::move(**answer));
  else
    call.reply.reject(std::move(answer->error()));
  return true;
}

}  // namespace rt::gtk
