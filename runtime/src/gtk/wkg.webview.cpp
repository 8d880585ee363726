// The WebKit web context that every window shares (website data store and
// the embedded-page scheme), website data clearing and the layer's own
// handling of dropped files.
#include <chrono>
#include <future>

#include "app.impl.hpp"

namespace rt {

namespace {

bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string join_path(const char* base, std::string_view name) {
  return gtk::take_string(g_build_filename(base, std::string(name).c_str(), nullptr));
}

}  // namespace

namespace gtk {

Status init_web_context(App::Impl& app) {
  const AppContext& context = app.context;
  if (!plain_name(context.identifier))
    return fail("the application identifier `" + context.identifier + "` cannot name a data folder");
  if (context.local_scheme.empty()) return fail("the local URI scheme must not be empty");

  const std::string data_dir = join_path(g_get_user_data_dir(), context.identifier);
  const std::string cache_dir = join_path(g_get_user_cache_dir(), context.identifier);
  auto manager = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  if (!manager) return fail("cannot create the website data store");
  const std::string cookies = join_path(data_dir.c_str(), "cookies.sqlite");
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                               cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

  app.web_context = GRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  if (!app.web_context) return fail("cannot create the web context");
  register_asset_scheme(app, app.web_context.get());
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(app.web_context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, context.local_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, context.local_scheme.c_str());
  return {};
}

namespace {

// With the layer's drop handling on, a dropped file does not replace the page:
// the navigation WebKit starts for it is refused and the page gets the event
// "rt://drag-drop" with {paths: [path]}.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* w = static_cast<Window::Impl*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_OTHER ||
      !webkit_navigation_action_is_user_gesture(action))
    return FALSE;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri || g_ascii_strncasecmp(uri, "file:", 5) != 0 || w->loaded_address == uri) return FALSE;
  webkit_policy_decision_ignore(decision);
  std::string path = take_string(g_filename_from_uri(uri, nullptr, nullptr));
  Json payload = {{"paths", Json::array({path.empty() ? std::string(uri) : path})}};
  emit_event(*w->app, w, "rt://drag-drop", payload.dump(-1, ' ', false, Json::error_handler_t::replace));
  return TRUE;
}

struct ClearJob {
  std::promise<Status> done;
};

void on_cleared(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ClearJob> job(static_cast<ClearJob*>(data));
  GErrorPtr error;
  const gboolean ok =
      webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, ErrorOut(error));
  if (!job) return;
  if (ok)
    job->done.set_value(Status{});
  else
    job->done.set_value(fail(std::string("clear website data: ") + (error ? error->message : "failed")));
}

}  // namespace

void attach_drop_handler(Window::Impl& w) {
  w.signals.push_back(connect(w.webview.get(), "decide-policy", &on_decide_policy, &w));
}

}  // namespace gtk

Status Window::clear_website_data() const {
  if (!impl_) return fail("no window (an empty window handle)");
  const bool wait = !gtk::on_main_thread();
  auto job = wait ? std::make_unique<gtk::ClearJob>() : nullptr;
  std::future<Status> finished = job ? job->done.get_future() : std::future<Status>();
  // A job dropped unrun (the loop ended) breaks its promise: the wait ends.
  auto started = gtk::call_main([impl = impl_, job = std::move(job)]() mutable -> Status {
    if (!impl->alive) return fail("window `" + impl->label + "` is closed");
    WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(impl->app->web_context.get());
    webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, &gtk::on_cleared,
                                      job.release());
    return {};
  });
  if (!started || !wait) return started;
  try {
    // WebKit may never call back once the loop has ended; stop waiting then.
    while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
      if (!gtk::main_loop_open()) return fail(std::string(gtk::kLoopNotRunning));
    return finished.get();
  } catch (const std::future_error&) {
    return fail(std::string(gtk::kLoopNotRunning));
  }
}

}  // namespace rt
