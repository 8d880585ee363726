// Media capture for the main window and the policy that answers its
// permission requests: geolocation and user media only on the bound host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

// Both take the main window's WebKitWebView* (as handed by the webview layer).
void enable_media_capture(void* web_view);
void attach_permission_policy(std::optional<std::string> bound_host, void* web_view);

// The main window's policy for a start URL: none unless the start URL begins
// with the four bytes "http"; then bound to its host as parsed (no host when
// it does not parse or has none, and then every request is denied).
struct PolicyBinding {
  std::optional<std::string> host;
};
std::optional<PolicyBinding> permission_policy_binding(std::string_view start_url);

// The decision on the address of the document committed in the top frame
// (none: denied), for a geolocation or user-media request.
bool media_request_allowed(const char* page_uri, const std::optional<std::string>& bound_host);

}  // namespace kelvo
