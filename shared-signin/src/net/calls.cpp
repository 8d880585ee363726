#include "signin/net/calls.hpp"

#include "signin/net/json.hpp"

namespace kelvo::signin {
namespace {

using json = nlohmann::json;

// The member `name` of `value`; nothing when `value` is not an object or
// has no such member.
const json* member(const json* value, std::string_view name) {
  if (!value || !value->is_object()) return nullptr;
  const auto it = value->find(name);
  return it == value->end() ? nullptr : &*it;
}

// The same, when the member is a string.
const std::string* string_member(const json* value, std::string_view name) {
  const json* m = member(value, name);
  return m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

std::expected<json, NetError> call(const SigninClient& client, std::string_view path, const json& body,
                                   const std::vector<RequestHeader>& headers = {}) {
  auto reply = client.post_json(path, body, headers);
  if (!reply) return std::unexpected(reply.error());
  return read_json_reply(std::move(*reply));
}

}  // namespace

std::expected<json, NetError> read_json_reply(HttpReply reply) {
  const long status = reply.status();
  if (status == 401 || status == 403) return std::unexpected(NetError::Refused);
  if (status < 200 || status > 299) return std::unexpected(NetError::Unavailable);
  const auto body = reply.read_body();
  if (!body) return std::unexpected(NetError::BadReply);
  auto value = parse_json_text(*body);
  if (!value) return std::unexpected(NetError::BadReply);
  return std::move(*value);
}

std::expected<RenewedSession, NetError> refresh_session(const SigninClient& client, std::string_view refresh_token) {
  const auto reply = call(client, REFRESH_PATH, json{{"refreshToken", refresh_token}});
  if (!reply) return std::unexpected(reply.error());
  const auto* token = string_member(&*reply, "token");
  const auto* refresh = string_member(&*reply, "refreshToken");
  if (!token || !refresh) return std::unexpected(NetError::BadReply);
  return RenewedSession{*token, *refresh};
}

std::expected<std::string, NetError> request_ticket(const SigninClient& client, std::string_view access_token) {
  const std::vector<RequestHeader> headers{{"Authorization", "Bearer " + std::string(access_token)}};
  const auto reply = call(client, TICKET_PATH, json{{"panel", TICKET_PANEL}}, headers);
  if (!reply) return std::unexpected(reply.error());
  const auto* ticket = string_member(&*reply, "ticket");
  if (!ticket || ticket->size() < TICKET_MIN_BYTES) return std::unexpected(NetError::BadReply);
  return *ticket;
}

std::expected<ClientSession, NetError> exchange_ticket(const SigninClient& client, std::string_view ticket) {
  const auto reply = call(client, CLIENT_SESSION_PATH, json{{"ticket", ticket}});
  if (!reply) return std::unexpected(reply.error());
  const auto* id = string_member(member(&*reply, "user"), "id");
  const auto* token = string_member(&*reply, "token");
  const auto* refresh = string_member(&*reply, "refreshToken");
  if (!id || id->empty() || !token || !refresh) return std::unexpected(NetError::BadReply);
  return ClientSession{*id, *token, *refresh};
}

void request_logout(const SigninClient& client, std::string_view refresh_token) {
  // The reply is dropped unread as soon as its head is in.
  (void)client.post_json(LOGOUT_PATH, json{{"everywhere", true}, {"refreshToken", refresh_token}});
}

}  // namespace kelvo::signin
