/*
 * Checks UTF-8 validation and white-space trimming on strings spelled out byte by byte, without
 * state shared between the two tests.
 */
#include <gtest/gtest.h>

#include "signin/text.hpp"

namespace {

using kelvo::signin::is_valid_utf8;
using kelvo::signin::trim_unicode_space;

TEST(SigninText, Utf8Validity) {
  for (const char* good : {"", "abc", "\xC3\xA9", "\xE2\x86\x92", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"}) {
    EXPECT_TRUE(is_valid_utf8(good)) << good;
  }
  // In order: a byte that UTF-8 never uses, a cut-off sequence, overlong forms of two and three
  // bytes, a surrogate, a value above U+10FFFF and a stray continuation byte.
  for (const char* bad : {"\xff", "\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\x80"}) {
    EXPECT_FALSE(is_valid_utf8(bad));
  }
}

TEST(SigninText, TrimsEveryUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in, out;
  };
  // Blanks inside the text stay, and trimming still works around bytes that are not valid UTF-8.
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\xC2\x85" "x" "\xC2\xA0", "x"},                 // U+0085, U+00A0
      {"\xE1\x9A\x80" "x" "\xE2\x80\x8A", "x"},         // U+1680, U+200A
      {"\xE2\x80\xA8\xE2\x80\xA9x\xE2\x80\xAF", "x"},   // U+2028, U+2029, U+202F
      {"\xE2\x81\x9F" "x" "\xE3\x80\x80", "x"},         // U+205F, U+3000
      {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},         // U+200B is not white space
      {" \xff ", "\xff"},                               // a stray byte stays
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.in), c.out) << c.in;
}

}  // namespace
