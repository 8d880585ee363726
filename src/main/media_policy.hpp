// Media capture for the main window and the policy that answers its
// permission requests: geolocation and user media only on the bound host.
#pragma once

#include <optional>
#include <string>

namespace kelvo {

// Both take the main window's WebKitWebView* (as handed by the webview layer).
void enable_media_capture(void* web_view);
void attach_permission_policy(std::optional<std::string> bound_host, void* web_view);

// The decision on the page's top-level address, for a geolocation or user-media request.
bool media_request_allowed(const char* page_uri, const std::optional<std::string>& bound_host);

}  // namespace kelvo
