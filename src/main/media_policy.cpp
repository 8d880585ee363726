#include "media_policy.hpp"

#include <webkit2/webkit2.h>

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

gboolean answer_permission_request(WebKitWebView* web_view, WebKitPermissionRequest* request, gpointer data) {
  const auto* bound_host = static_cast<const std::optional<std::string>*>(data);
  const GType type = G_OBJECT_TYPE(request);
  const bool media_kind = g_type_is_a(type, webkit_geolocation_permission_request_get_type()) ||
                          g_type_is_a(type, webkit_user_media_permission_request_get_type());
  if (media_kind && media_request_allowed(webkit_web_view_get_uri(web_view), *bound_host))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

void free_bound_host(gpointer data, GClosure*) { delete static_cast<std::optional<std::string>*>(data); }

}  // namespace

void enable_media_capture(void* web_view) {
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(web_view));
  if (settings == nullptr) return;
  webkit_settings_set_enable_webrtc(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
}

void attach_permission_policy(std::optional<std::string> bound_host, void* web_view) {
  auto* block = new std::optional<std::string>(std::move(bound_host));
  g_signal_connect_data(web_view, "permission-request", G_CALLBACK(answer_permission_request), block,
                        free_bound_host, static_cast<GConnectFlags>(0));
}

}  // namespace kelvo
