// Host parsing: domains (through IDNA), IPv4, IPv6 and opaque hosts.
#pragma once

#include <string>
#include <string_view>

#include "url/url.hpp"

namespace url::detail {

// Parses a host and returns its serialisation ("example.com", "1.2.3.4",
// "[::1]", or the percent-encoded opaque host). `input` is UTF-8.
Result<std::string> parse_host(std::string_view input, bool is_opaque);

// UTS #46 ToASCII as the URL Standard uses it (not strict), followed by
// the URL Standard's own checks. `domain` is UTF-8.
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace url::detail
