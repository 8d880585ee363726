// WHATWG URL parsing and serialisation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <expected>

namespace url {

template <class T>
using Result = std::expected<T, std::string>;

class Url {
 public:
  // Parses `input` against an optional base, as the URL Standard's basic URL
  // parser does. The error text is short and names the failure.
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);
  static Result<Url> parse(std::string_view input, std::string_view base);

  const std::string& href() const;         // the serialisation
  std::string scheme() const;              // without ':'
  std::string protocol() const;            // with ':'
  std::string username() const;
  std::string password() const;
  bool has_host() const;                   // host is not null
  std::string host() const;                // serialised host (no port): "example.com", "[::1]", "1.2.3.4", "" for empty host
  std::string host_with_port() const;      // "example.com:8080"
  std::optional<std::uint16_t> port() const;  // null when default or absent
  std::string pathname() const;
  std::string search() const;              // "" or "?..."
  std::string query() const;               // without '?'; "" when null or empty
  bool has_query() const;
  std::string hash() const;                // "" or "#..."
  std::string fragment() const;
  bool has_fragment() const;
  bool has_opaque_path() const;
  bool is_special() const;
  std::string origin() const;              // ASCII serialisation of the origin, "null" for opaque origins

  // The port as the `port` getter of the URL API shows it: "" or digits.
  std::string port_text() const;
  // The serialisation without the fragment.
  std::string href_without_fragment() const;

  // Default port of a special scheme ("http" -> 80); null for others.
  static std::optional<std::uint16_t> default_port(std::string_view scheme);
  static bool is_special_scheme(std::string_view scheme);

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class Parser;
  void serialise();

  std::string href_;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;        // serialised host; null when absent
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::vector<std::string> path_;          // one item holding the whole path when opaque
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace url
