/*
 * Checks the sign-out stamp, one integer kept in the file signed-out-at of a directory. Parsing is
 * tested on plain strings, reading and writing on real files in throw-away folders, and the choice
 * of the next stamp on bare numbers. Reading has no way to report an error: missing, malformed or
 * unusable input gives 0, the value that also stands for no stamp. Writing answers false when it
 * refuses the place.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <unistd.h>

#include "signin/signout.hpp"
#include "signin/stamp.hpp"
#include "test_support.hpp"

namespace {

using kelvo::signin::next_signed_out_at;
using kelvo::signin::parse_signed_out_at;
using kelvo::signin::read_signed_out_at;
using kelvo::signin::write_signed_out_at;
using signin_test::TempDir;
using signin_test::write_file;
namespace fs = std::filesystem;

constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

TEST(Stamp, ParsesTheStrictIntegerForm) {
  struct Case {
    std::string content;
    std::int64_t value;
  };
  // The literals are split after some escapes because a following 9 or 1 would otherwise be read
  // as another hex digit. Values one past either 64-bit limit read 0; they are not clamped to the
  // limit.
  const Case cases[] = {
      {"1767225600123\n", 1767225600123},
      {"  42  ", 42},
      {"\t\r\n7\n\n", 7},
      {"\xC2\xA0" "9" "\xE3\x80\x80", 9},  // no-break space and ideographic space trimmed
      {"+5", 5},
      {"-12", -12},
      {"0", 0},
      {"007", 7},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      // everything else reads 0
      {"", 0},
      {"\n", 0},
      {"+", 0},
      {"-", 0},
      {"+-1", 0},
      {"1 2", 0},
      {"0x1f", 0},
      {"1e3", 0},
      {"1.5", 0},
      {"9223372036854775808", 0},
      {"-9223372036854775809", 0},
      {"12\xff", 0},
      {"\xff" "12", 0},
      {"\xEF\xBC\x91", 0},  // a full-width digit one
  };
  for (const auto& c : cases) EXPECT_EQ(parse_signed_out_at(c.content), c.value) << '"' << c.content << '"';
}

TEST(Stamp, ReadsTheFileOfTheDirectory) {
  TempDir tmp;
  EXPECT_EQ(read_signed_out_at(tmp.path()), 0) << "no file";
  EXPECT_EQ(read_signed_out_at(tmp.path() / "missing"), 0) << "no directory";
  write_file(tmp.path() / "signed-out-at", "1767225600123\n");
  EXPECT_EQ(read_signed_out_at(tmp.path()), 1767225600123);
  write_file(tmp.path() / "signed-out-at", "junk");
  EXPECT_EQ(read_signed_out_at(tmp.path()), 0);
}

TEST(Stamp, UnusableFilesReadZero) {
  TempDir tmp;
  fs::create_directory(tmp.path() / "signed-out-at");
  EXPECT_EQ(read_signed_out_at(tmp.path()), 0) << "a directory";

  TempDir linked;
  write_file(tmp.path() / "target", "55\n");
  fs::create_symlink(tmp.path() / "target", linked.path() / "signed-out-at");
  EXPECT_EQ(read_signed_out_at(linked.path()), 0) << "a symbolic link is not followed";

  // A linked directory is used only when the link is the user's own: one in
  // a directory that others can write may have been planted.
  TempDir link_dir;
  write_file(link_dir.path() / "signed-out-at", "66\n");
  fs::create_directory_symlink(link_dir.path(), tmp.path() / "via-link");
  EXPECT_EQ(read_signed_out_at(tmp.path() / "via-link"), 66) << "the user's own link";
  // Only the mode of the directory that holds the link changes here. The link, its target and the
  // file stay as they were, so the change from 66 to 0 comes from that mode.
  fs::permissions(tmp.path(), fs::perms::all | fs::perms::sticky_bit);
  EXPECT_EQ(read_signed_out_at(tmp.path() / "via-link"), 0) << "a link in a shared directory";
  // With a trailing slash the system resolves the path to the directory behind the link, which
  // could hide the link from a check of the path as given.
  EXPECT_EQ(read_signed_out_at(tmp.path() / "via-link/"), 0) << "also with a trailing slash";
}

TEST(Stamp, ForeignDirectoryIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a directory to another user";
  TempDir tmp;
  write_file(tmp.path() / "signed-out-at", "77\n");
  // Root can still read and write here, so the refusals below come from the owner check and not
  // from file permissions.
  ASSERT_EQ(::chown(tmp.path().c_str(), 65534, 65534), 0);
  EXPECT_EQ(read_signed_out_at(tmp.path()), 0);
  EXPECT_FALSE(write_signed_out_at(tmp.path(), 78));
}

TEST(Stamp, WritesDecimalAndOneLineFeed) {
  TempDir tmp;
  ASSERT_TRUE(write_signed_out_at(tmp.path(), 1767225600123));
  EXPECT_EQ(signin_test::read_file(tmp.path() / "signed-out-at"), "1767225600123\n");
  // Without truncation, "-4" and its line feed would overwrite three of the old 14 bytes and leave
  // "7225600123" behind them, and such content reads 0.
  ASSERT_TRUE(write_signed_out_at(tmp.path(), -4));
  EXPECT_EQ(read_signed_out_at(tmp.path()), -4);
  EXPECT_EQ(fs::file_size(tmp.path() / "signed-out-at"), 3u) << "the old content is truncated";
}

TEST(Stamp, WriteDoesNotFollowALink) {
  TempDir tmp;
  write_file(tmp.path() / "elsewhere", "keep");
  fs::create_symlink(tmp.path() / "elsewhere", tmp.path() / "signed-out-at");
  EXPECT_FALSE(write_signed_out_at(tmp.path(), 5));
  EXPECT_EQ(signin_test::read_file(tmp.path() / "elsewhere"), "keep");
}

TEST(Stamp, NextStampOnlyGrows) {
  struct Case {
    std::int64_t previous, now, next;
  };
  // The current time wins when it is larger than the previous stamp; otherwise the result is
  // previous plus one, so 5000 at time 1000 gives 5001. At kMax that addition would overflow,
  // hence the last row.
  const Case cases[] = {
      {0, 1000, 1000},          // no stamp: the current time
      {5000, 1000, 5001},       // a stamp in the future: one more
      {1000, 1000, 1001},       // two sign-outs within one millisecond differ
      {999, 1000, 1000},
      {-50, 0, 0},
      {kMax, 1000, kMax},       // no room above the largest value: it stays
  };
  for (const auto& c : cases) EXPECT_EQ(next_signed_out_at(c.previous, c.now), c.next) << c.previous << " " << c.now;
}

}  // namespace
