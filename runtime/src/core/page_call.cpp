// Reading one page message: head, command, arguments, limits.
#include "runtime/page_call.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "url/utf8.hpp"

namespace rt {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The head object holds the argument object one level down.
constexpr std::size_t kMaxHeadDepth = kMaxCallDepth + 1;

Json parse_head(std::string_view text, bool& too_deep) {
  // A text shorter than the limit cannot nest deeper than it.
  too_deep = text.size() > kMaxHeadDepth && json_depth(text, kMaxHeadDepth) > kMaxHeadDepth;
  if (!too_deep) return Json::parse(text, nullptr, false);
  // Values below the limit are left out as they are read, so nothing deep is
  // ever built; the key and the command name stay readable.
  return Json::parse(
      text, [](int depth, Json::parse_event_t, Json&) { return depth >= 0 && static_cast<std::size_t>(depth) <= kMaxHeadDepth; },
      false);
}

Status restore_parts(const Json& parts, Json& args, const SlotReader& slots) {
  if (!parts.is_object()) return fail("malformed string parts");
  for (const auto& [name, slot] : parts.items()) {
    if (!slot.is_number_integer()) return fail("malformed string parts");
    const std::int64_t signed_slot = slot.get<std::int64_t>();
    const std::uint64_t index = signed_slot < 0 ? 0 - static_cast<std::uint64_t>(signed_slot)
                                                : static_cast<std::uint64_t>(signed_slot);
    if (index == 0 || index > kMaxCallSlots) return fail("malformed string parts");
    auto value = slots ? slots(static_cast<std::size_t>(index), signed_slot < 0) : std::nullopt;
    if (!value) return fail("malformed string parts");
    args[name] = std::move(*value);
  }
  return {};
}

}  // namespace

std::string call_too_large_text() {
  return "invoke: the call is larger than " + std::to_string(kMaxCallUnits >> 20) + " Mi characters";
}

std::size_t json_depth(std::string_view json, std::size_t stop) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) {
        deepest = depth;
        if (deepest > stop) return deepest;
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

bool repair_lone_surrogates(std::string& json) {
  auto hex4 = [&](std::size_t at) -> int {
    if (at + 4 > json.size()) return -1;
    int v = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      const int d = hex_digit(json[k]);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  };
  std::string out;
  out.reserve(json.size());
  bool changed = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (json[i] != '\\' || i + 1 >= json.size()) {
      out.push_back(json[i]);
      continue;
    }
    if (json[i + 1] != 'u') {  // another escape: copy both bytes
      out.append(json, i, 2);
      ++i;
      continue;
    }
    const int unit = hex4(i + 2);
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && i + 8 <= json.size() && json.compare(i + 6, 2, "\\u") == 0) {
      const int next = hex4(i + 8);
      if (next >= 0xDC00 && next <= 0xDFFF) {  // a proper pair
        out.append(json, i, 12);
        i += 11;
        continue;
      }
    }
    if (high || low) {
      out += "\\ufffd";
      changed = true;
    } else {
      out.append(json, i, 6);  // clamped at the end of the text
    }
    i += 5;
  }
  if (changed) json.swap(out);
  return changed;
}

std::optional<std::string_view> call_json_after_key(std::string_view head_text, std::string_view key) {
  if (key.empty() || head_text.size() < key.size()) return std::nullopt;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < key.size(); ++i) diff |= static_cast<unsigned char>(head_text[i] ^ key[i]);
  if (diff != 0) return std::nullopt;
  return head_text.substr(key.size());
}

std::optional<CallHead> decode_call_head(std::string_view json) {
  CallHead head;
  constexpr std::string_view open = R"({"cmd":")", close = R"(","args":{}})";
  if (json.size() > open.size() + close.size() && json.starts_with(open) && json.ends_with(close)) {
    const std::string_view name = json.substr(open.size(), json.size() - open.size() - close.size());
    const bool plain = std::none_of(name.begin(), name.end(), [](char c) {
      return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
    });
    if (plain) {
      head.plain_command.emplace(name);
      return head;
    }
  }
  head.json = parse_head(json, head.too_deep);
  if (head.json.is_discarded()) {
    std::string repaired(json);
    if (repair_lone_surrogates(repaired)) head.json = parse_head(repaired, head.too_deep);
  }
  if (!head.json.is_object()) return std::nullopt;
  return head;
}

