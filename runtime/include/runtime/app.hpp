// The desktop webview layer: the application and its event loop, labelled
// windows with one webview each, the page channel and its gates, events,
// managed state and the task pools. GTK and WebKit types stay out of this
// header; `with_webview` hands the native web view as an opaque pointer.
//
// Pages. Every document loaded into a window's top frame (local or remote)
// gets, before any other script, the page API object `window.__RT__` (unless
// AppContext::global_page_api is off) and the internal object
// `window.__RT_INTERNALS__`, both with
//   invoke(command, args) -> Promise   resolves with the answer, rejects with the error text (a string);
//                                      args: an object (default {}) or raw bytes (ArrayBuffer / typed array)
//   listen(event, handler) -> Promise<id>   handler({event, id, payload}) for each emit of `event`
//   unlisten(id) -> Promise
// Frames never get them. No page script and no frame can post to the native
// side at all: its script-message handler and the invoke key live in a script
// world of the layer's own, whose half of the page side hands the page API's
// calls on (runtime/src/gtk/wkg.page_api.js.hpp). A page call passes three
// gates in order: the
// per-process invoke key (a call without it is dropped and never answered;
// drops write one line on stderr per window and second at most), the
// permission table for the window's label and the origin of the document
// committed in its top frame (recorded when WebKit commits it, so a
// navigation the shell has started does not lend the old document the next
// one's origin; refused with
// `<cmd> not allowed on window "<label>", webview "<label>", origin <o>`, where
// <o> is "local" or "<scheme>://<host>"), then the layer's default command set
// (runtime/default_commands.hpp) and the application's CommandHandler; a
// command nobody handles is answered "command <cmd> not found".
//
// Limits (runtime/page_call.hpp): a call's arguments nest at most 128 levels
// ("invalid page call: the arguments of <cmd> are nested deeper than 128
// levels"); a call holds at most 16 Mi UTF-16 units over all its strings (the
// page API refuses a larger one before sending it: "invoke: the call is larger
// than 16 Mi characters").
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/args.hpp"
#include "runtime/permissions.hpp"
#include "runtime/pools.hpp"
#include "runtime/result.hpp"
#include "runtime/state.hpp"

namespace rt {

using Json = nlohmann::json;

// Embedded files, keyed by path ("/index.html"), stored brotli-compressed.
struct Asset {
  std::string mime_type;
  std::vector<std::uint8_t> brotli;  // compressed bytes
};
using AssetTable = std::map<std::string, Asset, std::less<>>;

// 8-bit RGBA pixels, rows top to bottom.
struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// Everything the layer is given at start, read-only afterwards.
struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the website-data folders: $XDG_DATA_HOME/<identifier>, $XDG_CACHE_HOME/<identifier>
  std::string local_scheme = "app";  // custom URI scheme of embedded pages: <scheme>://localhost/<path>
  AssetTable assets;
  std::optional<Icon> default_icon;
  PermissionTable permissions;
  std::size_t worker_threads = 4;
  bool global_page_api = true;  // off: pages get only `window.__RT_INTERNALS__`
  // How long work of the pools still running when the loop ends is waited
  // for (App::run).
  std::chrono::milliseconds exit_grace{2000};
};

struct ExternalUrl { std::string url; };
struct EmbeddedPage { std::string path; };  // e.g. "index.html"
// A window created with no page: its webview loads nothing (no about:blank
// either) until Window::load or Window::navigate gives it one. Its web
// process is started at once all the same, so that the first load does not
// wait for it.
struct NoPage {};
using PageAddress = std::variant<ExternalUrl, EmbeddedPage>;

struct WindowSettings {
  std::string label;
  std::variant<ExternalUrl, EmbeddedPage, NoPage> address = EmbeddedPage{"index.html"};
  std::string title;
  double width = 800;   // inner size, logical pixels
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool maximized = false;
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  // The layer's own drop handling: a file dropped on the page does not replace
  // it; the page gets the event "rt://drag-drop" with {paths: [...]}. Off
  // leaves drops to the web engine and the page.
  bool drag_drop_handler = true;
  std::vector<std::string> init_scripts;  // run at document start, top frame only, after the page API object
};
// Sizes are logical pixels; GTK takes whole pixels, so they are rounded to the
// nearest one when applied. A size that is not finite or not positive is refused.

enum class WindowEvent { Focused, Unfocused, Destroyed };

struct Size { double width = 0, height = 0; };
struct Position { double x = 0, y = 0; };

class App;
struct ImplAccess;  // the backend's door to the opaque state below

// A cheap, copyable handle to one labelled window. Every operation may be
// called from any thread: off the main thread it runs on the main thread and
// the caller waits for its answer (the main thread never waits for a worker).
// Operations on a window that has gone answer "window `<label>` is closed";
// once the event loop has ended they answer "the event loop is not running".
class Window {
 public:
  Window() = default;

  const std::string& label() const;
  bool alive() const;

  Status show() const;
  Status hide() const;
  Status focus() const;
  Status set_decorations(bool on) const;
  Status maximize() const;
  Status unmaximize() const;
  Status set_fullscreen(bool on) const;
  Status set_inner_size(double width, double height) const;  // logical pixels
  Status center() const;
  Status close() const;
  Status set_title(std::string title) const;

