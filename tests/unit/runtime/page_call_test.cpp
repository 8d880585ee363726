// Reading page messages: head, key, command, arguments, limits.
#include "runtime/page_call.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "runtime/events.hpp"
#include "runtime/origin.hpp"

namespace {

using namespace std::chrono_literals;
using rt::Json;

const std::string kKey = "0123456789abcdef0123456789abcdef";

std::string nested(std::size_t depth, std::string_view open = "[", std::string_view close = "]") {
  std::string out;
  for (std::size_t i = 0; i < depth; ++i) out += open;
  for (std::size_t i = 0; i < depth; ++i) out += close;
  return out;
}

// The JSON text of a call's head (what follows the key).
std::string head_text(const std::string& args_json) { return R"({"cmd":"echo","args":)" + args_json + "}"; }

TEST(PageCallHead, ReadsKeyCommandAndArguments) {
  const std::string message = kKey + head_text(R"({"a":1,"s":"x"})");
  EXPECT_EQ(rt::call_json_after_key(message, kKey), head_text(R"({"a":1,"s":"x"})"));
  // Another key, a key cut short, nothing or only part of the key in front.
  for (const std::string& wrong : {std::string(32, '0') + head_text("{}"), kKey.substr(1) + head_text("{}"),
                                   head_text("{}"), kKey.substr(0, 31), std::string()})
    EXPECT_FALSE(rt::call_json_after_key(wrong, kKey)) << wrong;
  EXPECT_FALSE(rt::call_json_after_key(message, "")) << "no key, no call";
  EXPECT_EQ(rt::call_json_after_key(kKey, kKey), "");
  auto head = rt::decode_call_head(*rt::call_json_after_key(message, kKey));
  ASSERT_TRUE(head);
  auto cmd = rt::take_call_command(*head);
  ASSERT_TRUE(cmd);
  EXPECT_EQ(*cmd, "echo");
  auto args = rt::take_call_args(*head, *cmd, false, nullptr);
  ASSERT_TRUE(args);
  EXPECT_EQ(args->json(), Json::parse(R"({"a":1,"s":"x"})"));
}

TEST(PageCallHead, WhatIsNoPageCall) {
  for (const char* text : {"", "not json", "[1,2]", "\"text\"", "null", "{\"key\":", "{} trailing"})
    EXPECT_FALSE(rt::decode_call_head(text)) << text;
  // A key inside the JSON text counts for nothing: only the key in front does.
  EXPECT_FALSE(rt::call_json_after_key(R"({"key":")" + kKey + R"(","cmd":"echo"})", kKey));
}

// The plainest call form is read without the JSON parser; every other form,
// and a name with an escape in it, goes through the parser with the same
// result the parser alone would give.
TEST(PageCallHead, PlainCallsReadAsTheParserReadsThem) {
  struct Case {
    std::string json;
    std::optional<std::string> command;  // nullopt: "no command name"
    Json args;
  };
  const Case cases[] = {
      {R"({"cmd":"tts_stop","args":{}})", "tts_stop", Json::object()},
      {R"({"cmd":"core:app|name","args":{}})", "core:app|name", Json::object()},
      {R"({"cmd":"ünï✓","args":{}})", "ünï✓", Json::object()},
      {R"({"cmd":"a\"b","args":{}})", "a\"b", Json::object()},
      {R"({"cmd":"a\\b","args":{}})", "a\\b", Json::object()},
      {R"({"cmd":"tab\u0009","args":{}})", "tab\t", Json::object()},
      {R"({"cmd":"","args":{}})", std::nullopt, Json::object()},
      {R"({"cmd":"echo","args":{"a":1}})", "echo", Json::parse(R"({"a":1})")},
      {R"({"cmd":"echo","args":{},"x":1})", "echo", Json::object()},
  };
  for (const Case& c : cases) {
    auto head = rt::decode_call_head(c.json);
    ASSERT_TRUE(head) << c.json;
    auto cmd = rt::take_call_command(*head);
    if (!c.command) {
      EXPECT_FALSE(cmd) << c.json;
      continue;
    }
    ASSERT_TRUE(cmd) << c.json;
    EXPECT_EQ(*cmd, *c.command);
    auto args = rt::take_call_args(*head, *cmd, false, nullptr);
    ASSERT_TRUE(args) << c.json;
    EXPECT_EQ(args->json(), c.args) << c.json;
  }
  // A raw control character is no JSON: not a call at all.
  EXPECT_FALSE(rt::decode_call_head("{\"cmd\":\"a\tb\",\"args\":{}}"));
}

