// A small program on the webview layer alone, driven by runtime.test.mjs.
//
//   runtime_e2e_app [--label L] [--assets DIR] [--embedded PATH] [--no-global]
//                   [--fail-setup] [--second-window LABEL=URL] [--navigate-after MS=URL]
//                   [--no-page --load-after MS=URL] [URL]
//
// --navigate-after: the shell itself navigates the main window to URL, MS
// milliseconds after setup (Window::navigate from another thread).
// --no-page: the main window is made with no page; --load-after then gives it
// URL as its first, MS milliseconds after setup (Window::load, another thread).
//
// in_channel_world: runs a script in the channel's own script world (to test
// the native side's checks behind it).
//
// Grant: "core:default" and the e2e commands below except `secret`, for windows
// "main" and "extra-*", on local pages and on https pages of $PANEL_HOST; "tick"
// also for window "main" on http pages of $PANEL_HOST.
#include <brotli/encode.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/app.hpp"
#include "runtime/default_commands.hpp"
#include "runtime/page_call.hpp"

namespace {

// Filled by parse and then only read by main. The two delayed options share the one
// `navigate_after` slot, and `load_after` says which of them it holds.
struct Options {
  std::string label = "main";
  std::string url;
  std::string assets_dir;
  std::string embedded;
  std::vector<std::pair<std::string, std::string>> extra_windows;
  std::optional<std::pair<int, std::string>> navigate_after;
  bool load_after = false;  // navigate_after through Window::load
  bool no_page = false;
  bool global = true;
  bool fail_setup = false;
};

// grant turns each name into a permission of its own. "secret" is declared there but not granted,
// and "unhandled" is granted but has no branch in handle, so a refused command and an unanswered
// one can be told apart.
constexpr const char* kCommands[] = {"echo",       "fail",     "emit",         "async_echo", "window_ops",
                                     "open_window", "quit",     "clear_data",   "close",      "unhandled",
                                     "navigate",    "throw_async", "late_spawn", "tick",     "secret",
                                     "channel_names", "in_channel_world"};

// `size` goes in as the room in `out` and comes back as the bytes written, which is what the final
// resize trims to. A failure ends the process with status 3.
std::vector<std::uint8_t> brotli(const std::string& data) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size, out.data())) {
    std::fprintf(stderr, "brotli failed\n");
    std::exit(3);
  }
  out.resize(size);
  return out;
}

// Compares the extension exactly, so ".HTML" gets the general binary type like any unlisted
// ending.
std::string mime_of(const std::filesystem::path& p) {
  const std::string ext = p.extension().string();
  if (ext == ".html") return "text/html";
  if (ext == ".js") return "text/javascript";
  if (ext == ".json") return "application/json";
  return "application/octet-stream";
}

rt::AssetTable load_assets(const std::string& dir) {
  rt::AssetTable table;
  if (dir.empty()) return table;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string data(static_cast<std::size_t>(entry.file_size()), '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    // Keys are paths below `dir` with a leading slash: with "site" as `dir`, the file
    // "site/js/app.js" is stored under "/js/app.js".
    const std::string key = "/" + std::filesystem::relative(entry.path(), dir).generic_string();
    table.emplace(key, rt::Asset{mime_of(entry.path()), brotli(data)});
  }
  return table;
}

