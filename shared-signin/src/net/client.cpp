#include "signin/net/client.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <curl/curl.h>
#include <url/url.hpp>

#include "signin/log.hpp"
#include "signin/net/json.hpp"

namespace kelvo::signin {
namespace {

using Clock = std::chrono::steady_clock;

// The sign-in replies are small JSON objects. A reply beyond these sizes is
// cut off where it passes them (the head then never ends: unavailable; the
// body fails to read: a bad reply) instead of growing in memory for as long
// as the time-outs let it.
constexpr std::size_t MAX_HEAD_BYTES = 64 * 1024;
constexpr std::size_t MAX_BODY_BYTES = 1024 * 1024;

// True when the HTTP client library is ready. A failure is noted once; every
// request of this process then fails as unavailable, like a network that is
// not there: a library does not end its host program.
bool init_curl_once() {
  static const bool ready = [] {
    const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!ok) detail::log_note("cannot initialise the HTTP client; sign-in calls fail as unavailable");
    return ok;
  }();
  return ready;
}

// set_connection_observer's, set before the requests it is meant for.
std::atomic<void (*)(void*)> observer_function{nullptr};
std::atomic<void*> observer_data{nullptr};

int on_new_socket(void*, curl_socket_t, curlsocktype purpose) {
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
  if (auto* observer = observer_function.load()) observer(observer_data.load());
  return CURL_SOCKOPT_OK;
}

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

bool is_token_name(std::string_view name) {
  if (name.empty()) return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

}  // namespace

// The multi handle a client's requests run on, one after another: it keeps
// the connection a finished request leaves open, with its TLS session, and
// the host's address for the client's next request, so that the calls of one
// operation share one connection and one loaded CA store. A request takes
// the handle for as long as its reply lives; a request made meanwhile (on
// another thread, or while a reply is still held) runs on a handle of its
// own, as every request did before.
class SigninClient::Connections {
 public:
  Connections() = default;
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;
  ~Connections() {
    if (idle_) curl_multi_cleanup(idle_);
  }

  // The kept handle, or a new one (null when none can be made).
  CURLM* take() {
    {
      std::lock_guard lock(mutex_);
      if (idle_) return std::exchange(idle_, nullptr);
    }
    return curl_multi_init();
  }

  // Hands `multi` (no transfer on it any more) back for the next request.
  void give_back(CURLM* multi) {
    {
      std::lock_guard lock(mutex_);
      if (!idle_) {
        idle_ = multi;
        return;
      }
    }
    curl_multi_cleanup(multi);
  }

 private:
  std::mutex mutex_;
  CURLM* idle_ = nullptr;
};

namespace detail {
bool is_valid_header_value(std::string_view value) {
  return std::ranges::all_of(value, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}
}  // namespace detail

std::string_view net_error_word(NetError error) {
  switch (error) {
    case NetError::Refused:
      return "refused";
    case NetError::Unavailable:
      return "unavailable";
    case NetError::BadReply:
      return "bad-reply";
  }
  return "unavailable";
}

ClientSettings signin_client_settings() {
  using std::chrono::seconds;
  return ClientSettings{std::string(SIGNIN_USER_AGENT), seconds(4), seconds(8), seconds(8)};
}

// One request on the client's multi handle (or one of its own), driven step
// by step so that the head and the body each get their own deadline.
struct HttpReply::Transfer {
  std::shared_ptr<SigninClient::Connections> connections;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::string request_body;
  std::chrono::milliseconds body_timeout{};

  bool head_done = false;
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::size_t head_bytes = 0;  // of every head, 1xx heads included
  std::string body;
  bool finished = false;
  CURLcode result = CURLE_OK;
  char error[CURL_ERROR_SIZE] = {};

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    // A finished transfer leaves its connection in the multi handle's cache;
    // one removed before its end closes it.
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) connections->give_back(multi);
    curl_slist_free_all(header_list);
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const size_t length = size * count;
    self->head_bytes += length;
    if (self->head_bytes > MAX_HEAD_BYTES) return 0;  // ends the transfer
    std::string_view line(data, length);
    if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 200) {  // the end of the final head (1xx heads are skipped)
        self->status = code;
        self->head_done = true;
      }
    } else if (line.starts_with("HTTP/")) {
      self->headers.clear();
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      auto value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
        value.remove_suffix(1);
      }
      self->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return length;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    if (size * count > MAX_BODY_BYTES - self->body.size()) return 0;  // ends the transfer
    self->body.append(data, size * count);
    return size * count;
  }

  // Runs the transfer until `reached()` holds (true), or it ends or the
  // deadline passes first (false).
  template <class Reached>
  bool drive(Clock::time_point deadline, Reached reached) {
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) return false;
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE) {
          finished = true;
          result = msg->data.result;
        }
      }
      if (reached()) return true;
      if (finished) return false;
      const auto now = Clock::now();
      if (now >= deadline) return false;
      const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(remaining, 1000)), nullptr);
    }
  }
};

