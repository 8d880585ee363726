// The sign-in HTTP client (libcurl over OpenSSL, the system trust store):
// POST requests with JSON bodies to the panel server, with a connect time-out,
// a time-out until the reply head is in, and a separate one for the body.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#ifndef KELVO_SIGNIN_PANEL_HOST
#error "KELVO_SIGNIN_PANEL_HOST is set by the build from the KELVO_PANEL_HOST setting"
#endif

namespace kelvo::signin {

// The panel host, a build setting.
inline constexpr std::string_view PANEL_HOST = KELVO_SIGNIN_PANEL_HOST;
// The origin of every sign-in call and of the session hand-off address:
// https, the panel host, no port, no path, no trailing "/".
inline constexpr std::string_view PANEL_BASE_URL = "https://" KELVO_SIGNIN_PANEL_HOST;

inline constexpr std::string_view SIGNIN_USER_AGENT = "KelvoDesktop-Signin/0.1.0";

// Why a server call failed.
enum class NetError {
  Refused = 0,      // the server answered 401 or 403
  Unavailable = 1,  // not sent, no reply head in time, or any other status outside 2xx
  BadReply = 2,     // a 2xx reply whose body did not arrive in time, is not JSON, or lacks what the call needs
};

// "refused", "unavailable" or "bad-reply".
std::string_view net_error_word(NetError error);

struct ClientSettings {
  std::string user_agent;                                    // empty: no user-agent header
  std::optional<std::chrono::milliseconds> connect_timeout;  // nothing: the HTTP client's own
  std::chrono::milliseconds head_timeout;                    // from sending until the reply head is in
  std::chrono::milliseconds body_timeout;                    // from the start of the body read
};

// The sign-in client's settings: user agent "KelvoDesktop-Signin/0.1.0",
// connect 4 s, head 8 s, body 8 s.
ClientSettings signin_client_settings();

// A reply whose head is in and whose body has not been read yet. Dropping it
// unread closes the connection.
class HttpReply {
 public:
  struct Transfer;
  explicit HttpReply(std::unique_ptr<Transfer> transfer);
  HttpReply(HttpReply&&) noexcept;
  HttpReply& operator=(HttpReply&&) noexcept;
  ~HttpReply();

  long status() const;
  // The value of the first header called `name` (any letter case).
  std::optional<std::string> header(std::string_view name) const;
  // Reads the whole body within the client's body time-out, counted from
  // this call. The error is a short text. A body over 1 MiB fails, as does
  // (in post_json, as unavailable) a head over 64 KiB.
  std::expected<std::string, std::string> read_body();

 private:
  std::unique_ptr<Transfer> transfer_;
};

// One header line to add to a request. Values are checked before anything is
// sent: only tab and visible ASCII (with space) are allowed.
struct RequestHeader {
  std::string name;
  std::string value;
};

// The HTTP client of the sign-in calls. It may be used from any thread. A
// request reuses the connection its client's previous request left open
// (same host, same settings, so the same trust and certificate checks); the
// calls of one operation thus make one connection and load the CA store once.
// Copies of a client share its connections.
class SigninClient {
 public:
  explicit SigninClient(ClientSettings settings);
  // For tests only: sends the calls to `base_url` (an http or https address
  // without query or fragment; a path is kept as a prefix) in place of
  // PANEL_BASE_URL. Throws std::invalid_argument for anything else.
  SigninClient(ClientSettings settings, std::string base_url);

  class Connections;

  const ClientSettings& settings() const noexcept { return settings_; }
  const std::string& base_url() const noexcept { return base_url_; }

  // POSTs `body` as compact JSON (Content-Type "application/json") to the
  // base URL followed by `path`, with the user agent and `headers`, and waits
  // for the reply head. Unavailable when the request cannot be built or sent
  // or no head comes in time.
  std::expected<HttpReply, NetError> post_json(std::string_view path, const nlohmann::json& body,
                                               const std::vector<RequestHeader>& headers = {}) const;

 private:
  ClientSettings settings_;
  std::string base_url_;
  std::shared_ptr<Connections> connections_;
};

// The sign-in client with signin_client_settings() and PANEL_BASE_URL.
SigninClient build_signin_client();

// Calls `observer` with `data` on the requesting thread whenever a request
// of any sign-in client of this library's copy opens a new connection: once
// the host's address is known, before connecting. Nothing (null) by default.
// The shell's start-up waits for that moment before it loads its window code
// (whose loading keeps new threads from starting; the request's name lookup
// needs one, a reused connection none).
void set_connection_observer(void (*observer)(void* data), void* data);

namespace detail {
// True when `value` may stand in a header line as it is.
bool is_valid_header_value(std::string_view value);
}  // namespace detail

}  // namespace kelvo::signin
