// The sign-in server calls against the harness's HTTPS panel server, reached
// through its hosts file and test CA with certificate checks on.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "signin/net/calls.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;
using kelvo::signin::ClientSession;
using kelvo::signin::exchange_ticket;
using kelvo::signin::NetError;
using kelvo::signin::refresh_session;
using kelvo::signin::request_logout;
using kelvo::signin::request_ticket;
using kelvo::signin::SigninClient;
using json = nlohmann::json;
namespace panel = signin_it::panel;

// One of the three calls with a reply, reduced to its error (or nothing on
// success), so that reply rules can be checked for all calls alike.
struct Call {
  // This text also picks the body in good_body, so a new entry needs its own branch there or it is
  // given the exchange body.
  const char* name;
  // Tests route prefix + path on the harness server, so this must equal the path that `run` posts
  // to under the client's base.
  const char* path;
  std::function<std::optional<NetError>(const SigninClient&)> run;
};

// Drops the success value and keeps only the error, so calls with different reply types fit one
// signature and can be compared with std::nullopt or a plain NetError.
template <class T>
std::optional<NetError> error_of(const std::expected<T, NetError>& r) {
  // The error is wrapped explicitly because std::nullopt and a bare NetError have no common type
  // for the conditional operator.
  return r ? std::nullopt : std::optional<NetError>(r.error());
}

const Call kCalls[] = {
    {"refresh", "/api/auth/refresh",
     [](const SigninClient& c) { return error_of(refresh_session(c, "refresh-token-0123456789")); }},
    {"ticket", "/api/sso/ticket", [](const SigninClient& c) { return error_of(request_ticket(c, "access-1")); }},
    {"exchange", "/api/sso/client-session",
     [](const SigninClient& c) { return error_of(exchange_ticket(c, "ticket-0123456789")); }},
};

// What each call's reply must hold to succeed.
const char* good_body(std::string_view name) {
  // The parameter is a string_view, so these comparisons go by content even though callers pass a
  // const char*. The ticket in the next branch has 16 bytes, the shortest length
  // TicketReplyMembers expects to be taken.
  if (name == "refresh") return R"({"token":"a","refreshToken":"r"})";
  if (name == "ticket") return R"({"ticket":"0123456789abcdef"})";
  return R"({"user":{"id":"u1"},"token":"a","refreshToken":"r"})";
}

// The body is a good one for the call in every case, so only the status can decide the outcome:
// 401 and 403 give Refused, 200 and 201 succeed, and the other listed codes give Unavailable.
TEST(SigninCalls, StatusRules) {
  REQUIRE_HARNESS();
  struct Case {
    int status;
    // An empty value means the call must succeed.
    std::optional<NetError> error;
  };
  const Case cases[] = {
      {401, NetError::Refused},     {403, NetError::Refused},     {400, NetError::Unavailable},
      {404, NetError::Unavailable}, {500, NetError::Unavailable}, {302, NetError::Unavailable},
      {502, NetError::Unavailable}, {200, std::nullopt},          {201, std::nullopt},
  };
  for (const auto& call : kCalls) {
    for (const auto& c : cases) {
      // Each round takes its own prefix and client, which keeps its route apart from those of the
      // rounds before.
      auto [prefix, client] = signin_it::prefixed_client();
      panel::route(prefix + call.path, c.status, good_body(call.name));
      EXPECT_EQ(call.run(client), c.error) << call.name << " " << c.status;
    }
  }
}

