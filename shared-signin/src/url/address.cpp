/*
 * Builds the session hand-off address and cuts the path out of a start address, working on the
 * text without a URL parser.
 */
#include "signin/url/address.hpp"

#include "signin/net/client.hpp"
#include "signin/text.hpp"

namespace kelvo::signin {
namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // A negative char would give a negative index into kHex; as unsigned, 0xE9 becomes "%E9".
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string extract_url_path(std::string_view address) {
  std::string_view rest = trim_unicode_space(address);
  if (const auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
    rest.remove_prefix(scheme_end + 3);
  }
  const auto start = rest.find_first_of("/?#");
  if (start == std::string_view::npos) return "/";
  rest.remove_prefix(start);
  while (rest.starts_with("//")) rest.remove_prefix(1);
  std::string path;
  // The text still starts with the character found above, so front() is valid; "?x" gives "/?x".
  if (rest.front() != '/') path = "/";
  path += rest;
  return path;
}

std::string build_session_url(std::string_view ticket, std::string_view path) {
  std::string out(PANEL_BASE_URL);
  out += SESSION_PATH;
  out += "?ticket=";
  out += percent_encode(ticket);
  out += "&next=";
  // Encoding keeps '&' and '#' inside the value: "/a?b&c" becomes "%2Fa%3Fb%26c".
  out += percent_encode(path);
  return out;
}

}  // namespace kelvo::signin
