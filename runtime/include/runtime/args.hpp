// Reading a page call's named arguments, with the layer's own error texts that
// name the command and the key:
//   invalid args `text` for command `tts_speak`: command tts_speak missing required key text
//   invalid args `rate` for command `tts_speak`: invalid type: string "1.5", expected f32
//   invalid args `total` for command `x`: invalid value: integer `-1`, expected u64
//   invalid args `key` for command `cmd`: the payload is raw bytes, not an object
//
// Types:
//   text   a JSON string only.
//   number any JSON number, as a double.
//   u64    a JSON integer 0..2^64-1. A JSON float is accepted when it is
//          integral and within range (pages send JavaScript numbers, where 3
//          and 3.0 are the same value); negative, fractional, non-finite or
//          out-of-range values (-1, 2.5, 1e20) are errors.
//   f32    any JSON number converted to float; beyond float's range it becomes
//          +/-infinity, as a plain conversion would.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/result.hpp"

namespace rt {

using Json = nlohmann::json;

class Args {
 public:
  Args() = default;                       // an empty object
  // The page's argument object. Null counts as an empty object; any other
  // non-object value makes every read fail with an error naming its type.
  explicit Args(Json object);
  static Args raw(std::vector<std::uint8_t> bytes);  // a raw byte payload: every read fails

  // Required: missing, null or another type is an error.
  Result<std::string> text(std::string_view command, std::string_view key) const;
  Result<double> number(std::string_view command, std::string_view key) const;
  Result<std::uint64_t> u64(std::string_view command, std::string_view key) const;  // negative or fractional: error
  Result<float> f32(std::string_view command, std::string_view key) const;

  // Optional: missing or null is absent; another type is an error.
  Result<std::optional<std::string>> opt_text(std::string_view command, std::string_view key) const;
  Result<std::optional<double>> opt_number(std::string_view command, std::string_view key) const;
  Result<std::optional<std::uint64_t>> opt_u64(std::string_view command, std::string_view key) const;
  Result<std::optional<float>> opt_f32(std::string_view command, std::string_view key) const;

  bool is_raw() const { return raw_; }
  const Json& json() const { return object_; }
  const std::vector<std::uint8_t>& raw_bytes() const { return raw_bytes_; }  // empty unless is_raw()

 private:
  Json object_ = Json::object();
  std::vector<std::uint8_t> raw_bytes_;
  bool raw_ = false;
};

}  // namespace rt
