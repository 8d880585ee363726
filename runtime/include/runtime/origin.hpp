// Page origins as the permission table sees them, and script text quoting.
#pragma once

#include <string>
#include <string_view>

#include "runtime/permissions.hpp"

namespace rt {

// The origin of a page at `uri`: local for the layer's own scheme, otherwise
// remote with the URL's scheme and host (no scheme and no host, matching no
// grant, when the address does not parse).
PageOrigin page_origin_of(std::string_view uri, std::string_view local_scheme);

// "local", "<scheme>://<host>", "<scheme>:" without a host, "unknown".
std::string origin_text(const PageOrigin& origin);

// A JSON string literal of `text` (also a valid script string literal);
// broken UTF-8 becomes U+FFFD.
std::string script_string(std::string_view text);

}  // namespace rt

namespace rt {

// The address to hand the web engine for `address`: its serialisation as a
// URL, so that what is loaded is exactly what was checked. An address that
// does not parse, or holds U+0000 (which a C string would cut short), is
// refused with the reason.
Result<std::string> loadable_address(std::string_view address);

}  // namespace rt
