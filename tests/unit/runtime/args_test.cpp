#include "runtime/args.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using rt::Args;
using rt::Json;

constexpr const char* kCmd = "tts_speak";

std::string missing(const std::string& key) {
  return "invalid args `" + key + "` for command `tts_speak`: command tts_speak missing required key " + key;
}
std::string bad(const std::string& key, const std::string& detail) {
  return "invalid args `" + key + "` for command `tts_speak`: " + detail;
}

Args parse(const char* json) { return Args(Json::parse(json)); }

TEST(Args, Text) {
  const Args args = parse(R"({"s":"héllo","e":"","n":null,"i":3,"b":true,"o":{},"a":[1]})");
  EXPECT_EQ(args.text(kCmd, "s").value(), "héllo");
  EXPECT_EQ(args.text(kCmd, "e").value(), "");
  EXPECT_EQ(args.text(kCmd, "x").error(), missing("x"));
  EXPECT_EQ(args.text(kCmd, "n").error(), missing("n"));
  EXPECT_EQ(args.text(kCmd, "i").error(), bad("i", "invalid type: integer `3`, expected a string"));
  EXPECT_EQ(args.text(kCmd, "b").error(), bad("b", "invalid type: boolean `true`, expected a string"));
  EXPECT_EQ(args.text(kCmd, "o").error(), bad("o", "invalid type: map, expected a string"));
  EXPECT_EQ(args.text(kCmd, "a").error(), bad("a", "invalid type: sequence, expected a string"));
}

TEST(Args, Number) {
  const Args args = parse(R"({"i":3,"neg":-7,"f":2.5,"big":1e300,"s":"1.5","n":null})");
  EXPECT_EQ(args.number(kCmd, "i").value(), 3.0);
  EXPECT_EQ(args.number(kCmd, "neg").value(), -7.0);
  EXPECT_EQ(args.number(kCmd, "f").value(), 2.5);
  EXPECT_EQ(args.number(kCmd, "big").value(), 1e300);
  EXPECT_EQ(args.number(kCmd, "s").error(), bad("s", "invalid type: string \"1.5\", expected f64"));
  EXPECT_EQ(args.number(kCmd, "n").error(), missing("n"));
  EXPECT_EQ(args.number(kCmd, "x").error(), missing("x"));
}

TEST(Args, U64) {
  struct Case {
    const char* json;
    bool ok;
    std::uint64_t value;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"1", true, 1},
      {"18446744073709551615", true, std::numeric_limits<std::uint64_t>::max()},
      {"3.0", true, 3},  // pages send JavaScript numbers: 3 and 3.0 are the same
      {"-0.0", true, 0},
      {"1e3", true, 1000},
      {"9007199254740992.0", true, 9007199254740992ull},
      {"-1", false, 0},
      {"2.5", false, 0},
      {"1e20", false, 0},
      {"18446744073709551616", false, 0},  // 2^64 parses as a float and is out of range
      {"-9223372036854775808", false, 0},
      {"\"5\"", false, 0},
      {"true", false, 0},
  };
  for (const Case& c : cases) {
    const Args args(Json{{"v", Json::parse(c.json)}});
    auto got = args.u64(kCmd, "v");
    ASSERT_EQ(got.has_value(), c.ok) << c.json;
    if (c.ok) {
      EXPECT_EQ(*got, c.value) << c.json;
    }
  }
  const Args args = parse(R"({"neg":-1,"frac":2.5,"s":"7","n":null})");
  EXPECT_EQ(args.u64(kCmd, "neg").error(), bad("neg", "invalid value: integer `-1`, expected u64"));
  EXPECT_EQ(args.u64(kCmd, "frac").error(), bad("frac", "invalid value: floating point `2.5`, expected u64"));
  EXPECT_EQ(args.u64(kCmd, "s").error(), bad("s", "invalid type: string \"7\", expected u64"));
  EXPECT_EQ(args.u64(kCmd, "n").error(), missing("n"));
  // Values built in C++ rather than parsed: a non-negative signed integer.
  EXPECT_EQ(Args(Json{{"v", std::int64_t{42}}}).u64(kCmd, "v").value(), 42u);
  EXPECT_FALSE(Args(Json{{"v", std::numeric_limits<double>::infinity()}}).u64(kCmd, "v").has_value());
  EXPECT_FALSE(Args(Json{{"v", std::nan("")}}).u64(kCmd, "v").has_value());
}

