// The reader of sign-in server replies (and of every other sign-in JSON
// text), on any text.
//
// Properties: a text read has no nesting deeper than the limit, and its
// compact form reads back to the same value and the same compact form.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "signin/net/json.hpp"

namespace {

// The deepest nesting of `root`, and whether every number in it is finite
// (a number too large for a double reads as infinity, which JSON cannot
// write back).
std::size_t depth_of(const nlohmann::json& root, bool& finite) {
  std::size_t deepest = 0;
  finite = true;
  std::vector<std::pair<const nlohmann::json*, std::size_t>> todo{{&root, 0}};
  while (!todo.empty()) {
    const auto [value, depth] = todo.back();
    todo.pop_back();
    if (value->is_number_float() && !std::isfinite(value->get<double>())) finite = false;
    if (!value->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& child : *value) todo.emplace_back(&child, depth + 1);
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = kelvo::signin::parse_json_text(text);
  if (!value) return 0;
  bool finite = true;
  FUZZ_CHECK(depth_of(*value, finite) <= kelvo::signin::JSON_DEPTH_LIMIT);
  const std::string compact = kelvo::signin::compact_json(*value);
  const auto again = kelvo::signin::parse_json_text(compact);
  FUZZ_CHECK(again.has_value());
  if (!finite) return 0;
  FUZZ_CHECK(*again == *value);
  FUZZ_CHECK(kelvo::signin::compact_json(*again) == compact);
  return 0;
}