// Builds the table from two grants: a broad one for local pages and https pages of the panel host,
// and a narrow one that adds "tick" on that host's http pages for "main" only. A table that does
// not resolve ends the process with status 3.
rt::PermissionTable grant(const std::string& panel_host) {
  rt::Manifest e2e{"e2e", {}, {}};
  for (const char* c : kCommands) {
    std::string id = c;
    for (char& ch : id)
      if (ch == '_') ch = '-';
    // The id uses hyphens while the command keeps its own spelling: "window_ops" is allowed by
    // "allow-window-ops", which the grant below names as "e2e:allow-window-ops". Both loops must
    // convert alike, or the grant would name a permission that is not declared.
    e2e.permissions.push_back({"allow-" + id, {c}, {}});
  }
  std::vector<rt::Manifest> manifests = rt::default_manifests();
  manifests.push_back(e2e);
  rt::Grant g;
  g.permissions.push_back("core:default");
  for (const char* c : kCommands) {
    std::string id = c;
    if (id == "secret") continue;
    for (char& ch : id)
      if (ch == '_') ch = '-';
    g.permissions.push_back("e2e:allow-" + id);
  }
  g.windows = {"main", "extra-*"};
  g.origins.push_back({rt::PageOrigin::Kind::Local, "", ""});
  g.origins.push_back({rt::PageOrigin::Kind::Remote, "https", panel_host});
  // "tick" also for plain http pages of the panel host.
  rt::Grant ticks{{"e2e:allow-tick"}, {"main"}, {{rt::PageOrigin::Kind::Remote, "http", panel_host}}};
  auto table = rt::PermissionTable::resolve(manifests, {g, ticks});
  if (!table) {
    std::fprintf(stderr, "permission table: %s\n", table.error().c_str());
    std::exit(3);
  }
  return std::move(*table);
}

rt::Json origin_json(const rt::PageOrigin& o) {
  return {{"kind", o.kind == rt::PageOrigin::Kind::Local ? "local" : "remote"}, {"scheme", o.scheme}, {"host", o.host}};
}

// Success becomes null and failure its error text, so window_ops can record each step under its
// own key and go on after one that failed.
rt::Json status_json(const rt::Status& s) { return s ? rt::Json(nullptr) : rt::Json(s.error()); }

// Window operations from a worker thread: each runs on the main thread while
// the worker waits.
rt::Json window_ops(rt::App& app, const rt::Window& window) {
  rt::Json out;
  out["set_title"] = status_json(window.set_title("set from a worker"));
  auto title = window.title();
  out["title"] = title ? rt::Json(*title) : rt::Json(title.error());
  out["undecorate"] = status_json(window.set_decorations(false));
  auto decorated = window.is_decorated();
  out["decorated"] = decorated ? rt::Json(*decorated) : rt::Json(decorated.error());
  out["redecorate"] = status_json(window.set_decorations(true));
  auto url = window.url();
  out["url"] = url ? rt::Json(*url) : rt::Json(url.error());
  rt::WindowSettings dup;
  // Asks for a second window under a label already in use; the answer records whether that was
  // refused and with what text.
  dup.label = window.label();
  auto again = app.create_window(dup);
  out["duplicate"] = again ? rt::Json("created") : rt::Json(again.error());
  auto found = app.window(window.label());
  out["lookup"] = found && found->label() == window.label();
  out["missing_lookup"] = app.window("no-such-window").has_value();
  const auto worker = std::this_thread::get_id();
  bool elsewhere = false;
  // `elsewhere` is captured by reference and read straight after, which relies on run_on_main
  // returning only once the function has run.
  app.run_on_main([&] { elsewhere = std::this_thread::get_id() != worker; });
  out["run_on_main_elsewhere"] = elsewhere;
  return out;
}

// Answers `reply` with `result` (a value or an error text).
void answer(rt::Reply& reply, rt::Result<rt::Json> result) {
  if (result)
    reply.resolve(std::move(*result));
  else
    reply.reject(std::move(result.error()));
}

// Runs `body` on a worker thread and answers with its result.
void on_worker(rt::App& app, const rt::Invoke& call, std::function<rt::Result<rt::Json>()> body) {
  // Captures a copy of the reply and not `call`, which is only a reference here and may be gone
  // when the worker gets to the task. The lambda is mutable because answer takes the reply by
  // non-const reference.
  app.workers().spawn([reply = call.reply, body = std::move(body)]() mutable { answer(reply, body()); });
}

// Fits operations that yield only a status to on_worker, which expects a JSON result: success
// turns into null.
rt::Result<rt::Json> done(const rt::Status& status) {
  if (!status) return rt::fail(status.error());
  return rt::Json(nullptr);
}