TEST(Args, F32) {
  const Args args = parse(R"({"r":1.5,"i":2,"big":1e300,"nbig":-1e300,"s":"1.5","n":null})");
  EXPECT_EQ(args.f32(kCmd, "r").value(), 1.5f);
  EXPECT_EQ(args.f32(kCmd, "i").value(), 2.0f);
  EXPECT_EQ(args.f32(kCmd, "big").value(), std::numeric_limits<float>::infinity());
  EXPECT_EQ(args.f32(kCmd, "nbig").value(), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(args.f32(kCmd, "s").error(), bad("s", "invalid type: string \"1.5\", expected f32"));
  EXPECT_EQ(args.f32(kCmd, "n").error(), missing("n"));
  EXPECT_EQ(args.f32(kCmd, "x").error(), missing("x"));
}

TEST(Args, Optional) {
  const Args args = parse(R"({"s":"de","n":null,"r":0.5,"t":12,"bad":"1.5"})");
  // present
  EXPECT_EQ(args.opt_text(kCmd, "s").value(), std::optional<std::string>("de"));
  EXPECT_EQ(args.opt_f32(kCmd, "r").value(), std::optional<float>(0.5f));
  EXPECT_EQ(args.opt_u64(kCmd, "t").value(), std::optional<std::uint64_t>(12));
  EXPECT_EQ(args.opt_number(kCmd, "t").value(), std::optional<double>(12.0));
  // absent and null are both "not given"
  for (const char* key : {"x", "n"}) {
    EXPECT_EQ(args.opt_text(kCmd, key).value(), std::nullopt) << key;
    EXPECT_EQ(args.opt_number(kCmd, key).value(), std::nullopt) << key;
    EXPECT_EQ(args.opt_u64(kCmd, key).value(), std::nullopt) << key;
    EXPECT_EQ(args.opt_f32(kCmd, key).value(), std::nullopt) << key;
  }
  // wrong type is an error, not absence
  EXPECT_EQ(args.opt_f32(kCmd, "bad").error(), bad("bad", "invalid type: string \"1.5\", expected f32"));
  EXPECT_EQ(args.opt_u64(kCmd, "r").error(), bad("r", "invalid value: floating point `0.5`, expected u64"));
  EXPECT_EQ(args.opt_text(kCmd, "t").error(), bad("t", "invalid type: integer `12`, expected a string"));
  EXPECT_FALSE(args.opt_number(kCmd, "s").has_value());
}

TEST(Args, RawPayloadFailsEveryRead) {
  const Args args = Args::raw({0x01, 0x02, 0xff});
  EXPECT_TRUE(args.is_raw());
  EXPECT_EQ(args.raw_bytes(), (std::vector<std::uint8_t>{0x01, 0x02, 0xff}));
  const std::string expected = "invalid args `k` for command `tts_speak`: the payload is raw bytes, not an object";
  EXPECT_EQ(args.text(kCmd, "k").error(), expected);
  EXPECT_EQ(args.number(kCmd, "k").error(), expected);
  EXPECT_EQ(args.u64(kCmd, "k").error(), expected);
  EXPECT_EQ(args.f32(kCmd, "k").error(), expected);
  // Optional reads fail too: a raw payload is not "argument absent".
  EXPECT_EQ(args.opt_text(kCmd, "k").error(), expected);
  EXPECT_EQ(args.opt_number(kCmd, "k").error(), expected);
  EXPECT_EQ(args.opt_u64(kCmd, "k").error(), expected);
  EXPECT_EQ(args.opt_f32(kCmd, "k").error(), expected);
}

TEST(Args, NonObjectArguments) {
  // Null counts as an empty object.
  const Args null_args{Json(nullptr)};
  EXPECT_EQ(null_args.text(kCmd, "text").error(), missing("text"));
  EXPECT_EQ(null_args.opt_text(kCmd, "lang").value(), std::nullopt);
  EXPECT_FALSE(null_args.is_raw());
  EXPECT_EQ(Args().opt_f32(kCmd, "rate").value(), std::nullopt);

  // Anything else cannot hold keys.
  EXPECT_EQ(Args(Json::array({1, 2})).opt_text(kCmd, "lang").error(),
            bad("lang", "the arguments are sequence, not an object"));
  EXPECT_EQ(Args(Json("hi")).text(kCmd, "text").error(), bad("text", "the arguments are string \"hi\", not an object"));
}

TEST(Args, StringsInErrorsAreEscapedAndCut) {
  // Long strings are cut to 64 bytes, at a UTF-8 boundary ("€" is 3 bytes).
  EXPECT_EQ(Args(Json{{"v", std::string(10000, 'x')}}).u64(kCmd, "v").error(),
            bad("v", "invalid type: string \"" + std::string(64, 'x') + "\"..., expected u64"));
  std::string euros, cut;
  for (int i = 0; i < 30; ++i) euros += "€";
  for (int i = 0; i < 21; ++i) cut += "€";
  EXPECT_EQ(Args(Json{{"v", euros}}).u64(kCmd, "v").error(),
            bad("v", "invalid type: string \"" + cut + "\"..., expected u64"));
  // Quotes and control bytes are escaped; invalid UTF-8 does not throw.
  EXPECT_EQ(Args(Json{{"v", "a\"b\n"}}).f32(kCmd, "v").error(),
            bad("v", "invalid type: string \"a\\\"b\\n\", expected f32"));
  EXPECT_FALSE(Args(Json{{"v", std::string("\xff\xfe")}}).f32(kCmd, "v").has_value());
}

}  // namespace
