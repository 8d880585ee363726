/*
 * Checks strict parsing of one JSON value, the limit on nesting, and the compact form used for
 * bodies.
 */
#include <gtest/gtest.h>

#include "signin/net/json.hpp"

namespace {

using kelvo::signin::compact_json;
using kelvo::signin::parse_json_text;
using json = nlohmann::json;

std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(JsonText, OneValueWithWhiteSpaceAround) {
  EXPECT_EQ(parse_json_text(R"( {"a":1} )"), json({{"a", 1}}));
  EXPECT_EQ(parse_json_text("\t[1,2]\r\n"), json::array({1, 2}));
  EXPECT_EQ(parse_json_text("\"x\""), json("x"));
  // A JSON null is a parsed value and must stay distinct from a failed parse.
  EXPECT_EQ(parse_json_text("null"), json(nullptr));
  for (const char* bad : {"", "   ", "<html></html>", "{\"a\":1} x", "{} {}", "{'a':1}", "[1,]", "\xEF\xBB\xBF{}",
                          "{\"a\":1} // note", "NaN"}) {
    EXPECT_FALSE(parse_json_text(bad)) << bad;
  }
}

TEST(JsonText, NestingIsLimited) {
  EXPECT_TRUE(parse_json_text(nested(128)));
  // The limit is exact: 128 levels pass and 129 fail. The million-level inputs must be refused
  // without exhausting the stack.
  EXPECT_FALSE(parse_json_text(nested(129)));
  EXPECT_FALSE(parse_json_text(nested(1'000'000)));
  EXPECT_FALSE(parse_json_text(std::string(1'000'000, '[')));
}

TEST(JsonText, CompactBodiesInByteOrder) {
  json body = json::object();
  body["refreshToken"] = "t";
  body["everywhere"] = true;
  body["Zeta"] = "z";
  body["_"] = "u";
  // Keys come out in byte order, not in the order added: Z is 0x5A, the underscore 0x5F and e
  // 0x65.
  EXPECT_EQ(compact_json(body), R"({"Zeta":"z","_":"u","everywhere":true,"refreshToken":"t"})");
  EXPECT_EQ(compact_json(json{{"ticket", "a/b\"c\n\xC3\xA9"}}), "{\"ticket\":\"a/b\\\"c\\n\xC3\xA9\"}");
}

}  // namespace
