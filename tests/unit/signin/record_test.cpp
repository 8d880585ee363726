/*
 * Pins down the rules, the written text and the reader of the shared sign-in record through its
 * public functions alone. The rule tests probe make_shared_record one field at a time and keep the
 * other field valid, so that a refusal has a single cause. The text tests fix the exact bytes that
 * serialize_shared_record writes and send them back through parse_shared_record. The reader tests
 * feed hand-written texts in two tables, one accepted and one refused. The tests share just the
 * constant kToken and the helper nested, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "signin/clock.hpp"
#include "signin/record.hpp"

namespace {

using kelvo::signin::make_shared_record;
using kelvo::signin::parse_shared_record;
using kelvo::signin::serialize_shared_record;
using kelvo::signin::SharedRecord;
using kelvo::signin::token_has_bad_char;

// Sixteen characters is the shortest length that RefreshTokenLimits accepts, so this token is
// valid without slack: cut by one character, it would make the tests that build good records from
// it fail.
const std::string kToken(16, 'a');

TEST(SharedRecordRules, UserIdLimits) {
  struct Case {
    std::string user_id;
    bool valid;
  };
  // The explicit length 3 in the last row keeps the embedded NUL. Built from the bare literal, the
  // string would end after "a", which is a valid id.
  const Case cases[] = {
      {"u", true},
      {std::string(64, 'x'), true},
      {"Az09_-", true},
      {"", false},
      {std::string(65, 'x'), false},
      {"a.b", false},
      {"a b", false},
      {"caf\xC3\xA9", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(make_shared_record(c.user_id, kToken).has_value(), c.valid) << c.user_id;
  }
}

TEST(SharedRecordRules, RefreshTokenLimits) {
  struct Case {
    std::string token;
    bool valid;
  };
  // The rows with a space, percent sign, comma or two-byte letter are all 16 bytes long, so their
  // length is fine and the refusal comes from the character.
  const Case cases[] = {
      {std::string(15, 'a'), false},
      {std::string(16, 'a'), true},
      {std::string(4096, 'Z'), true},
      {std::string(4097, 'Z'), false},
      {"+-./=_~+-./=_~+-", true},  // only the seven punctuation characters
      {"abcdefghijklmno ", false},
      {"abcdefghijklmno%", false},
      {"abcdefghijklmno,", false},
      {"abcdefghijklmn\xC3\xA9", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(make_shared_record("user", c.token).has_value(), c.valid) << c.token.substr(0, 20);
  }
}

TEST(SharedRecordRules, BadCharacterTest) {
  // This check looks at characters alone, so the empty token passes here although
  // make_shared_record refuses it for its length.
  EXPECT_FALSE(token_has_bad_char(""));
  EXPECT_FALSE(token_has_bad_char("AZaz09+-./=_~"));
  // The bad character comes last, after "abc", so a scan that stopped early would miss it. The
  // message prints its number because several of these cannot be displayed.
  for (const char* bad : {" ", "%", ",", "\"", "\\", "\x7f", "\x80", "!", "*", "\n"}) {
    EXPECT_TRUE(token_has_bad_char(std::string("abc") + bad)) << static_cast<int>(bad[0]);
  }
}

TEST(SharedRecordRules, MadeRecordIsStampedNow) {
  // Reading the clock on both sides of the call brackets updated_at without a fake clock. Equality
  // is allowed because all three readings may fall into one millisecond.
  const auto before = kelvo::signin::now_ms();
  const auto record = make_shared_record("user-1", kToken);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->v, 1);
  EXPECT_EQ(record->user_id, "user-1");
  EXPECT_EQ(record->refresh_token, kToken);
  EXPECT_GE(record->updated_at, before);
  EXPECT_LE(record->updated_at, kelvo::signin::now_ms());
}

TEST(SharedRecordText, CompactWithMembersInOrder) {
  const SharedRecord record{1, "user_1", "abc/def+ghi=jkl~mno", 1767225600123};
  // Compared as text rather than as parsed JSON, since member order, the absence of blanks and the
  // unescaped slash are all part of what is expected.
  EXPECT_EQ(serialize_shared_record(record),
            R"({"v":1,"user_id":"user_1","refresh_token":"abc/def+ghi=jkl~mno","updated_at":1767225600123})");
  const SharedRecord negative{1, "u", kToken, -7};
  EXPECT_EQ(serialize_shared_record(negative), R"({"v":1,"user_id":"u","refresh_token":")" + kToken +
                                                   R"(","updated_at":-7})");
}

TEST(SharedRecordText, WrittenTextReadsBack) {
  // These are the longest id and token and both ends of the 64-bit range. A reader that went
  // through double would turn 9223372036854775807 into 9223372036854775808 and fail the last
  // record.
  for (const auto& record : {SharedRecord{1, std::string(64, 'u'), std::string(4096, '~'), 0},
                             SharedRecord{1, "a", kToken, std::numeric_limits<std::int64_t>::min()},
                             SharedRecord{1, "Z-9_", "+-./=_~AZaz09+-./", std::numeric_limits<std::int64_t>::max()}}) {
    const auto back = parse_shared_record(serialize_shared_record(record));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, record);
  }
}

// Gives balanced empty arrays, so nested(2) is "[[]]". The count must not be negative, because the
// cast would turn it into a huge size.
std::string nested(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
}

TEST(SharedRecordReader, AcceptedTexts) {
  const std::string t = kToken;
  // The array form carries the values in the order v, user_id, refresh_token, updated_at. An
  // unknown member is skipped, even when it appears twice, whereas a known one given twice is in
  // the refused table.
  const std::string accepted[] = {
      R"({"v":1,"user_id":"u","refresh_token":")" + t + R"(","updated_at":5})",
      R"({"updated_at":5,"refresh_token":")" + t + R"(","user_id":"u","v":1})",
      " \t\r\n" R"({ "v" : 1 , "user_id" : "u" , "refresh_token" : ")" + t + R"(" , "updated_at" : 5 })" "\n ",
      R"([1,"u",")" + t + R"(",5])",
      R"({"v":1,"extra":{"a":[1,{"b":null}]},"user_id":"u","refresh_token":")" + t + R"(","updated_at":5,"x":true})",
      R"({"v":1,"user_id":"u","x":1,"x":2,"refresh_token":")" + t + R"(","updated_at":5})",
      R"({"v":1,"user_id":"\u0075","refresh_token":")" + t + R"(","updated_at":5})",  // escapes are decoded
      R"({"v":1,"user_id":"u","refresh_token":")" + t + R"(","updated_at":-5})",
      R"({"v":1,"user_id":"u","refresh_token":")" + t + R"(","updated_at":9223372036854775807})",
      R"({"v":1,"user_id":"u","refresh_token":")" + t + R"(","updated_at":-9223372036854775808})",
      // nesting of exactly 128 levels (the record object is level 1)
      R"({"v":1,"deep":)" + nested(127) + R"(,"user_id":"u","refresh_token":")" + t + R"(","updated_at":5})",
  };
  for (const auto& text : accepted) {
    const auto record = parse_shared_record(text);
    ASSERT_TRUE(record) << text.substr(0, 120);
    EXPECT_EQ(record->user_id, "u");
    EXPECT_EQ(record->refresh_token, t);
  }
  // The loop above leaves the time unchecked because it differs between rows. This same text has
  // already passed there, so the result can be dereferenced directly.
  EXPECT_EQ(parse_shared_record(R"({"v":1,"user_id":"u","refresh_token":")" + t + R"(","updated_at":-5})")->updated_at,
            -5);
}

TEST(SharedRecordReader, RefusedTexts) {
  const std::string t = kToken;
  // The arguments are raw JSON fragments, so the caller decides the type: 1 gives a number and "1"
  // with its quotes a string.
  const auto object = [&t](const std::string& v, const std::string& user, const std::string& updated) {
    return R"({"v":)" + v + R"(,"user_id":)" + user + R"(,"refresh_token":")" + t + R"(","updated_at":)" + updated +
           "}";
  };
  // The version must be written as an integer: 1.0 and 1e0 equal one and are still refused. The
  // time 9223372036854775808 is one above the largest 64-bit value. Well-formed JSON is not enough
  // either, as a short token or the id "a.b" fails the same field rules that make_shared_record
  // applies.
  const std::string refused[] = {
      "",
      " ",
      "null",
      "true",
      "1",
      R"("text")",
      "{}",
      "[]",
      R"([1,"u",")" + t + R"("])",         // three elements
      R"([1,"u",")" + t + R"(",5,6])",     // five elements
      R"([1,"u",")" + t + R"(",[5]])",
      R"({"v":1,"v":1,"user_id":"u","refresh_token":")" + t + R"(","updated_at":5})",  // v twice
      R"({"v":1,"user_id":"u","refresh_token":")" + t + R"(","updated_at":5,"user_id":"u"})",
      R"({"v":1,"user_id":"u","refresh_token":")" + t + R"("})",  // no updated_at
      object("2", R"("u")", "5"),
      object("0", R"("u")", "5"),
      object("256", R"("u")", "5"),
      object("-1", R"("u")", "5"),
      object(R"("1")", R"("u")", "5"),
      object("1.0", R"("u")", "5"),
      object("1e0", R"("u")", "5"),
      object("1", R"("u")", "1.5"),
      object("1", R"("u")", R"("5")"),
      object("1", R"("u")", "9223372036854775808"),
      object("1", R"("u")", "null"),
      object("1", "7", "5"),
      object("1", R"("a.b")", "5"),
      object("1", R"("")", "5"),
      object("1", R"({"id":"u"})", "5"),
      object("1", R"("u")", "5") + " {}",  // a second value
      object("1", R"("u")", "5") + "x",
      object("1", R"("u")", "5") + ",",
      "\xEF\xBB\xBF" + object("1", R"("u")", "5"),  // a byte-order mark is not white space
      R"({"v":1,"user_id":"u","refresh_token":"short","updated_at":5})",
      R"({"v":1,"user_id":"u","refresh_token":")" + std::string(15, 'a') + R"(","updated_at":5})",
      R"({"v":1,"user_id":"u\u0000","refresh_token":")" + t + R"(","updated_at":5})",
      R"({"v":1,"user_id":"u","refresh_token":")" + t + R"(","updated_at":5)",  // unterminated
      // nesting of 129 levels, inside a skipped member
      R"({"v":1,"deep":)" + nested(128) + R"(,"user_id":"u","refresh_token":")" + t + R"(","updated_at":5})",
  };
  for (const auto& text : refused) EXPECT_FALSE(parse_shared_record(text)) << text.substr(0, 120);
}

TEST(SharedRecordReader, VeryDeepNestingIsRefusedWithoutExhaustingTheStack) {
  // The text also lacks the other members, so the point is less the refusal than that the call
  // returns: a reader that recursed without a limit would need a million stack frames.
  const std::string text = R"({"v":1,"deep":)" + nested(1'000'000) + "}";
  EXPECT_FALSE(parse_shared_record(text));
}

}  // namespace