  Result<std::string> url() const;  // the webview's current URL, as WebKit reports it ("" before any load)
  // Loads the address's serialisation as a URL (exactly what was checked); an
  // address that does not parse, or holds U+0000, is refused. So is
  // WindowSettings' ExternalUrl at creation.
  Status navigate(std::string url) const;
  // Loads `address` as window creation does (an ExternalUrl checked as
  // navigate checks it, an EmbeddedPage under the local scheme).
  Status load(PageAddress address) const;
  // All kinds, all time, of the website data store that every window shares.
  // Off the main thread the caller waits until WebKit reports completion; on
  // the main thread (which must not wait) the clearing is started and this
  // returns at once.
  Status clear_website_data() const;

  // State reads.
  Result<std::string> title() const;
  Result<Size> inner_size() const;
  Result<Size> outer_size() const;
  Result<Position> inner_position() const;
  Result<Position> outer_position() const;
  Result<double> scale_factor() const;
  Result<bool> is_maximized() const;
  Result<bool> is_fullscreen() const;
  Result<bool> is_visible() const;
  Result<bool> is_focused() const;
  Result<bool> is_decorated() const;

  // Listener for this window's events, called on the main thread.
  Status on_event(std::function<void(WindowEvent)> listener) const;

  // Queues `fn` to run later on the main thread with the window's native
  // WebKitWebView* (passed as void*). Fails when it cannot be queued.
  Status with_webview(std::function<void(void* webkit_web_view)> fn) const;

  // Emits an event to this window's page only.
  Status emit(std::string_view event, const Json& payload) const;

  struct Impl;  // backend state, opaque here

 private:
  friend class App;
  friend struct ImplAccess;
  std::shared_ptr<Impl> impl_;
};

// Answers one page call exactly once, from any thread. An answer for a
// webview that has gone does nothing. The last copy of a Reply dropped
// unanswered (a body that threw, or forgot it) rejects the call with
// "command <cmd> ended without an answer".
class Reply {
 public:
  Reply() = default;
  void resolve(Json value);
  void reject(std::string error);
  bool answered() const;

  struct Impl;  // backend state, opaque here

 private:
  friend class App;
  friend struct ImplAccess;
  std::shared_ptr<Impl> impl_;
};

// One page call as the command handler receives it. Label and URL come from
// the webview itself, never from what the page sent.
struct Invoke {
  std::string command;
  Args args;
  Window window;        // the calling window
  PageOrigin origin;    // of the document committed in the window's top frame
  Reply reply;
  // That document's serial: unique in the process, so two calls come from one
  // document exactly when their serials are equal (0: no document committed).
  std::uint64_t document = 0;
};

// Returns true when the command was handled (answered now or later); false
// leaves the layer to answer its not-found error naming the command.
using CommandHandler = std::function<bool(Invoke&)>;
using SetupRoutine = std::function<Status(App&)>;

class App {
 public:
  // Builds the application, runs `setup` once when the loop is ready (before
  // any window exists), then the event loop on the calling (main) thread.
  // Returns the loop's exit status after clean-up (windows closed, pools
  // finished); an assembly failure returns an error text. A failing setup
  // routine is fatal: "error while running setup hook: <error>" on stderr,
  // then abort().
  //
  // When the loop has ended, work of the pools is waited for only until
  // AppContext::exit_grace has passed. Work still running then (a job waiting
  // for a program, say) is left to its end with the process: run does not
  // return but ends the process with the loop's status, after one line on
  // stderr and a flush of the standard streams, without destructors or exit
  // handlers. Returning, or a normal exit, would destroy the application, the
  // pools and static objects under the threads still using them. Programs the
  // work started keep running. So work handed to the pools must allow for
  // being stopped at any point once the loop has ended: what it stores, it
  // puts in place in one step (a rename), and what it holds (a lock file, say)
  // must be given up by the rules of whoever else waits for it.
  static Result<int> run(AppContext context, CommandHandler handler, SetupRoutine setup);

  const AppContext& context() const;

  Result<Window> create_window(WindowSettings settings);  // main thread or any thread
  std::optional<Window> window(std::string_view label) const;
  std::vector<Window> windows() const;

  // Asks the loop to end with `status`. Thread-safe. False when the request
  // cannot be delivered (the loop is not running). The first request sets the
  // status. The loop also ends, with status 0, when the last window closes.
  bool exit(int status);

  // Emits an event to every page that listens for the name.
  void emit(std::string_view event, const Json& payload);
  // The same for a payload whose object keys must keep their insertion order.
  void emit_ordered(std::string_view event, const nlohmann::ordered_json& payload);

  StateRegistry& state();
  // Both pools live as long as the application. When the loop has ended they
  // are drained together (work either hands the other still runs) for the
  // exit grace at most (see run), then shut down: a task handed to them after
  // that is refused (spawn/submit answer false).
  WorkerPool& workers();
  BlockingPool& blocking();

  // Runs fn on the main thread and waits for it (runs at once on the main thread).
  void run_on_main(std::function<void()> fn);

  static App* current();  // the running application, or null
  // current()->exit(status) for a thread that may run while the application
  // goes: false when none runs or its loop has ended.
  static bool exit_current(int status);

  struct Impl;  // backend state, opaque here

 private:
  friend struct ImplAccess;
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rt
