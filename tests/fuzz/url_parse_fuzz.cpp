// The URL parser on any text, alone and against a base. The input is the
// address, then optionally a line feed and the base address (the parser
// drops tabs and newlines of an address, so the split loses nothing it reads).
//
// Properties: a parsed address parses again to the same serialisation, and
// its parts put together give that serialisation.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "url/url.hpp"

namespace {

void check_parsed(const url::Url& u) {
  const std::string& href = u.href();
  const auto again = url::Url::parse(href);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->href() == href);
  FUZZ_CHECK(u.href_without_fragment() + u.hash() == href || (u.hash().empty() && href.ends_with('#')));
  FUZZ_CHECK(href.starts_with(u.protocol()));
  (void)u.origin();
  (void)u.host_with_port();
  (void)u.port_text();
  (void)u.pathname();
  (void)u.search();
  (void)u.username();
  (void)u.password();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto split = text.find('\n');
  const std::string_view input = text.substr(0, split);

  if (const auto alone = url::Url::parse(input)) check_parsed(*alone);
  if (split == std::string_view::npos) return 0;

  const std::string_view base_text = text.substr(split + 1);
  if (const auto base = url::Url::parse(base_text)) {
    check_parsed(*base);
    if (const auto joined = url::Url::parse(input, &*base)) check_parsed(*joined);
  }
  (void)url::Url::parse(input, base_text);
  return 0;
}
