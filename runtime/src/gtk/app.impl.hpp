// Private state of the application, its windows and page answers, shared by
// the GTK/WebKit backend files. Everything marked "main thread" is touched
// only on the thread that runs the event loop.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "gtk.utils.hpp"
#include "runtime/app.hpp"
#include "runtime/events.hpp"
#include "runtime/origin.hpp"
#include "runtime/page_call.hpp"

namespace rt {

namespace gtk {

using Task = std::move_only_function<void()>;

// WebKit's reply object of one script message.
using ScriptReply =
    BoxRef<WebKitScriptMessageReply, &webkit_script_message_reply_ref, &webkit_script_message_reply_unref>;

// Work handed to the main thread. Open while the event loop runs; a task that
// is still queued when it closes is destroyed without running.
bool post_main(Task task);
bool on_main_thread();
bool main_loop_open();

inline constexpr std::string_view kLoopNotRunning = "the event loop is not running";

// Runs `fn` (returning a Result or Status) on the main thread and waits for
// its answer; runs it at once when called there.
template <class F>
auto call_main(F&& fn) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if (on_main_thread()) return fn();
  auto promise = std::make_shared<std::promise<R>>();
  std::future<R> answer = promise->get_future();
  const bool queued = post_main([promise, fn = std::forward<F>(fn)]() mutable {
    try {
      promise->set_value(fn());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  if (!queued) return fail(std::string(kLoopNotRunning));
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return fail(std::string(kLoopNotRunning));  // dropped when the loop ended
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace gtk

struct Window::Impl : std::enable_shared_from_this<Window::Impl> {
  explicit Impl(std::string l) : label(std::move(l)) {}

  const std::string label;
  std::atomic<bool> alive{false};

  // Main thread.
  App::Impl* app = nullptr;
  gtk::GRef<GtkWindow> window;
  gtk::GRef<WebKitWebView> webview;
  gtk::GRef<WebKitUserContentManager> content;
  std::vector<gtk::SignalHandle> signals;
  std::vector<std::function<void(WindowEvent)>> listeners;
  PageListeners page_listeners;  // of the current document
  // Dropped calls (no valid invoke key) get no answer: they stay pending in
  // the page as long as their reply objects live; the oldest are let go past
  // a limit, and all of them when the document goes.
  std::deque<gtk::ScriptReply> unanswered;
  // The origin of the document committed in the top frame, recorded when
  // WebKit commits it (never the address a navigation is loading); no
  // origin, granted nothing, before the first commit.
  PageOrigin origin;
  // The committed document's serial: unique in the process, new at every
  // commit (0 before the first), so work a document began can be told from
  // the next document's in the same window.
  std::uint64_t document = 0;
  RateLimitedLog drop_log;
  int requested_width = 0;  // last inner size asked for, in pixels
  int requested_height = 0;
  bool resize_pending = false;
  std::string loaded_address;  // the last address the layer itself loaded
};

// One page call's answer channel: WebKit's reply object of the script
// message, touched only on the main thread.
struct Reply::Impl {
  std::weak_ptr<Window::Impl> window;
  gtk::ScriptReply native;        // empty once answered
  gtk::GRef<JSCContext> context;  // where the answer value is made
  std::string command;            // named in the answer of a reply dropped unanswered
  std::atomic<bool> answered{false};
  ~Impl();
};

struct App::Impl {
  App* self = nullptr;
  AppContext context;
  CommandHandler handler;

  StateRegistry state;
  std::unique_ptr<WorkerPool> workers;
  std::unique_ptr<BlockingPool> blocking;

  std::string invoke_key;       // hex, per process
  std::string page_api_script;  // the page world's half, without the key
  std::string channel_script;   // the channel world's half, with the key in it

  gtk::GRef<WebKitWebContext> web_context;

  std::mutex loop_mutex;
  GMainLoop* loop = nullptr;
  bool loop_running = false;
  bool exit_requested = false;
  int exit_status = 0;
  bool in_setup = false;

  mutable std::mutex windows_mutex;
  std::map<std::string, std::shared_ptr<Window::Impl>, std::less<>> windows;

  bool request_exit(int status);
  std::shared_ptr<Window::Impl> find(std::string_view label) const;
};

struct ImplAccess {
  static Window window(std::shared_ptr<Window::Impl> impl) {
    Window w;
    w.impl_ = std::move(impl);
    return w;
  }
  static const std::shared_ptr<Window::Impl>& of(const Window& w) { return w.impl_; }
  static Reply reply(std::shared_ptr<Reply::Impl> impl) {
    Reply r;
    r.impl_ = std::move(impl);
    return r;
  }
  static App::Impl& of(App& app) { return *app.impl_; }
};

namespace gtk {

// Backend steps, each in the file named after the layer it wraps.
Status init_web_context(App::Impl& app);                                         // wkg.webview.cpp
void register_asset_scheme(App::Impl& app, WebKitWebContext* context);          // wkg.scheme.cpp
Result<std::shared_ptr<Window::Impl>> build_window(App::Impl& app, WindowSettings settings);  // gtk.window.cpp
Result<std::string> make_invoke_key();                                          // wkg.channel.cpp
std::string build_page_api_script(std::string_view key, bool expose_global);    // wkg.channel.cpp
std::string build_channel_world_script(std::string_view key);                   // wkg.channel.cpp
void attach_drop_handler(Window::Impl& window);                                 // wkg.webview.cpp
void attach_channel(Window::Impl& window);                                      // wkg.channel.cpp
void detach_channel(Window::Impl& window);                                      // wkg.channel.cpp
void release_unanswered(Window::Impl& window);                                  // wkg.channel.cpp
void run_script(Window::Impl& window, const std::string& script);              // wkg.channel.cpp
// Emits to every window (null target) or to one; payload given as JSON text.  // wkg.events.cpp
void emit_event(App::Impl& app, Window::Impl* target, std::string_view event, const std::string& payload_json);
bool answer_default_command(App::Impl& app, Invoke& call);                      // wkg.events.cpp

}  // namespace gtk

}  // namespace rt
