// The origin of the page a call comes from, taken from the webview's own URL.
#include "runtime/origin.hpp"

#include <nlohmann/json.hpp>

#include "url/url.hpp"

namespace rt {

PageOrigin page_origin_of(std::string_view uri, std::string_view local_scheme) {
  PageOrigin origin;  // Remote with no scheme and no host: matches no grant
  auto parsed = url::Url::parse(uri);
  if (!parsed) return origin;
  std::string scheme = parsed->scheme();
  if (!local_scheme.empty() && scheme == local_scheme) {
    origin.kind = PageOrigin::Kind::Local;
    return origin;
  }
  origin.scheme = std::move(scheme);
  if (parsed->has_host()) origin.host = parsed->host();
  return origin;
}

std::string origin_text(const PageOrigin& origin) {
  if (origin.kind == PageOrigin::Kind::Local) return "local";
  if (origin.scheme.empty()) return "unknown";
  return origin.host.empty() ? origin.scheme + ":" : origin.scheme + "://" + origin.host;
}

std::string script_string(std::string_view text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace rt

namespace rt {

Result<std::string> loadable_address(std::string_view address) {
  if (address.find('\0') != std::string_view::npos) return fail("the address contains a NUL character");
  auto parsed = url::Url::parse(address);
  if (!parsed) return fail(std::move(parsed.error()));
  return parsed->href();
}

}  // namespace rt
