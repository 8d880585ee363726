#include "media_policy.hpp"

#include <webkit2/webkit2.h>

#include <memory>

#include "shell_text.hpp"
#include "url/url.hpp"

namespace kelvo {

std::optional<PolicyBinding> permission_policy_binding(std::string_view start_url) {
  if (!is_web_address(start_url)) return std::nullopt;
  PolicyBinding binding;
  if (auto parsed = url::Url::parse(start_url); parsed && parsed->has_host()) binding.host = parsed->host();
  return binding;
}

bool media_request_allowed(const char* page_uri, const std::optional<std::string>& bound_host) {
  if (page_uri == nullptr || !bound_host) return false;
  auto page = url::Url::parse(page_uri);
  if (!page || !page->has_host()) return false;
  return page->host() == *bound_host;
}

namespace {

// What the policy of one web view knows: its bound host, and the address of
// the document committed in its top frame. That address, recorded when WebKit
// commits the document, is the page a request comes from; the web view's
// current address is already the next page's while a navigation loads (one
// the shell started, such as the return to the start URL after a sign-out),
// and the old page still runs and may ask.
struct PolicyState {
  std::optional<std::string> bound_host;
  std::optional<std::string> committed_uri;  // none before the first commit
};
using SharedState = std::shared_ptr<PolicyState>;

gboolean answer_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  const PolicyState& state = **static_cast<const SharedState*>(data);
  const GType type = G_OBJECT_TYPE(request);
  const bool media_kind = g_type_is_a(type, webkit_geolocation_permission_request_get_type()) ||
                          g_type_is_a(type, webkit_user_media_permission_request_get_type());
  const char* page_uri = state.committed_uri ? state.committed_uri->c_str() : nullptr;
  if (media_kind && media_request_allowed(page_uri, state.bound_host))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

void record_committed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(web_view);
  (*static_cast<SharedState*>(data))->committed_uri = uri ? std::optional<std::string>(uri) : std::nullopt;
}

void free_state(gpointer data, GClosure*) { delete static_cast<SharedState*>(data); }

}  // namespace

void enable_media_capture(void* web_view) {
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(web_view));
  if (settings == nullptr) return;
  webkit_settings_set_enable_webrtc(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
}

void attach_permission_policy(std::optional<std::string> bound_host, void* web_view) {
  auto* view = WEBKIT_WEB_VIEW(web_view);
  auto state = std::make_shared<PolicyState>(PolicyState{std::move(bound_host), std::nullopt});
  // A document that committed before the policy came, with no load after it.
  if (const char* uri = webkit_web_view_get_uri(view); uri != nullptr && !webkit_web_view_is_loading(view))
    state->committed_uri = uri;
  g_signal_connect_data(view, "load-changed", G_CALLBACK(record_committed), new SharedState(state), free_state,
                        static_cast<GConnectFlags>(0));
  g_signal_connect_data(view, "permission-request", G_CALLBACK(answer_permission_request), new SharedState(state),
                        free_state, static_cast<GConnectFlags>(0));
}

}  // namespace kelvo
