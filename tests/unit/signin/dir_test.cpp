/*
 * Checks where the sign-in directory is placed and that the clock follows system time. The
 * directory is either the explicit setting or a base directory plus a name ending in a hash of the
 * home path. The tests set the variables that feed this choice and compare the resulting path.
 */
#include <gtest/gtest.h>

#include "signin/clock.hpp"
#include "signin/dir.hpp"
#include "test_support.hpp"

#include <chrono>

namespace {

using kelvo::signin::resolve_signin_dir;
using kelvo::signin::signin_dir_suffix;
using signin_test::ScopedEnv;

TEST(SigninDir, SuffixIsLowFnv1aOfHome) {
  struct Case {
    const char* home;
    const char* suffix;
  };
  // The suffix has eight hex digits and keeps a leading zero, as in 09ba673d. The same values
  // return in the full paths below.
  const Case cases[] = {
      {"", "84222325"},
      {"/home/user", "09ba673d"},
      {"/root", "d5b83f0a"},
  };
  for (const auto& c : cases) EXPECT_EQ(signin_dir_suffix(c.home), c.suffix) << c.home;
}

TEST(SigninDir, ExplicitDirectoryIsUsedVerbatim) {
  // A runtime directory is present throughout, which shows that the explicit setting wins. It gets
  // no suffix, and a relative path is not made absolute.
  ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1000");
  {
    ScopedEnv own("KELVO_SIGNIN_DIR", "/srv/signin");
    EXPECT_EQ(resolve_signin_dir(), "/srv/signin");
  }
  {
    ScopedEnv own("KELVO_SIGNIN_DIR", "relative/dir");
    EXPECT_EQ(resolve_signin_dir(), "relative/dir");
  }
}

TEST(SigninDir, BaseAndHomeRules) {
  struct Case {
    std::optional<std::string> signin_dir, runtime, tmpdir, home;
    const char* expected;
  };
  // The base is the first of XDG_RUNTIME_DIR and TMPDIR that is set and not empty, then /tmp. With
  // /run/user/7 and /var/tmp both set, the result lies under /run/user/7.
  const Case cases[] = {
      // an empty KELVO_SIGNIN_DIR is ignored
      {"", "/run/user/7", std::nullopt, "/root", "/run/user/7/kelvo-signin-d5b83f0a"},
      {std::nullopt, "/run/user/7", "/var/tmp", "/home/user", "/run/user/7/kelvo-signin-09ba673d"},
      // no runtime directory: the system temporary directory
      {std::nullopt, std::nullopt, "/var/tmp", "/root", "/var/tmp/kelvo-signin-d5b83f0a"},
      {std::nullopt, "", std::nullopt, "/root", "/tmp/kelvo-signin-d5b83f0a"},
      // HOME unset, empty or not UTF-8: the suffix of the empty text
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "/tmp/kelvo-signin-84222325"},
      {std::nullopt, std::nullopt, std::nullopt, "", "/tmp/kelvo-signin-84222325"},
      {std::nullopt, std::nullopt, std::nullopt, "/home/\xff", "/tmp/kelvo-signin-84222325"},
  };
  for (const auto& c : cases) {
    // All four variables are set or cleared for each row, so the environment of the test run
    // cannot affect the result.
    ScopedEnv a("KELVO_SIGNIN_DIR", c.signin_dir);
    ScopedEnv b("XDG_RUNTIME_DIR", c.runtime);
    ScopedEnv d("TMPDIR", c.tmpdir);
    ScopedEnv e("HOME", c.home);
    EXPECT_EQ(resolve_signin_dir(), c.expected);
  }
}

TEST(SigninDir, ResolvingCreatesNothing) {
  signin_test::TempDir tmp;
  ScopedEnv a("KELVO_SIGNIN_DIR", std::nullopt);
  ScopedEnv b("XDG_RUNTIME_DIR", tmp.path().string());
  const auto dir = resolve_signin_dir();
  // Confirms that the path lies in the temporary directory, so that the check for its absence
  // looks in the right place.
  EXPECT_EQ(dir.parent_path(), tmp.path());
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(Clock, NowMsFollowsTheWallClock) {
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const auto now = kelvo::signin::now_ms();
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // Equality is allowed because all three readings often fall within the same millisecond.
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

}  // namespace
