// Events from native code to the pages that listen for them.
#include "app.impl.hpp"

namespace rt::gtk {

namespace {

// Drops the event without running any script when the window is closed or its page has no listener
// entry for this name.
void emit_to(Window::Impl& w, const std::string& script, std::string_view event) {
  if (!w.alive) return;
  auto it = w.page_listeners.find(event);
  if (it == w.page_listeners.end() || it->second.empty()) return;
  run_script(w, script);
}

}  // namespace

// Accepts 1 to 256 bytes of ASCII letters, digits and `-/:_`, so `app:file-open` passes while `a
// b` and any non-ASCII byte fail.
bool valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > 256) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void emit_event(App::Impl& app, Window::Impl* target, std::string_view event, const std::string& payload_json) {
  const std::string script =
      "__RT_INTERNALS__.e(" + script_string(event) + "," + script_string(payload_json) + ")";
  if (target) {
    emit_to(*target, script, event);
    return;
  }
  // The windows are copied so that the scripts run with the mutex released; the shared pointers
  // keep each one valid if it leaves the map meanwhile.
  std::vector<std::shared_ptr<Window::Impl>> all;
  {
    std::lock_guard lock(app.windows_mutex);
    all.reserve(app.windows.size());
    for (const auto& [label, w] : app.windows) all.push_back(w);
  }
  for (const auto& w : all) emit_to(*w, script, event);
}

}  // namespace rt::gtk
