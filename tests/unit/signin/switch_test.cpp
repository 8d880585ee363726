// The shell's shared sign-in switch, read from the environment at each call.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "signin.hpp"
#include "test_support.hpp"

namespace {

TEST(SharedSigninSwitch, OffOnlyForZeroWithinUnicodeWhiteSpace) {
  struct Case {
    std::optional<std::string> value;
    bool on;
  };
  const Case cases[] = {
      {std::nullopt, true},
      {"0", false},
      {" 0 ", false},
      {"0\n", false},
      {"\t\r\n0\v\f", false},
      {"\u00a00\u2003", false},  // no-break space, em space
      {"\u30000\u205f", false},  // ideographic space, medium mathematical space
      {"", true},
      {"00", true},
      {"false", true},
      {"off", true},
      {"0 0", true},
      {"\u200b0", true},  // a zero-width space is not white space
      {"\xff" "0", true},  // not valid UTF-8
      {"0\xc0", true},
  };
  for (const auto& c : cases) {
    signin_test::ScopedEnv env("KELVO_SHARED_SIGNIN", c.value);
    EXPECT_EQ(kelvo::is_shared_signin_enabled(), c.on) << (c.value ? "\"" + *c.value + "\"" : "unset");
  }
}

TEST(SharedSigninSwitch, ReadAtEveryCall) {
  signin_test::ScopedEnv env("KELVO_SHARED_SIGNIN", "0");
  EXPECT_FALSE(kelvo::is_shared_signin_enabled());
  signin_test::ScopedEnv later("KELVO_SHARED_SIGNIN", "1");
  EXPECT_TRUE(kelvo::is_shared_signin_enabled());
}

}  // namespace
