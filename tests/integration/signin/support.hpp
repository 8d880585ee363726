// Pieces of the sign-in integration tests: child processes, the harness's
// panel server control API, and names that keep parallel tests apart.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "signin/net/client.hpp"
#include "signin/vault.hpp"

// Tests that need the harness (panel server, secret store) skip outside it.
#define REQUIRE_HARNESS()                                                        \
  do {                                                                           \
    if (!std::getenv("HARNESS_DIR")) {                                           \
      GTEST_SKIP() << "needs the test harness (tests/harness/netns-run.sh)";     \
    }                                                                            \
  } while (false)

namespace signin_it {

using Env = std::map<std::string, std::optional<std::string>>;  // nothing: unset

struct RunResult {
  int status = -1;  // the exit status, or 128 + the signal
  std::string out;
  std::string err;
};

// A child process started with fork/exec, its standard output and error on
// pipes.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const Env& env = {});
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // The next line of standard output (without its line feed), or nothing at
  // its end or after `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // Reads both streams to their end and waits for the exit.
  RunResult wait();
  void kill_now();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_buffer_;
  bool reaped_ = false;
  int status_ = -1;
};

// Runs a program to its end.
RunResult run(const std::vector<std::string>& argv, const Env& env = {});

// The helper program of these tests (lock holders, store probes).
std::string helper_path();

// A name no other test process uses: the pid and a counter.
std::string unique_name(const std::string& stem);

// A secret-store identity of this test alone.
kelvo::signin::VaultIdentity test_identity();

// An item of the secret store as libsecret shows it.
struct StoredItem {
  std::map<std::string, std::string> attributes;
  std::string label;
  std::string secret;
  std::string content_type;
  std::string collection;  // the item's object path, under its collection's
};

// Every item with the identity's "service" and "username", in any collection.
std::vector<StoredItem> stored_items(const kelvo::signin::VaultIdentity& id);

// The sign-in client aimed at the harness panel server under a path prefix
// of its own, so that scripted routes of parallel tests never meet. Its
// calls go to https://<panel host><prefix>/api/...
struct PrefixedClient {
  std::string prefix;
  kelvo::signin::SigninClient client;
};
PrefixedClient prefixed_client();

// The harness panel server's control API (PANEL_CONTROL).
namespace panel {
// Adds a scripted reply: POST `path` answers `status` with `body`, plus any
// other route members given in `extra` (delay_head_ms, stall_body_ms, ...).
void route(const std::string& path, int status, const std::string& body,
           const nlohmann::json& extra = nlohmann::json::object());
// Every request the server has seen (not the control calls), in order.
nlohmann::json requests();
// The requests to exactly `path`.
std::vector<nlohmann::json> requests_to(const std::string& path);
}  // namespace panel

// Seconds since `start` on the monotonic clock.
double seconds_since(std::chrono::steady_clock::time_point start);

}  // namespace signin_it
