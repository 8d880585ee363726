// The sign-in server calls: renew a session from a refresh token, turn an
// access token into a one-time ticket, turn a ticket into a desktop session,
// and sign out everywhere. No call retries and none writes to the log.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "signin/net/client.hpp"

namespace kelvo::signin {

inline constexpr std::string_view REFRESH_PATH = "/api/auth/refresh";
inline constexpr std::string_view TICKET_PATH = "/api/sso/ticket";
inline constexpr std::string_view CLIENT_SESSION_PATH = "/api/sso/client-session";
inline constexpr std::string_view LOGOUT_PATH = "/api/auth/logout";
// The "panel" member of the ticket request.
inline constexpr std::string_view TICKET_PANEL = "lumo-desktop";
// The shortest ticket (in UTF-8 bytes) a reply may carry.
inline constexpr std::size_t TICKET_MIN_BYTES = 16;

// The result of refresh_session.
struct RenewedSession {
  std::string access_token;
  std::string refresh_token;
};

// The result of exchange_ticket: "user"."id" (never empty), "token",
// "refreshToken" of the reply.
struct ClientSession {
  std::string user_id;
  std::string access_token;
  std::string refresh_token;
};

// 401/403: Refused, without reading the body. Any other status outside
// 200..299: Unavailable. 2xx: the whole body read within the body time-out
// and parsed as one JSON value of any type (nesting limited); a read failure,
// a time-out, an empty body or a text that is not JSON gives BadReply.
std::expected<nlohmann::json, NetError> read_json_reply(HttpReply reply);

// POST /api/auth/refresh {"refreshToken"}: the reply's "token" and
// "refreshToken" strings (either may be empty).
std::expected<RenewedSession, NetError> refresh_session(const SigninClient& client, std::string_view refresh_token);

// POST /api/sso/ticket {"panel":"lumo-desktop"} with "Authorization: Bearer "
// and the access token: the reply's "ticket", a string of at least 16 bytes.
// An access token that cannot stand in a header fails before sending
// (Unavailable).
std::expected<std::string, NetError> request_ticket(const SigninClient& client, std::string_view access_token);

// POST /api/sso/client-session {"ticket"}: the reply's "user"."id"
// (a non-empty string), "token" and "refreshToken" (strings).
std::expected<ClientSession, NetError> exchange_ticket(const SigninClient& client, std::string_view ticket);

// POST /api/auth/logout {"everywhere":true,"refreshToken"}. The reply is not
// read and every failure is ignored.
void request_logout(const SigninClient& client, std::string_view refresh_token);

}  // namespace kelvo::signin
