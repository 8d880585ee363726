// Reading one page message of the channel, with no toolkit in it: the
// invoke key in front of the call's JSON text, its command name and its
// arguments, the long strings and byte payloads that travel beside the head,
// the limits every message is held to, the rate limit of the line a dropped
// message writes, and the form an answer takes on its way back.
//
// A message is either the head text alone, or an array whose slot 0 is the
// head text and whose further slots are strings: the long top-level string
// arguments named in the head's "parts" (slot number, negative when the
// string holds U+0000), or, with "raw" in the head, the byte payload in slot 1
// as a string of code points 0 to 255. The head text is the invoke key
// followed at once by the call's JSON object.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/args.hpp"
#include "runtime/result.hpp"

namespace rt {

using Json = nlohmann::json;

// Deepest nesting of arrays and objects in a call's arguments.
inline constexpr std::size_t kMaxCallDepth = 128;
// Most UTF-16 code units a message may hold over all its strings (the head
// and every slot): 16 Mi, six times a 2 MiB chunk written as base64.
inline constexpr std::size_t kMaxCallUnits = std::size_t{16} << 20;
// Top-level string arguments from this many UTF-16 units on travel beside the
// head (so the JSON parser never walks them).
inline constexpr std::size_t kLongStringUnits = 16384;
// Most slots a message may have beside its head.
inline constexpr std::size_t kMaxCallSlots = std::size_t{1} << 20;

// The refusal text of a call over kMaxCallUnits (the page API gives it before
// it sends anything).
std::string call_too_large_text();

struct CallHead {
  Json json;               // a JSON object; values nested too deep are left out
  bool too_deep = false;   // the text nested arrays or objects deeper than the limit
  // A call of the plainest form, {"cmd":"<name>","args":{}} with no escape in
  // the name, is read without the JSON parser: its name is here and `json`
  // stays empty.
  std::optional<std::string> plain_command;
};

// The name of the script world that holds the channel's own half of the page
// side, and of its script-message handler there. No page script runs in that
// world, and the page's own world has no handler at all.
inline constexpr const char* kChannelWorld = "rt-channel";
inline constexpr const char* kChannelHandler = "rtChannel";

// The JSON text after the invoke key at the start of a head text, or nullopt
// when the text does not begin with exactly `key` (compared in constant time).
std::optional<std::string_view> call_json_after_key(std::string_view head_text, std::string_view key);

// Parses the JSON text of a call's head. Lone UTF-16 surrogate escapes (which
// JSON.stringify writes for a lone surrogate) become U+FFFD. Nullopt when the
// text is no JSON object: no page call at all.
std::optional<CallHead> decode_call_head(std::string_view json);

// The command name, moved out of the head: "invalid page call: no command name"
// when it is missing, empty or not a string.
Result<std::string> take_call_command(CallHead& head);

// The text of slot `index` (1 based) of an array message, nullopt when the
// slot holds no string; `may_hold_nul` asks for the exact read of a string
// that holds U+0000.
using SlotReader = std::function<std::optional<std::string>(std::size_t index, bool may_hold_nul)>;

// The call's arguments, moved out of the head: the argument object with its
// long strings put back, or the raw byte payload. `split` tells whether the
// message was an array (only then are there slots to read). Errors are the
// channel's own "invalid page call: ..." texts.
Result<Args> take_call_args(CallHead& head, std::string_view command, bool split, const SlotReader& slots);

// The bytes of a byte payload sent as code points 0 to 255 (arriving as
// UTF-8); nullopt when it holds a code point above 255 or broken UTF-8.
std::optional<std::vector<std::uint8_t>> decode_byte_string(std::string_view utf8);

// The UTF-16 length of a UTF-8 text (as JavaScript counts it).
std::size_t utf16_units(std::string_view utf8);

// One answer as the channel hands it to the page side. Null, booleans and
// numbers go as plain values; a text answer goes as itself behind the tag
// "s"; any other value as its JSON text behind "j"; an error text through the
// reply's error path behind "e". A text WebKit cannot carry as it is (U+0000,
// or not UTF-8) goes as JSON text instead ("j" for an answer, "x" for an
// error), exactly as the page would have read it from JSON.
struct PageAnswer {
  enum class Kind { Null, Boolean, Number, Text } kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;         // Text: the whole string, tag included
  bool error_path = false;  // Text: give it as the reply's error message
};
PageAnswer page_answer(const Json& value);
PageAnswer page_error(std::string_view error);

// Replaces each lone UTF-16 surrogate escape in a JSON text with \ufffd;
// false when there was none (the text is unchanged).
bool repair_lone_surrogates(std::string& json);

// The deepest nesting of arrays and objects in a JSON text (strings skipped),
// counted up to `stop` + 1.
std::size_t json_depth(std::string_view json, std::size_t stop);

// One line per interval at most: the first event writes at once, later ones
// in the same interval are counted and the next line written tells how many
// were left out.
class RateLimitedLog {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RateLimitedLog(Clock::duration interval = std::chrono::seconds(1)) : interval_(interval) {}

  // Nullopt: stay silent. Otherwise write a line now, noting the returned
  // count of events left out since the last line.
  std::optional<std::size_t> note(Clock::time_point now);

 private:
  Clock::duration interval_;
  std::optional<Clock::time_point> last_;
  std::size_t suppressed_ = 0;
};

}  // namespace rt