// Returns true once a command is recognised, even when it is rejected for bad arguments or its
// answer comes later from a worker. False means that no branch took it and nothing was answered.
bool handle(rt::Invoke& call) {
  rt::App& app = *rt::App::current();
  const std::string& cmd = call.command;
  // This refers to data inside `call`, so branches that finish on another thread copy what they
  // need into their lambda.
  const rt::Json& json = call.args.json();
  if (cmd == "echo") {
    if (auto probe = json.find("probe"); json.is_object() && probe != json.end() && probe->is_string())
      std::fprintf(stderr, "e2e: echo probe %s from %s\n", probe->get<std::string>().c_str(),
                   call.origin.kind == rt::PageOrigin::Kind::Local ? "local"
                                                                    : (call.origin.scheme + "://" + call.origin.host).c_str());
    rt::Json echo = {{"args", json}, {"window", call.window.label()}, {"origin", origin_json(call.origin)}};
    if (call.args.is_raw()) echo["raw"] = call.args.raw_bytes();
    call.reply.resolve(std::move(echo));
  } else if (cmd == "fail") {
    // Three outcomes: "x" rejects with "fail: x", no message with "fail: boom", and an argument
    // that cannot be read with the error from opt_text.
    auto message = call.args.opt_text(cmd, "message");
    call.reply.reject(message ? "fail: " + message->value_or("boom") : message.error());
  } else if (cmd == "emit") {
    auto event = call.args.text(cmd, "event");
    if (!event) {
      call.reply.reject(event.error());
      return true;
    }
    const rt::Json payload = json.value("payload", rt::Json(nullptr));
    // The same event can be emitted from the handler or from a worker, so a test can compare the
    // two routes.
    if (!json.value("from_worker", false)) {
      app.emit(*event, payload);
      call.reply.resolve(nullptr);
      return true;
    }
    on_worker(app, call, [&app, event = *event, payload]() -> rt::Result<rt::Json> {
      app.emit(event, payload);
      return rt::Json(nullptr);
    });
  } else if (cmd == "async_echo") {
    app.workers().spawn([args = json, reply = call.reply]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      reply.resolve({{"args", args}, {"thread", "worker"}});
      reply.resolve("answered twice");  // ignored: a reply answers once
    });
  } else if (cmd == "window_ops") {
    // Goes to a worker because window_ops waits for the main thread at each step. The window
    // handle is captured by value, since `call` may not last that long.
    on_worker(app, call, [&app, window = call.window]() -> rt::Result<rt::Json> { return window_ops(app, window); });
  } else if (cmd == "open_window") {
    auto label = call.args.text(cmd, "label");
    auto url = call.args.text(cmd, "url");
    if (!label || !url) {
      call.reply.reject(!label ? label.error() : url.error());
      return true;
    }
    // `label` and `url` are copied out of their results here, after both were checked;
    // dereferencing either before the check would be invalid on an error.
    on_worker(app, call, [&app, label = *label, url = *url]() -> rt::Result<rt::Json> {
      rt::WindowSettings s;
      s.label = label;
      s.address = rt::ExternalUrl{url};
      s.title = "extra " + label;
      s.width = 500;
      s.height = 400;
      auto created = app.create_window(s);
      if (!created) return rt::fail(created.error());
      return created->label();
    });
  } else if (cmd == "quit") {
    auto status = call.args.u64(cmd, "status");
    if (!status) {
      call.reply.reject(status.error());
      return true;
    }
    on_worker(app, call, [&app, code = static_cast<int>(*status)]() -> rt::Result<rt::Json> { return app.exit(code); });
  } else if (cmd == "clear_data") {
    on_worker(app, call, [window = call.window]() -> rt::Result<rt::Json> {
      if (auto cleared = window.clear_website_data(); !cleared) return rt::fail(cleared.error());
      return "cleared";
    });
  } else if (cmd == "navigate") {
    auto url = call.args.text(cmd, "url");
    if (!url) {
      call.reply.reject(url.error());
      return true;
    }
    on_worker(app, call, [window = call.window, url = *url]() { return done(window.navigate(url)); });
  } else if (cmd == "tick") {
    // Wall-clock milliseconds, the same clock and unit as the "navigated" line in main, so the two
    // lines on stderr can be put in order.
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    std::fprintf(stderr, "e2e: tick %s from %s at %lld\n", json.value("text", std::string()).c_str(),
                 (call.origin.scheme + "://" + call.origin.host).c_str(), static_cast<long long>(now));
    call.reply.resolve(nullptr);
  } else if (cmd == "throw_async") {
    // A body that throws on a worker and never answers.
    app.workers().spawn([reply = call.reply]() -> void { throw std::runtime_error("the body broke"); });
  } else if (cmd == "late_spawn") {
    // A blocking job still running when the loop ends, whose continuation
    // hands work to the worker pool.
    (void)app.blocking().submit([&app] {
      // The delay gives the loop time to end first. spawn's return value then tells whether the
      // worker pool still took the task, and the line below prints it.
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      const bool accepted = app.workers().spawn([] { std::fprintf(stderr, "e2e: late task ran\n"); });
      std::fprintf(stderr, "e2e: late spawn %s\n", accepted ? "accepted" : "refused");
    });
    // Answered at once, without waiting for the job, so the page can go on to end the loop while
    // the job sleeps.
    call.reply.resolve("started");
  } else if (cmd == "stuck_job") {
    // A blocking job that outlives the loop's end by far: the layer does not
    // wait for it beyond its grace.
    (void)app.blocking().submit([] {
      std::this_thread::sleep_for(std::chrono::seconds(30));
      std::fprintf(stderr, "e2e: stuck job ended\n");
    });
    call.reply.resolve("started");
  } else if (cmd == "channel_names") {
    // The names a page would look for: the channel's handler (and its world).
    call.reply.resolve({{"handlers", {rt::kChannelHandler}}, {"world", rt::kChannelWorld}});
  } else if (cmd == "in_channel_world") {
    // Runs a script in the channel's own world of the calling window: what a
    // page could do if it ever got in there, for testing the native side's
    // own checks behind that world.
    auto script = call.args.text(cmd, "script");
    if (!script) {
      call.reply.reject(script.error());
      return true;
    }
    // The script is captured by value because it runs after this branch may have returned. With no
    // callback given, its outcome is dropped: a resolved reply means that the request was
    // accepted, not that the script succeeded.
    auto queued = call.window.with_webview([script = *script](void* view) {
      webkit_web_view_evaluate_javascript(static_cast<WebKitWebView*>(view), script.data(),
                                          static_cast<gssize>(script.size()), rt::kChannelWorld, nullptr, nullptr,
                                          nullptr, nullptr);
    });
    if (queued)
      call.reply.resolve(nullptr);
    else
      call.reply.reject(queued.error());
  } else if (cmd == "close") {
    on_worker(app, call, [window = call.window]() { return done(window.close()); });
  } else {
    return false;  // "unhandled" (granted) and anything else
  }
  return true;
}