Result<std::string> take_call_command(CallHead& head) {
  if (head.plain_command) return std::move(*head.plain_command);
  auto cmd = head.json.find("cmd");
  if (cmd == head.json.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
    return fail("invalid page call: no command name");
  return std::move(cmd->get_ref<std::string&>());
}

Result<Args> take_call_args(CallHead& head, std::string_view command, bool split, const SlotReader& slots) {
  if (head.plain_command) return Args();
  if (head.too_deep)
    return fail("invalid page call: the arguments of " + std::string(command) + " are nested deeper than " +
                std::to_string(kMaxCallDepth) + " levels");
  if (head.json.contains("raw")) {
    auto text = split && slots ? slots(1, true) : std::nullopt;
    auto bytes = text ? decode_byte_string(*text) : std::nullopt;
    if (!bytes) return fail("invalid page call: unreadable byte payload for " + std::string(command));
    return Args::raw(std::move(*bytes));
  }
  auto found = head.json.find("args");
  Json object = found == head.json.end() || found->is_null() ? Json::object() : std::move(*found);
  if (auto parts = head.json.find("parts"); parts != head.json.end()) {
    if (!object.is_object()) return fail("invalid page call: string parts without an argument object");
    if (auto restored = split ? restore_parts(*parts, object, slots) : fail("malformed string parts"); !restored)
      return fail("invalid page call: " + restored.error());
  }
  return Args(std::move(object));
}

std::optional<std::vector<std::uint8_t>> decode_byte_string(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      bytes.push_back(lead);
    } else if ((lead == 0xC2 || lead == 0xC3) && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[++i]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      bytes.push_back(static_cast<std::uint8_t>(((lead & 0x03) << 6) | (next & 0x3F)));
    } else {
      return std::nullopt;  // a code point above 255
    }
  }
  return bytes;
}

std::size_t utf16_units(std::string_view utf8) {
  std::size_t units = 0;
  for (const char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    units += (b & 0xC0) != 0x80;  // one per lead byte
    units += b >= 0xF0;           // and a second for a pair
  }
  return units;
}

namespace {

// Text WebKit takes as it is: well-formed UTF-8 without U+0000.
bool plain_text(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto b = static_cast<unsigned char>(text[at]);
    if (b == 0) return false;
    if (b < 0x80) {  // ASCII, most of any answer, without the call
      ++at;
      continue;
    }
    const url::Utf8Sequence sequence = url::utf8_sequence(text.substr(at));
    if (!sequence.well_formed) return false;
    at += sequence.length;
  }
  return true;
}

PageAnswer tagged(char tag, std::string_view body, bool error_path = false) {
  PageAnswer answer;
  answer.kind = PageAnswer::Kind::Text;
  answer.text.reserve(body.size() + 1);
  answer.text.push_back(tag);
  answer.text.append(body);
  answer.error_path = error_path;
  return answer;
}

std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

PageAnswer page_answer(const Json& value) {
  PageAnswer answer;
  switch (value.type()) {
    case Json::value_t::null:
      return answer;
    case Json::value_t::boolean:
      answer.kind = PageAnswer::Kind::Boolean;
      answer.boolean = value.get<bool>();
      return answer;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      if (!std::isfinite(number)) return answer;  // JSON writes it as null
      answer.kind = PageAnswer::Kind::Number;
      answer.number = number;
      return answer;
    }
    case Json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      if (plain_text(text)) return tagged('s', text);
      break;
    }
    default:
      break;
  }
  return tagged('j', json_text(value));
}

PageAnswer page_error(std::string_view error) {
  if (plain_text(error)) return tagged('e', error, true);
  return tagged('x', json_text(Json(error)));
}

std::optional<std::size_t> RateLimitedLog::note(Clock::time_point now) {
  if (last_ && now - *last_ < interval_) {
    ++suppressed_;
    return std::nullopt;
  }
  last_ = now;
  return std::exchange(suppressed_, 0);
}

}  // namespace rt
