// Runs the web-platform-tests URL parsing table against url::Url.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "url/url.hpp"

namespace {

// Cases of the table this parser deliberately does not follow, each with
// its reason. Keyed by input and base ("" when there is no base).
struct Exception {
  std::string_view input;
  std::string_view base;
  std::string_view reason;
};
// None today: every case of the table passes.
constexpr std::array<Exception, 0> kExceptions{};

bool is_exception(const std::string& input, const std::string& base) {
  for (const auto& e : kExceptions) {
    if (e.input == input && e.base == base) return true;
  }
  return false;
}

std::string describe(const std::string& input, const std::string& base) {
  return "input \"" + input + "\"" + (base.empty() ? "" : " base \"" + base + "\"");
}

TEST(UrlConformance, EveryTableCasePasses) {
  std::ifstream file(URL_TEST_DATA);
  ASSERT_TRUE(file) << "cannot open " << URL_TEST_DATA;
  const auto table = nlohmann::json::parse(file);
  ASSERT_TRUE(table.is_array());

  std::size_t checked = 0;
  for (const auto& entry : table) {
    if (!entry.is_object()) continue;  // comments
    const auto input = entry.at("input").get<std::string>();
    const auto base =
        entry.at("base").is_null() ? std::string() : entry.at("base").get<std::string>();
    if (is_exception(input, base)) continue;
    ++checked;
    const std::string name = describe(input, base);

    url::Result<url::Url> parsed = entry.at("base").is_null() ? url::Url::parse(input)
                                                               : url::Url::parse(input, base);
    if (entry.value("failure", false)) {
      EXPECT_FALSE(parsed.has_value()) << name << " should fail but gave " << parsed->href();
      continue;
    }
    if (!parsed) {
      ADD_FAILURE() << name << " failed: " << parsed.error();
      continue;
    }
    const url::Url& u = *parsed;
    const std::pair<const char*, std::string> fields[] = {
        {"href", u.href()},
        {"protocol", u.protocol()},
        {"username", u.username()},
        {"password", u.password()},
        {"host", u.host_with_port()},
        {"hostname", u.host()},
        {"port", u.port_text()},
        {"pathname", u.pathname()},
        {"search", u.search()},
        {"hash", u.hash()},
        {"origin", u.origin()},
    };
    for (const auto& [field, actual] : fields) {
      if (!entry.contains(field)) continue;  // origin is absent in some cases
      EXPECT_EQ(actual, entry.at(field).get<std::string>()) << name << " field " << field;
    }
  }
  EXPECT_GT(checked, 800u);
}

}  // namespace
