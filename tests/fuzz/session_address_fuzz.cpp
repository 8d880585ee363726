// The session hand-off address built from a ticket and a start address, on
// any texts. The input is the ticket, a line feed, then the start address.
//
// Properties: whatever the texts, the address parses, stays on the panel
// host's session path with exactly the two query values (which decode back
// to the ticket and the start path) and no fragment; the start path begins
// with one '/' and never with two.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "signin/net/client.hpp"
#include "signin/url/address.hpp"
#include "url/url.hpp"

namespace {

bool encoded_only(std::string_view text) {
  for (const char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '%';
    if (!plain) return false;
  }
  return true;
}

int upper_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; every '%' must start an escape with two upper-case digits.
std::string decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    FUZZ_CHECK(i + 2 < text.size());
    const int high = upper_hex(text[i + 1]);
    const int low = upper_hex(text[i + 2]);
    FUZZ_CHECK(high >= 0 && low >= 0);
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto split = text.find('\n');
  const std::string_view ticket = text.substr(0, split);
  const std::string_view address = split == std::string_view::npos ? std::string_view() : text.substr(split + 1);

  const std::string path = kelvo::signin::extract_url_path(address);
  FUZZ_CHECK(path.starts_with('/'));
  FUZZ_CHECK(!path.starts_with("//"));

  const std::string encoded_ticket = kelvo::signin::percent_encode(ticket);
  const std::string encoded_path = kelvo::signin::percent_encode(path);
  FUZZ_CHECK(encoded_only(encoded_ticket) && encoded_only(encoded_path));
  FUZZ_CHECK(decode(encoded_ticket) == ticket);
  FUZZ_CHECK(decode(encoded_path) == path);

  const std::string session = kelvo::signin::build_session_url(ticket, path);
  const auto parsed = url::Url::parse(session);
  FUZZ_CHECK(parsed.has_value());
  FUZZ_CHECK(parsed->scheme() == "https");
  FUZZ_CHECK(parsed->host_with_port() == kelvo::signin::PANEL_HOST);
  FUZZ_CHECK(parsed->username().empty() && parsed->password().empty());
  FUZZ_CHECK(parsed->pathname() == kelvo::signin::SESSION_PATH);
  FUZZ_CHECK(parsed->search() == "?ticket=" + encoded_ticket + "&next=" + encoded_path);
  FUZZ_CHECK(parsed->hash().empty() && parsed->href().find('#') == std::string::npos);
  return 0;
}