TEST(SigninCalls, BodiesThatAreNotTheExpectedJsonAreBadReplies) {
  REQUIRE_HARNESS();
  struct Case {
    int status;
    std::string body;
  };
  // The case with trailing text holds the members of all three replies, so only the text after the
  // object can make it bad. The nested case is 400,000 bytes, below the 1 MiB body limit, so size
  // is not what refuses it. Every status here is a 2xx, which puts the blame on the body.
  const Case cases[] = {
      {200, ""},
      {200, "<!doctype html><html><body>hello</body></html>"},
      {200, "[1,2,3]"},
      {200, R"({"token":"a","refreshToken":"r","ticket":"0123456789abcdef","user":{"id":"u"}} trailing)"},
      {200, std::string(200'000, '[') + std::string(200'000, ']')},  // hostile nesting
      {204, ""},
      {200, "null"},
  };
  for (const auto& call : kCalls) {
    for (const auto& c : cases) {
      auto [prefix, client] = signin_it::prefixed_client();
      panel::route(prefix + call.path, c.status, c.body);
      // The body is cut to 40 bytes in the message so that a failure of the nested case does not
      // print 400,000 brackets.
      EXPECT_EQ(call.run(client), NetError::BadReply) << call.name << " " << c.status << " " << c.body.substr(0, 40);
    }
  }
}

// Replies far larger than any sign-in reply are cut off, not kept: a body
// over 1 MiB is a bad reply (here one whose members would otherwise do), a
// head over 64 KiB leaves the call unavailable; a little below both is taken.
TEST(SigninCalls, OversizedRepliesAreRefused) {
  REQUIRE_HARNESS();
  // Adds one unused member to a good body, so the reply stays valid JSON with all it needs and
  // differs only in size. The body is a little longer than `pad`: a pad of 1,048,576 is surely
  // over 1 MiB, while 1,000,000 leaves 48,576 bytes for the rest.
  const auto padded = [](std::string_view name, std::size_t pad) {
    json value = json::parse(good_body(name));
    value["pad"] = std::string(pad, 'x');
    return value.dump();
  };
  // Builds the route options that add one long header. Against the limit of 65,536 bytes, 70,000
  // is over by itself and 60,000 leaves 5,536 for the other headers.
  const auto head_pad = [](std::size_t n) { return json{{"headers", {{"x-pad", std::string(n, 'h')}}}}; };
  for (const auto& call : kCalls) {
    auto [prefix, client] = signin_it::prefixed_client();
    panel::route(prefix + call.path, 200, padded(call.name, 1024 * 1024));
    EXPECT_EQ(call.run(client), NetError::BadReply) << call.name << " body";
    // Routing the same path again replaces the earlier answer, so the three steps must keep the
    // order of route, then call.
    panel::route(prefix + call.path, 200, good_body(call.name), head_pad(70'000));
    EXPECT_EQ(call.run(client), NetError::Unavailable) << call.name << " head";
    // The two pads together are 1,060,000 bytes, more than 1 MiB, so this also fails if the head
    // is counted against the body's limit.
    panel::route(prefix + call.path, 200, padded(call.name, 1000 * 1000), head_pad(60'000));
    EXPECT_EQ(call.run(client), std::nullopt) << call.name << " below the limits";
  }
}

TEST(SigninCalls, RefreshReplyMembers) {
  REQUIRE_HARNESS();
  struct Case {
    std::string body;
    bool ok;
  };
  // Both members must be present and be strings. Empty strings are taken at this level, and
  // unknown members are ignored.
  const Case cases[] = {
      {R"({"token":"acc","refreshToken":"ref","extra":1})", true},
      {R"({"token":"","refreshToken":""})", true},
      {R"({"token":"acc"})", false},
      {R"({"refreshToken":"ref"})", false},
      {R"({"token":5,"refreshToken":"ref"})", false},
      {R"({"token":"acc","refreshToken":null})", false},
  };
  for (const auto& c : cases) {
    auto [prefix, client] = signin_it::prefixed_client();
    panel::route(prefix + "/api/auth/refresh", 200, c.body);
    const auto r = refresh_session(client, "refresh-token-0123456789");
    EXPECT_EQ(r.has_value(), c.ok) << c.body;
    // Only the first good case carries these values; the one with empty strings is checked for
    // success alone. Testing `r` first keeps a failed result from being dereferenced.
    if (r && c.body.find("acc") != std::string::npos) {
      EXPECT_EQ(r->access_token, "acc");
      EXPECT_EQ(r->refresh_token, "ref");
    }
  }
}

TEST(SigninCalls, TicketReplyMembers) {
  REQUIRE_HARNESS();
  struct Case {
    std::string body;
    std::optional<std::string> ticket;
  };
  // The minimum of 16 counts bytes of the decoded UTF-8 text, not letters or the escaped form:
  // eight escapes of a two-byte letter make 8 * 2 = 16 and are taken, while 15 ASCII letters are
  // not.
  const Case cases[] = {
      {R"({"ticket":"0123456789abcde"})", std::nullopt},  // 15 bytes
      {R"({"ticket":"0123456789abcdef"})", "0123456789abcdef"},
      {R"({"ticket":"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"})",
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},  // 8 two-byte letters
      {R"({"ticket":1234567890123456789})", std::nullopt},
      {R"({"tickets":"0123456789abcdef"})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto [prefix, client] = signin_it::prefixed_client();
    panel::route(prefix + "/api/sso/ticket", 200, c.body);
    const auto r = request_ticket(client, "access-1");
    if (c.ticket) {
      // A fatal check, since the next line dereferences the result.
      ASSERT_TRUE(r) << c.body;
      EXPECT_EQ(*r, *c.ticket);
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error(), NetError::BadReply);
    }
  }
}

TEST(SigninCalls, ExchangeReplyMembers) {
  REQUIRE_HARNESS();
  struct Case {
    std::string body;
    bool ok;
  };
  // `user` must be an object whose `id` is a non-empty string. The two tokens must be strings too,
  // but may be empty.
  const Case cases[] = {
      {R"({"user":{"id":"u-1","name":"x"},"token":"t","refreshToken":"r"})", true},
      {R"({"user":{"id":"u-1"},"token":"","refreshToken":""})", true},
      {R"({"user":{"id":""},"token":"t","refreshToken":"r"})", false},
      {R"({"user":{},"token":"t","refreshToken":"r"})", false},
      {R"({"user":{"id":7},"token":"t","refreshToken":"r"})", false},
      {R"({"user":"u-1","token":"t","refreshToken":"r"})", false},
      {R"({"user":{"id":"u-1"},"refreshToken":"r"})", false},
      {R"({"user":{"id":"u-1"},"token":"t"})", false},
  };
  for (const auto& c : cases) {
    auto [prefix, client] = signin_it::prefixed_client();
    panel::route(prefix + "/api/sso/client-session", 200, c.body);
    const auto r = exchange_ticket(client, "ticket-0123456789");
    EXPECT_EQ(r.has_value(), c.ok) << c.body;
    // The quotes are part of the search, so the name "token" does not match; this picks the case
    // whose token is t and passes over the one with empty tokens.
    if (r && c.ok && c.body.find("\"t\"") != std::string::npos) {
      EXPECT_EQ(r->user_id, "u-1");
      EXPECT_EQ(r->access_token, "t");
      EXPECT_EQ(r->refresh_token, "r");
    }
  }
}

// Checks the parts of one recorded request that every call shares.
void expect_common(const json& request, const std::string& path) {
  // Header names are looked up in lower case, the form in which the harness records them.
  EXPECT_EQ(request["method"], "POST");
  EXPECT_EQ(request["path"], path);
  EXPECT_EQ(request["scheme"], "https");
  EXPECT_EQ(request["host"], std::string(kelvo::signin::PANEL_HOST));
  EXPECT_EQ(request["headers"]["user-agent"], "KelvoDesktop-Signin/0.1.0");
  EXPECT_EQ(request["headers"]["content-type"], "application/json");
}

TEST(SigninCalls, RequestsArriveAsSpecified) {
  REQUIRE_HARNESS();
  auto [prefix, client] = signin_it::prefixed_client();
  const std::string refresh_token = "abc/def+ghi=jkl~mno";
  // No route is set for this prefix, so the calls are expected to fail; what matters is the
  // request each one leaves in the harness's record.
  EXPECT_FALSE(refresh_session(client, refresh_token));
  EXPECT_FALSE(request_ticket(client, "access-token.1"));
  // The quote in the ticket must reach the server as a JSON escape, which the body check below
  // compares literally.
  EXPECT_FALSE(exchange_ticket(client, "tick\"et/1"));
  request_logout(client, refresh_token);

  const auto refresh = panel::requests_to(prefix + "/api/auth/refresh");
  // Exactly one request also shows that a failed call is not tried again, and it guards the index
  // that follows.
  ASSERT_EQ(refresh.size(), 1u);
  expect_common(refresh[0], prefix + "/api/auth/refresh");
  EXPECT_EQ(refresh[0]["body"], R"({"refreshToken":"abc/def+ghi=jkl~mno"})");
  EXPECT_FALSE(refresh[0]["headers"].contains("authorization"));

  const auto ticket = panel::requests_to(prefix + "/api/sso/ticket");
  ASSERT_EQ(ticket.size(), 1u);
  expect_common(ticket[0], prefix + "/api/sso/ticket");
  EXPECT_EQ(ticket[0]["body"], R"({"panel":"lumo-desktop"})");
  EXPECT_EQ(ticket[0]["headers"]["authorization"], "Bearer access-token.1");

  const auto exchange = panel::requests_to(prefix + "/api/sso/client-session");
  ASSERT_EQ(exchange.size(), 1u);
  expect_common(exchange[0], prefix + "/api/sso/client-session");
  EXPECT_EQ(exchange[0]["body"], R"({"ticket":"tick\"et/1"})");

  const auto logout = panel::requests_to(prefix + "/api/auth/logout");
  ASSERT_EQ(logout.size(), 1u);
  expect_common(logout[0], prefix + "/api/auth/logout");
  // Bodies are compared as text, so member order and the absence of blanks count, not just the
  // values.
  EXPECT_EQ(logout[0]["body"], R"({"everywhere":true,"refreshToken":"abc/def+ghi=jkl~mno"})");
}

// The calls of one client, and of its copies, go over one connection (one
// TLS handshake, one loaded CA store) while each reply is taken to its end;
// a reply left before its end takes its connection with it, and the next
// call makes a new one. Another client has connections of its own.
TEST(SigninCalls, CallsOfOneClientShareItsConnection) {
  REQUIRE_HARNESS();
  auto [prefix, client] = signin_it::prefixed_client();
  for (const auto& call : kCalls) panel::route(prefix + call.path, 200, good_body(call.name));
  EXPECT_EQ(error_of(refresh_session(client, "refresh-token-0123456789")), std::nullopt);
  // The copy is made after the first call, when the client already has a connection to share.
  const SigninClient copy = client;
  EXPECT_EQ(error_of(request_ticket(copy, "access-1")), std::nullopt);
  EXPECT_EQ(error_of(exchange_ticket(client, "ticket-0123456789")), std::nullopt);
  auto [other_prefix, other] = signin_it::prefixed_client();
  panel::route(other_prefix + "/api/sso/ticket", 200, good_body("ticket"));
  EXPECT_EQ(error_of(request_ticket(other, "access-1")), std::nullopt);
  // Refused with a body that never comes: the reply is dropped unread.
  panel::route(prefix + "/api/sso/ticket", 401, good_body("ticket"), json{{"stall_body_ms", -1}});
  // The 401 alone settles the result, so the call returns without waiting for the body.
  EXPECT_EQ(error_of(request_ticket(client, "access-1")), NetError::Refused);
  EXPECT_EQ(error_of(refresh_session(client, "refresh-token-0123456789")), std::nullopt);

  // Gives a null value when the request was never recorded. Two nulls would compare equal, and
  // null would differ from any number, so both values used as references are first asserted to be
  // numbers.
  const auto connection = [](const std::string& path, std::size_t i) {
    const auto seen = panel::requests_to(path);
    return i < seen.size() ? seen[i]["connection"] : json();
  };
  const json first = connection(prefix + "/api/auth/refresh", 0);
  ASSERT_TRUE(first.is_number());
  EXPECT_EQ(connection(prefix + "/api/sso/ticket", 0), first) << "a copy's call";
  EXPECT_EQ(connection(prefix + "/api/sso/client-session", 0), first);
  // The refused request itself still goes out on the old connection; only the call after it needs
  // a new one.
  EXPECT_EQ(connection(prefix + "/api/sso/ticket", 1), first) << "the refused call";
  EXPECT_NE(connection(other_prefix + "/api/sso/ticket", 0), first) << "another client";
  const json after = connection(prefix + "/api/auth/refresh", 1);
  ASSERT_TRUE(after.is_number());
  EXPECT_NE(after, first) << "the call after a reply left unread";
}

TEST(SigninCalls, AccessTokenThatCannotBeAHeaderIsNeverSent) {
  REQUIRE_HARNESS();
  auto [prefix, client] = signin_it::prefixed_client();
  // The route would answer with a good ticket, so a failure below has to come from the client.
  panel::route(prefix + "/api/sso/ticket", 200, good_body("ticket"));
  // The explicit length keeps the zero byte, at which a plain literal would end.
  const std::string bad_tokens[] = {"a\r\nX-Injected: 1", std::string("a\0b", 3), "caf\xC3\xA9", "a\x7f"};
  for (const auto& token : bad_tokens) {
    const auto r = request_ticket(client, token);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), NetError::Unavailable);
  }
  // This must come before the last call, which does send a request to the same path. Tabs and
  // spaces are allowed in a token.
  EXPECT_TRUE(panel::requests_to(prefix + "/api/sso/ticket").empty());
  EXPECT_TRUE(request_ticket(client, " tab\tand space "));
}

TEST(SigninCalls, UnreachableOrUntrustedServerIsUnavailable) {
  REQUIRE_HARNESS();
  struct Case {
    const char* base;
    const char* why;
  };
  const Case cases[] = {
      {"https://127.0.0.2:1", "nothing listens"},
      // The harness certificate names the panel hosts and 127.0.0.1, not 127.0.0.2.
      {"https://127.0.0.2", "certificate for another name"},
      {"http://127.0.0.1:443", "plain HTTP to a TLS port"},
  };
  for (const auto& c : cases) {
    const SigninClient client(kelvo::signin::signin_client_settings(), c.base);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of(refresh_session(client, "refresh-token-0123456789")), NetError::Unavailable) << c.why;
    // The bound is below the 8 s time-out, so the failure must be noticed at once and not by
    // waiting.
    EXPECT_LT(signin_it::seconds_since(start), 5.0) << c.why;
  }
  auto [prefix, client] = signin_it::prefixed_client();
  panel::route(prefix + "/api/auth/refresh", 200, "", {{"close_without_reply", true}});
  EXPECT_EQ(error_of(refresh_session(client, "refresh-token-0123456789")), NetError::Unavailable) << "closed";
}

// The two slow cases run in parallel with everything else: each has its own
// route, so they take about 8 s of wall time together.
TEST(SigninCallsSlow, NoReplyHeadIsUnavailableAfterEightSeconds) {
  REQUIRE_HARNESS();
  auto [prefix, client] = signin_it::prefixed_client();
  // The delay of 30 s is far beyond the limit, so only the client's own time-out can end the call
  // in the window checked below.
  panel::route(prefix + "/api/auth/refresh", 200, good_body("refresh"), {{"delay_head_ms", 30000}});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of(refresh_session(client, "refresh-token-0123456789")), NetError::Unavailable);
  const double waited = signin_it::seconds_since(start);
  EXPECT_GE(waited, 7.9);
  EXPECT_LT(waited, 9.5);
}

