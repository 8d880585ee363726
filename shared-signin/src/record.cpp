/*
 * Checks the two texts of a shared record, builds records from them and writes a record as JSON
 * text. make_shared_record applies both text rules before it copies anything, while
 * serialize_shared_record applies none and writes the fields as they stand. parse_shared_record
 * uses the same two rules on stored text.
 */
#include "signin/record.hpp"

#include <nlohmann/json.hpp>

#include "signin/clock.hpp"

namespace kelvo::signin {
namespace {

// Compares ranges instead of calling std::isalnum, so the locale has no say and bytes from 0x80 up
// are refused whether char is signed or not.
bool is_ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_token_char(char c) {
  switch (c) {
    case '+': case '-': case '.': case '/': case '=': case '_': case '~':
      return true;
    default:
      return is_ascii_alnum(c);
  }
}

// A JSON string for a text (control characters, quote and backslash escaped;
// '/' and everything else as is).
std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

bool token_has_bad_char(std::string_view token) {
  for (const char c : token) {
    if (!is_token_char(c)) return true;
  }
  return false;
}

bool is_valid_user_id(std::string_view user_id) {
  if (user_id.empty() || user_id.size() > USER_ID_MAX) return false;
  for (const char c : user_id) {
    if (!is_ascii_alnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

bool is_valid_refresh_token(std::string_view token) {
  // The length is tested first, so an over-long token is refused without being scanned.
  return token.size() >= REFRESH_TOKEN_MIN && token.size() <= REFRESH_TOKEN_MAX && !token_has_bad_char(token);
}

std::optional<SharedRecord> make_shared_record(std::string_view user_id, std::string_view refresh_token) {
  if (!is_valid_user_id(user_id) || !is_valid_refresh_token(refresh_token)) return std::nullopt;
  return SharedRecord{1, std::string(user_id), std::string(refresh_token), now_ms()};
}

std::string serialize_shared_record(const SharedRecord& record) {
  // Put together by hand because nlohmann's default object sorts its members, which would put
  // "refresh_token" first.
  std::string out = "{\"v\":";
  out += std::to_string(static_cast<unsigned>(record.v));
  out += ",\"user_id\":";
  out += json_string(record.user_id);
  out += ",\"refresh_token\":";
  out += json_string(record.refresh_token);
  out += ",\"updated_at\":";
  out += std::to_string(record.updated_at);
  out += '}';
  return out;
}

}  // namespace kelvo::signin