TEST(PageCallHead, CommandNameErrors) {
  for (const char* text : {R"({"key":"k"})", R"({"cmd":""})", R"({"cmd":5})", R"({"cmd":null})"}) {
    auto head = rt::decode_call_head(text);
    ASSERT_TRUE(head) << text;
    auto cmd = rt::take_call_command(*head);
    ASSERT_FALSE(cmd) << text;
    EXPECT_EQ(cmd.error(), "invalid page call: no command name");
  }
}

// A lone surrogate, as JSON.stringify writes it, becomes U+FFFD; a proper
// pair stays.
TEST(PageCallHead, LoneSurrogatesBecomeReplacementCharacters) {
  auto head = rt::decode_call_head(head_text(R"({"s":"a\ud800b\udc00c\ud83d\ude00"})"));
  ASSERT_TRUE(head);
  auto args = rt::take_call_args(*head, "echo", false, nullptr);
  ASSERT_TRUE(args);
  EXPECT_EQ(args->json()["s"], "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xF0\x9F\x98\x80");
}

// Arguments nested up to the limit are read; deeper ones are refused with a
// clear error, while the key and the command stay readable (the key check
// and the permission gate come first). Nothing deep is ever built: 200,000
// levels are read without exhausting the stack.
TEST(PageCallHead, NestingLimit) {
  struct Case {
    std::string args;
    bool refused;
  };
  const Case cases[] = {
      {nested(rt::kMaxCallDepth), false},
      {nested(rt::kMaxCallDepth / 2, "{\"a\":[", "]}"), false},
      {nested(rt::kMaxCallDepth + 1), true},
      {R"({"payload":)" + nested(20000) + "}", true},
      {nested(200000, "[", "]"), true},
      {R"({"s":")" + std::string(500, '[') + R"("})", false},  // brackets inside a string do not nest
  };
  for (const Case& c : cases) {
    auto head = rt::decode_call_head(head_text(c.args));
    ASSERT_TRUE(head) << c.args.size();
    EXPECT_EQ(head->too_deep, c.refused) << c.args.size();
    auto cmd = rt::take_call_command(*head);
    ASSERT_TRUE(cmd);
    auto args = rt::take_call_args(*head, *cmd, false, nullptr);
    if (c.refused) {
      ASSERT_FALSE(args);
      EXPECT_EQ(args.error(), "invalid page call: the arguments of echo are nested deeper than 128 levels");
    } else {
      EXPECT_TRUE(args) << c.args.size();
    }
  }
  EXPECT_EQ(rt::json_depth(R"({"a":"[[[\"[[","b":[{}]})", 10), 3u);
  EXPECT_EQ(rt::json_depth(nested(1000), 5), 6u);  // counting stops past the limit
}

// Long strings that travel beside the head, and byte payloads.
TEST(PageCallArgs, PartsAndRawPayloads) {
  std::map<std::size_t, std::string> slots = {{1, "long one"}, {2, std::string("with\0nul", 8)}};
  std::map<std::size_t, bool> asked;
  rt::SlotReader reader = [&](std::size_t index, bool may_hold_nul) -> std::optional<std::string> {
    asked[index] = may_hold_nul;
    auto it = slots.find(index);
    if (it == slots.end()) return std::nullopt;
    return it->second;
  };
  auto read = [&](const std::string& text, bool split = true) {
    auto head = rt::decode_call_head(text);
    EXPECT_TRUE(head) << text;
    return rt::take_call_args(*head, "echo", split, reader);
  };

  auto parts = read(R"({"cmd":"echo","args":{"n":1},"parts":{"a":1,"b":-2}})");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->json(), Json({{"n", 1}, {"a", "long one"}, {"b", std::string("with\0nul", 8)}}));
  EXPECT_EQ(asked[1], false);
  EXPECT_EQ(asked[2], true);

  const std::pair<std::string, std::string> errors[] = {
      {R"({"cmd":"echo","args":{},"parts":{"a":3}})", "invalid page call: malformed string parts"},
      {R"({"cmd":"echo","args":{},"parts":{"a":0}})", "invalid page call: malformed string parts"},
      {R"({"cmd":"echo","args":{},"parts":{"a":1.5}})", "invalid page call: malformed string parts"},
      {R"({"cmd":"echo","args":{},"parts":{"a":-9223372036854775808}})", "invalid page call: malformed string parts"},
      {R"({"cmd":"echo","args":{},"parts":[1]})", "invalid page call: malformed string parts"},
      {R"({"cmd":"echo","args":[1],"parts":{"a":1}})", "invalid page call: string parts without an argument object"},
  };
  for (const auto& [text, error] : errors) {
    auto args = read(text);
    ASSERT_FALSE(args) << text;
    EXPECT_EQ(args.error(), error) << text;
  }
  auto unsplit = read(R"({"cmd":"echo","args":{},"parts":{"a":1}})", false);
  ASSERT_FALSE(unsplit);
  EXPECT_EQ(unsplit.error(), "invalid page call: malformed string parts");

  slots[1] = "\x01\xC3\xBF\xC2\x80";  // U+0001 U+00FF U+0080
  auto raw = read(R"({"cmd":"echo","raw":1})");
  ASSERT_TRUE(raw);
  EXPECT_TRUE(raw->is_raw());
  EXPECT_EQ(raw->raw_bytes(), (std::vector<std::uint8_t>{1, 255, 128}));
  slots[1] = "\xC4\x80";  // U+0100: no byte
  auto bad = read(R"({"cmd":"echo","raw":1})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid page call: unreadable byte payload for echo");
  EXPECT_FALSE(rt::decode_byte_string("\xC3"));
  EXPECT_FALSE(rt::decode_byte_string("\xC3\x41"));
}

TEST(PageCallArgs, NullOrMissingArgumentsAreAnEmptyObject) {
  for (const char* text : {R"({"cmd":"x"})", R"({"cmd":"x","args":null})"}) {
    auto head = rt::decode_call_head(text);
    ASSERT_TRUE(head);
    auto args = rt::take_call_args(*head, "x", false, nullptr);
    ASSERT_TRUE(args);
    EXPECT_EQ(args->json(), Json::object());
  }
}

// A flood of dropped messages writes one line a second, the next one telling
// how many were left out.
// Answers go back as plain values where WebKit can carry them, texts as
// themselves, and everything else as the JSON text the page read before.
TEST(PageAnswerForm, ValuesTextsAndErrors) {
  using Kind = rt::PageAnswer::Kind;
  auto plain = rt::page_answer(Json(nullptr));
  EXPECT_EQ(plain.kind, Kind::Null);
  auto yes = rt::page_answer(Json(true));
  EXPECT_EQ(yes.kind, Kind::Boolean);
  EXPECT_TRUE(yes.boolean);
  struct Number {
    Json value;
    double as;
  };
  for (const Number& n : {Number{Json(42), 42}, Number{Json(std::uint64_t{18446744073709551615u}), 18446744073709551616.0},
                          Number{Json(std::int64_t{-9007199254740993}), -9007199254740992.0}, Number{Json(-0.0), -0.0},
                          Number{Json(1.5e-7), 1.5e-7}}) {
    auto a = rt::page_answer(n.value);
    EXPECT_EQ(a.kind, Kind::Number) << n.value.dump();
    EXPECT_EQ(a.number, n.as) << n.value.dump();
    EXPECT_EQ(std::signbit(a.number), std::signbit(n.as)) << n.value.dump();
  }
  // JSON writes a number that is not finite as null.
  for (double odd : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
    EXPECT_EQ(rt::page_answer(Json(odd)).kind, Kind::Null);

  struct Text {
    Json value;
    std::string sent;
    bool error_path;
  };
  const Text texts[] = {
      {Json("/tmp/kelvo-tervik/a b.deb"), "s/tmp/kelvo-tervik/a b.deb", false},
      {Json(""), "s", false},
      {Json("ünï \"q\" ✓ 😀"), "sünï \"q\" ✓ 😀", false},
      {Json(std::string("nul\0in", 6)), R"(j"nul\u0000in")", false},
      {Json("bad \xff byte"), "j\"bad \xEF\xBF\xBD byte\"", false},
      {Json("\xED\xA0\x80 surrogate"), "j\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD surrogate\"", false},
      {Json::parse(R"({"signed_in":false,"a":[1,"x"]})"), R"(j{"a":[1,"x"],"signed_in":false})", false},
      {Json::array(), "j[]", false},
  };
  for (const Text& t : texts) {
    auto a = rt::page_answer(t.value);
    EXPECT_EQ(a.kind, Kind::Text) << t.sent;
    EXPECT_EQ(a.text, t.sent);
    EXPECT_EQ(a.error_path, t.error_path) << t.sent;
  }

  auto error = rt::page_error("state poisoned");
  EXPECT_TRUE(error.error_path);
  EXPECT_EQ(error.text, "estate poisoned");
  auto nul = rt::page_error(std::string("a\0b", 3));
  EXPECT_FALSE(nul.error_path);
  EXPECT_EQ(nul.text, R"(x"a\u0000b")");
  auto broken = rt::page_error("Permission denied \xC3");
  EXPECT_FALSE(broken.error_path);
  EXPECT_EQ(broken.text, "x\"Permission denied \xEF\xBF\xBD\"");
}

TEST(PageCallLimits, Utf16Units) {
  EXPECT_EQ(rt::utf16_units(""), 0u);
  EXPECT_EQ(rt::utf16_units("abc"), 3u);
  EXPECT_EQ(rt::utf16_units("ü✓"), 2u);
  EXPECT_EQ(rt::utf16_units("😀"), 2u);  // a surrogate pair
  EXPECT_EQ(rt::utf16_units(std::string(1000, 'x') + "é😀"), 1003u);
}

TEST(RateLimitedLog, OneLinePerIntervalWithACount) {
  rt::RateLimitedLog log(1s);
  const auto t0 = rt::RateLimitedLog::Clock::time_point{} + 100h;
  EXPECT_EQ(log.note(t0), std::optional<std::size_t>(0));
  for (int i = 1; i <= 20000; ++i) EXPECT_FALSE(log.note(t0 + std::chrono::microseconds(i * 9)));
  EXPECT_EQ(log.note(t0 + 1s), std::optional<std::size_t>(20000));
  EXPECT_FALSE(log.note(t0 + 1500ms));
  EXPECT_EQ(log.note(t0 + 5s), std::optional<std::size_t>(1));
  EXPECT_EQ(log.note(t0 + 10s), std::optional<std::size_t>(0));
}

// The web engine gets exactly the address that was checked: its
// serialisation, and never one with U+0000 in it (a C string would end there
// and load another host).
TEST(LoadableAddress, SerialisedAndNoNul) {
  const std::string with_nul = std::string("https://evil.test") + '\0' + "@app.kelvo.com/";
  auto refused = rt::loadable_address(with_nul);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the address contains a NUL character");
  EXPECT_EQ(rt::loadable_address("HTTPS://App.Kelvo.com/a/../b c?q=1#f").value(), "https://app.kelvo.com/b%20c?q=1#f");
  EXPECT_EQ(rt::loadable_address("app://localhost/rt/x.html?cmd=a|b").value(), "app://localhost/rt/x.html?cmd=a|b");
  EXPECT_FALSE(rt::loadable_address("not a url"));
}

TEST(PageListeners, BookkeepingAndLimit) {
  rt::PageListeners listeners;
  EXPECT_TRUE(listeners.add("a", 1));
  EXPECT_TRUE(listeners.add("a", 1));  // the same listener once
  EXPECT_TRUE(listeners.add("b", 2));
  EXPECT_EQ(listeners.size(), 2u);
  EXPECT_TRUE(listeners.listens("a"));
  listeners.remove("a", 1);
  listeners.remove("a", 1);
  EXPECT_FALSE(listeners.listens("a"));
  EXPECT_EQ(listeners.size(), 1u);
  for (std::uint64_t id = 0; listeners.size() < rt::PageListeners::kMaxPageListeners; ++id)
    ASSERT_TRUE(listeners.add("c", id));
  EXPECT_FALSE(listeners.add("d", 1));
  listeners.clear();
  EXPECT_EQ(listeners.size(), 0u);
  EXPECT_TRUE(rt::valid_event_name("kelvo://update-progress_1"));
  for (const char* bad : {"", "a b", "é", "a\"b"}) EXPECT_FALSE(rt::valid_event_name(bad)) << bad;
  EXPECT_FALSE(rt::valid_event_name(std::string(257, 'a')));
}

TEST(ScriptString, QuotesForScripts) {
  EXPECT_EQ(rt::script_string("a\"b\\c\n</script>"), R"("a\"b\\c\n</script>")");
  EXPECT_EQ(rt::script_string("\xFF"), "\"\xEF\xBF\xBD\"");
}

}  // namespace
