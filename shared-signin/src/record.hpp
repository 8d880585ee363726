// The shared record: the signed-in user's id and the panel server's refresh
// token, kept as one secret in the user's secret store and shared by all the
// maker's desktop programs of that user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::signin {

inline constexpr std::size_t USER_ID_MAX = 64;
inline constexpr std::size_t REFRESH_TOKEN_MIN = 16;
inline constexpr std::size_t REFRESH_TOKEN_MAX = 4096;

// Fields in the order of the JSON members and of the array form. Records come
// from make_shared_record or read_shared_record, which both apply the rules:
// `v` is 1; `user_id` 1 to 64 bytes of A-Z a-z 0-9 '_' '-'; `refresh_token`
// 16 to 4096 bytes of A-Z a-z 0-9 '+' '-' '.' '/' '=' '_' '~'; `updated_at`
// milliseconds since the Unix epoch, any value.
struct SharedRecord {
  std::uint8_t v = 1;
  std::string user_id;
  std::string refresh_token;
  std::int64_t updated_at = 0;

  friend bool operator==(const SharedRecord&, const SharedRecord&) = default;
};

// True when some byte of `token` is outside the refresh-token alphabet
// (false for the empty text).
bool token_has_bad_char(std::string_view token);

// The user id rule: 1 to 64 bytes of ASCII letters, digits, '_' and '-'.
bool is_valid_user_id(std::string_view user_id);

// The refresh-token rule: 16 to 4096 bytes, none of them outside the alphabet.
bool is_valid_refresh_token(std::string_view token);

// A record with v = 1, copies of both texts and updated_at = now_ms(); nothing
// when either text breaks its rule.
std::optional<SharedRecord> make_shared_record(std::string_view user_id, std::string_view refresh_token);

// The record's JSON text: one compact object with the members "v",
// "user_id", "refresh_token" and "updated_at" in this order.
std::string serialize_shared_record(const SharedRecord& record);

// The strict reader of a stored record text. Accepts surrounding JSON white
// space and two forms: an object with the four members in any order (other
// members skipped, a repeated or missing one refused) or an array of exactly
// the four values in order. "v" must be an integer 0..255 and then 1,
// "updated_at" an integer in the signed 64-bit range, both texts must pass
// their rules; nesting deeper than 128 levels is refused. Nothing for any
// text that is not a valid record.
std::optional<SharedRecord> parse_shared_record(std::string_view text);

}  // namespace kelvo::signin