// Reads the arguments from left to right, so a repeated option replaces its earlier value, except
// --second-window, which adds one window each time. Text that matches no option is taken as the
// URL.
Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Advances the loop's own `i`, so the value is not looked at again as an option. When nothing
    // follows the option, the process ends with status 2.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "missing value after %s\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--label") o.label = next();
    else if (a == "--assets") o.assets_dir = next();
    else if (a == "--embedded") o.embedded = next();
    else if (a == "--no-global") o.global = false;
    else if (a == "--fail-setup") o.fail_setup = true;
    else if (a == "--second-window") {
      std::string spec = next();
      const auto eq = spec.find('=');
      o.extra_windows.emplace_back(spec.substr(0, eq), eq == std::string::npos ? "" : spec.substr(eq + 1));
    } else if (a == "--no-page") {
      o.no_page = true;
    } else if (a == "--navigate-after" || a == "--load-after") {
      o.load_after = a == "--load-after";
      std::string spec = next();
      const auto eq = spec.find('=');
      o.navigate_after.emplace(std::atoi(spec.substr(0, eq).c_str()), eq == std::string::npos ? "" : spec.substr(eq + 1));
    } else o.url = a;
  }
  return o;
}

}  // namespace

// Exit statuses set in this program are 2 for a missing option value, 3 when the assets or the
// permission table cannot be built, and 4 when App::run fails. Otherwise the status is the one the
// loop ended with.
int main(int argc, char** argv) {
  // The last argument 0 keeps a value already in the environment, so a caller can override both
  // settings. They are set before App::run so that WebKit finds them when it starts.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  const Options options = parse(argc, argv);
  const char* host = std::getenv("PANEL_HOST");

  rt::AppContext context;
  context.product_name = "rt-e2e";
  context.version = "1.2.3";
  context.identifier = "io.example.rt-e2e";
  context.assets = load_assets(options.assets_dir);
  // A 2 by 2 icon at four bytes a pixel takes 16 bytes, all 0xff here.
  context.default_icon = rt::Icon{2, 2, std::vector<std::uint8_t>(16, 0xff)};
  context.permissions = grant(host ? host : "app.kelvo.com");
  context.global_page_api = options.global;
  context.worker_threads = 2;

  auto result = rt::App::run(std::move(context), &handle, [&options](rt::App& app) -> rt::Status {
    if (options.fail_setup) return rt::fail("the e2e setup was told to fail");
    rt::WindowSettings s;
    s.label = options.label;
    // --no-page wins over --embedded, which wins over the plain URL.
    if (options.no_page)
      s.address = rt::NoPage{};
    else if (!options.embedded.empty())
      s.address = rt::EmbeddedPage{options.embedded};
    else
      s.address = rt::ExternalUrl{options.url};
    s.title = "runtime e2e";
    s.width = 900;
    s.height = 700;
    s.min_width = 480;
    s.min_height = 360;
    // typeof yields the text "undefined" for a missing object instead of throwing, so the page can
    // read which of the two objects existed when this script ran.
    s.init_scripts.push_back(
        "window.__E2E_INIT = {api: typeof window.__RT__, internals: typeof window.__RT_INTERNALS__};");
    auto window = app.create_window(s);
    if (!window) return rt::fail(window.error());
    (void)window->on_event([label = s.label](rt::WindowEvent e) {
      // The label is captured by value because events arrive long after this setup function has
      // returned and its settings are gone.
      if (e == rt::WindowEvent::Destroyed) std::fprintf(stderr, "e2e: window %s destroyed\n", label.c_str());
      if (e == rt::WindowEvent::Focused) rt::App::current()->emit("e2e:focused", {{"label", label}});
    });
    // Only the variable's presence counts; an empty value turns the messages on too.
    if (std::getenv("E2E_CONSOLE"))  // page console messages on stdout, for debugging a page
      (void)window->with_webview([](void* view) {
        webkit_settings_set_enable_write_console_messages_to_stdout(
            webkit_web_view_get_settings(static_cast<WebKitWebView*>(view)), TRUE);
      });
    // Opened after the main window and in the order given. The first one that cannot be made ends
    // the setup with its error.
    for (const auto& [label, url] : options.extra_windows) {
      rt::WindowSettings extra;
      extra.label = label;
      extra.address = rt::ExternalUrl{url};
      extra.width = 400;
      extra.height = 300;
      if (auto w = app.create_window(extra); !w) return rt::fail(w.error());
    }
    // The thread is detached and outlives this setup function, so the window handle, delay, URL
    // and kind of call are all captured by value. The sleep takes place off the main thread, which
    // leaves the loop free to run meanwhile.
    if (options.navigate_after)
      std::thread([window = *window, ms = options.navigate_after->first, url = options.navigate_after->second,
                   load = options.load_after] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        // load gives a window made without a page its first address, while navigate moves a window
        // that already has one.
        auto navigated = load ? window.load(rt::ExternalUrl{url}) : window.navigate(url);
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
        std::fprintf(stderr, "e2e: navigated: %s at %lld\n", navigated ? "ok" : navigated.error().c_str(),
                     static_cast<long long>(now));
      }).detach();
    std::fprintf(stderr, "e2e: setup done\n");
    return {};
  });
  if (!result) {
    std::fprintf(stderr, "e2e: %s\n", result.error().c_str());
    return 4;
  }
  std::fprintf(stderr, "e2e: loop ended with %d\n", *result);
  return *result;
}