HttpReply::HttpReply(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
HttpReply::HttpReply(HttpReply&&) noexcept = default;
HttpReply& HttpReply::operator=(HttpReply&&) noexcept = default;
HttpReply::~HttpReply() = default;

long HttpReply::status() const { return transfer_->status; }

std::optional<std::string> HttpReply::header(std::string_view name) const {
  for (const auto& [key, value] : transfer_->headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

std::expected<std::string, std::string> HttpReply::read_body() {
  Transfer& t = *transfer_;
  const auto deadline = Clock::now() + t.body_timeout;
  if (!t.drive(deadline, [&t] { return t.finished; })) return std::unexpected("the reply body did not arrive in time");
  if (t.result != CURLE_OK) return std::unexpected(t.error[0] ? std::string(t.error) : curl_easy_strerror(t.result));
  return std::move(t.body);
}

SigninClient::SigninClient(ClientSettings settings)
    : settings_(std::move(settings)), base_url_(PANEL_BASE_URL), connections_(std::make_shared<Connections>()) {
  init_curl_once();
}

SigninClient::SigninClient(ClientSettings settings, std::string base_url)
    : settings_(std::move(settings)), base_url_(std::move(base_url)), connections_(std::make_shared<Connections>()) {
  init_curl_once();
  const auto parsed = url::Url::parse(base_url_);
  if (!parsed || (parsed->scheme() != "https" && parsed->scheme() != "http") || parsed->host().empty() ||
      parsed->has_query() || parsed->has_fragment() || base_url_.ends_with('/')) {
    throw std::invalid_argument("sign-in base URL must be an http(s) origin with an optional path prefix");
  }
}

std::expected<HttpReply, NetError> SigninClient::post_json(std::string_view path, const nlohmann::json& body,
                                                           const std::vector<RequestHeader>& headers) const {
  if (!init_curl_once()) return std::unexpected(NetError::Unavailable);
  auto t = std::make_unique<HttpReply::Transfer>();
  t->body_timeout = settings_.body_timeout;
  t->request_body = compact_json(body);

  // Build every header line first: a value that cannot go on the wire as it
  // is fails the call before anything is sent.
  std::vector<std::string> lines{"Content-Type: application/json"};
  for (const auto& h : headers) {
    if (!is_token_name(h.name) || !detail::is_valid_header_value(h.value)) return std::unexpected(NetError::Unavailable);
    lines.push_back(h.name + ": " + h.value);
  }
  for (const auto& line : lines) {
    curl_slist* next = curl_slist_append(t->header_list, line.c_str());
    if (!next) return std::unexpected(NetError::Unavailable);
    t->header_list = next;
  }

  t->connections = connections_;
  t->multi = connections_->take();
  t->easy = curl_easy_init();
  if (!t->multi || !t->easy) return std::unexpected(NetError::Unavailable);
  const std::string address = base_url_ + std::string(path);
  CURL* e = t->easy;
  bool ok = curl_easy_setopt(e, CURLOPT_URL, address.c_str()) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_POST, 1L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->request_body.c_str()) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->request_body.size())) ==
                CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpReply::Transfer::on_header) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get()) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpReply::Transfer::on_body) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get()) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &on_new_socket) == CURLE_OK;
  if (ok && !settings_.user_agent.empty()) {
    ok = curl_easy_setopt(e, CURLOPT_USERAGENT, settings_.user_agent.c_str()) == CURLE_OK;
  }
  if (ok && settings_.connect_timeout) {
    ok = curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout->count())) ==
         CURLE_OK;
  }
  if (!ok || curl_multi_add_handle(t->multi, e) != CURLM_OK) return std::unexpected(NetError::Unavailable);

  HttpReply::Transfer& transfer = *t;
  if (!transfer.drive(Clock::now() + settings_.head_timeout, [&transfer] { return transfer.head_done; })) {
    return std::unexpected(NetError::Unavailable);
  }
  return HttpReply(std::move(t));
}

SigninClient build_signin_client() { return SigninClient(signin_client_settings()); }

void set_connection_observer(void (*observer)(void* data), void* data) {
  observer_function.store(nullptr);
  observer_data.store(data);
  observer_function.store(observer);
}

}  // namespace kelvo::signin