TEST(SigninCallsSlow, StalledBodyIsBadReplyEightSecondsAfterTheHead) {
  REQUIRE_HARNESS();
  auto [prefix, client] = signin_it::prefixed_client();
  // The head goes out with a length; the body never follows.
  panel::route(prefix + "/api/sso/ticket", 200, "", {{"stall_body_ms", -1}, {"headers", {{"content-length", "30"}}}});
  const auto start = std::chrono::steady_clock::now();
  // Posts directly instead of through request_ticket, so that the head and the body can be timed
  // apart.
  auto reply = client.post_json("/api/sso/ticket", json{{"panel", "lumo-desktop"}});
  ASSERT_TRUE(reply);
  EXPECT_LT(signin_it::seconds_since(start), 2.0) << "the head came at once";
  EXPECT_EQ(reply->status(), 200);
  const auto body_start = std::chrono::steady_clock::now();
  const auto value = kelvo::signin::read_json_reply(std::move(*reply));
  const double waited = signin_it::seconds_since(body_start);
  ASSERT_FALSE(value);
  // Once a head with status 200 has come, a time-out counts as a bad reply, not as an unavailable
  // server.
  EXPECT_EQ(value.error(), NetError::BadReply);
  EXPECT_GE(waited, 7.9);
  EXPECT_LT(waited, 9.5);
}

// The head and the body each have their own 8 s: a head that takes 6 s and a
// body that takes 6 s more make a slow but good call, which one overall limit
// of 8 s would cut off.
TEST(SigninCallsSlow, HeadAndBodyEachGetTheirOwnTimeOut) {
  REQUIRE_HARNESS();
  auto [prefix, client] = signin_it::prefixed_client();
  panel::route(prefix + "/api/sso/ticket", 200, good_body("ticket"), {{"delay_head_ms", 6000}, {"stall_body_ms", 6000}});
  const auto start = std::chrono::steady_clock::now();
  const auto ticket = request_ticket(client, "access-token");
  const double waited = signin_it::seconds_since(start);
  // The message is evaluated only on failure, which is what makes reading error() valid here.
  ASSERT_TRUE(ticket) << "error " << static_cast<int>(ticket.error()) << " after " << waited << " s";
  // 6 s + 6 s = 12 s, less 0.1 s of tolerance; the lower bound proves that both delays really took
  // place.
  EXPECT_GE(waited, 11.9);
}

}  // namespace
