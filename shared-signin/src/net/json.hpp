// JSON reading with a nesting limit and the compact writer of request bodies.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kelvo::signin {

// Deepest nesting of arrays and objects that any sign-in text may have; the
// outermost container is level 1.
inline constexpr std::size_t JSON_DEPTH_LIMIT = 128;

// One JSON value, with JSON white space (space, tab, line feed, carriage
// return) allowed around it and nothing else. Nothing for an empty text, a
// byte-order mark, anything that is not JSON, trailing text, or nesting
// deeper than JSON_DEPTH_LIMIT (refused before any value is built).
std::optional<nlohmann::json> parse_json_text(std::string_view text);

// The compact text of `value` (no white space). Object members come out in
// ascending byte order of their names whatever order they were added in.
std::string compact_json(const nlohmann::json& value);

namespace detail {

// True when `text` starts with a UTF-8 byte-order mark, which the JSON
// parser would skip but a sign-in text must not have.
bool starts_with_bom(std::string_view text);

}  // namespace detail
}  // namespace kelvo::signin
