// Argument reading with error texts that name the command and the key.
#include "runtime/args.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace rt {

namespace {

// Longest string value quoted back in an error text, in bytes.
constexpr std::size_t kQuoteLimit = 64;

std::string prefix(std::string_view command, std::string_view key) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  return out;
}

std::string quote_string(const std::string& text) {
  std::size_t cut = text.size();
  if (cut > kQuoteLimit) {
    cut = kQuoteLimit;
    // Back up to the start of a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  }
  std::string quoted = Json(text.substr(0, cut)).dump(-1, ' ', false, Json::error_handler_t::replace);
  if (cut < text.size()) quoted += "...";
  return quoted;
}

// What a value is, for "invalid type" and "invalid value" texts.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::string: return "string " + quote_string(value.get_ref<const std::string&>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::object: return "map";
    case Json::value_t::array: return "sequence";
    case Json::value_t::binary: return "bytes";
    case Json::value_t::discarded: break;
  }
  return "an unknown value";
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& value, std::string_view expected) {
  return "invalid value: " + describe(value) + ", expected " + std::string(expected);
}

// Converters: the value, or the error text after the prefix.

Result<std::string> to_text(const Json& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<double> to_number(const Json& v) {
  if (!v.is_number()) return fail(invalid_type(v, "f64"));
  return v.get<double>();
}

Result<std::uint64_t> to_u64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < 0) return fail(invalid_value(v, "u64"));
    return static_cast<std::uint64_t>(n);
  }
  if (v.is_number_float()) {
    // 2^64 is exact as a double; every integral double below it fits.
    constexpr double kLimit = 18446744073709551616.0;
    double d = v.get<double>();
    if (!std::isfinite(d) || d < 0.0 || d >= kLimit || std::trunc(d) != d) return fail(invalid_value(v, "u64"));
    return static_cast<std::uint64_t>(d);
  }
  return fail(invalid_type(v, "u64"));
}

Result<float> to_f32(const Json& v) {
  if (!v.is_number()) return fail(invalid_type(v, "f32"));
  double d = v.get<double>();
  // A double beyond float's range has no float value; saturate to infinity
  // rather than leave the conversion undefined.
  constexpr auto kMax = static_cast<double>(std::numeric_limits<float>::max());
  if (d > kMax) return std::numeric_limits<float>::infinity();
  if (d < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

}  // namespace

Args::Args(Json object) : object_(object.is_null() ? Json::object() : std::move(object)) {}

Args Args::raw(std::vector<std::uint8_t> bytes) {
  Args args;
  args.raw_ = true;
  args.raw_bytes_ = std::move(bytes);
  return args;
}

namespace {

// The key's value, or null for a missing or null key; an error when the
// arguments cannot hold keys at all.
Result<const Json*> lookup(const Args& args, std::string_view command, std::string_view key) {
  if (args.is_raw()) return fail(prefix(command, key) + "the payload is raw bytes, not an object");
  const Json& object = args.json();
  if (!object.is_object())
    return fail(prefix(command, key) + "the arguments are " + describe(object) + ", not an object");
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

template <class T>
Result<std::optional<T>> read_optional(const Args& args, std::string_view command, std::string_view key,
                                       Result<T> (*convert)(const Json&)) {
  auto found = lookup(args, command, key);
  if (!found) return fail(std::move(found.error()));
  if (*found == nullptr) return std::optional<T>();
  auto value = convert(**found);
  if (!value) return fail(prefix(command, key) + value.error());
  return std::optional<T>(std::move(*value));
}

template <class T>
Result<T> read_required(const Args& args, std::string_view command, std::string_view key,
                        Result<T> (*convert)(const Json&)) {
  auto value = read_optional(args, command, key, convert);
  if (!value) return fail(std::move(value.error()));
  if (!value->has_value()) {
    std::string text = prefix(command, key) + "command ";
    text += command;
    text += " missing required key ";
    text += key;
    return fail(std::move(text));
  }
  return std::move(**value);
}

}  // namespace

Result<std::string> Args::text(std::string_view command, std::string_view key) const {
  return read_required(*this, command, key, to_text);
}
Result<double> Args::number(std::string_view command, std::string_view key) const {
  return read_required(*this, command, key, to_number);
}
Result<std::uint64_t> Args::u64(std::string_view command, std::string_view key) const {
  return read_required(*this, command, key, to_u64);
}
Result<float> Args::f32(std::string_view command, std::string_view key) const {
  return read_required(*this, command, key, to_f32);
}

Result<std::optional<std::string>> Args::opt_text(std::string_view command, std::string_view key) const {
  return read_optional(*this, command, key, to_text);
}
Result<std::optional<double>> Args::opt_number(std::string_view command, std::string_view key) const {
  return read_optional(*this, command, key, to_number);
}
Result<std::optional<std::uint64_t>> Args::opt_u64(std::string_view command, std::string_view key) const {
  return read_optional(*this, command, key, to_u64);
}
Result<std::optional<float>> Args::opt_f32(std::string_view command, std::string_view key) const {
  return read_optional(*this, command, key, to_f32);
}

}  // namespace rt
