/*
 * Starts helper programs and captures their output, scripts and queries the harness panel server
 * over HTTP, and lists secret-store items through libsecret. A Child has one pipe per output
 * stream: read_line() takes single lines through a buffer, and wait() returns what is left there
 * with the rest, then reaps the process. The panel functions go through control(), which throws
 * unless the reply is a 200. Names from a process id and a shared counter keep the identities and
 * route prefixes of parallel tests apart.
 */
#include "support.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include <curl/curl.h>
#include <libsecret/secret.h>
#include <gtest/gtest.h>

extern char** environ;

namespace signin_it {
namespace {

using Clock = std::chrono::steady_clock;

// Starts from this process's variables and applies the changes on top; a change without a value
// removes the name. The map leaves one entry per name.
std::vector<std::string> merged_environment(const Env& changes) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    // Splits at the first equals sign, so "A=b=c" gives the name A and the value "b=c". Entries
    // without one are dropped.
    const auto eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// The pointers lead into the strings of `texts`, which must outlive the result and stay
// unmodified. The closing null is how execve finds the end of the array.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Appends what `fd` has to `into`; false at its end.
bool drain(int fd, std::string& into) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0) return false;
    // Only an interrupted read is tried again; any other error counts as the end of the stream.
    if (errno != EINTR) return false;
  }
}

// curl may deliver a reply in several pieces, so each is appended. Returning less than the size
// given would make curl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// One control call; the reply body, or a test failure.
std::string control(const std::string& method, const std::string& sub, const std::string& body) {
  const char* base = std::getenv("PANEL_CONTROL");
  if (!base) throw std::runtime_error("PANEL_CONTROL is not set");
  const std::string address = std::string(base) + sub;
  CURL* curl = curl_easy_init();
  std::string reply;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  // Keeps curl from using signals for its timeouts, which would affect the whole test process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Setting this option also turns the request into a POST. curl keeps the pointer without
    // copying the text, so `body` has to live until the transfer is done.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  }
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // A reply such as 404 is a completed transfer for curl, so the status needs a check of its own.
  if (rc != CURLE_OK || status != 200) {
    throw std::runtime_error("control call " + method + " " + sub + " failed: " + curl_easy_strerror(rc) + " " +
                             std::to_string(status) + " " + reply);
  }
  return reply;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const Env& env) {
  // Everything that allocates is done before the fork: in a process with several threads, the
  // child may only make async-signal-safe calls until it execs.
  std::vector<std::string> args = argv;
  std::vector<std::string> vars = merged_environment(env);
  auto arg_ptrs = pointers(args);
  auto env_ptrs = pointers(vars);
  int out[2];
  int err[2];
  // Close-on-exec keeps these pipe ends out of other children, which would otherwise hold a write
  // end open and delay its end of file. The copies dup2 makes as descriptors 1 and 2 do not carry
  // the flag and survive the exec.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // If the exec fails, the child leaves with status 127, which wait() reports like any other exit.
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execve(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  // Only the read ends are kept. Had the parent left its write ends open, neither pipe would ever
  // reach its end.
  out_ = out[0];
  err_ = err[0];
}

Child::~Child() {
  if (!reaped_) {
    // Killed first, because wait() reads until both pipes end and a running child could put that
    // off.
    kill_now();
    wait();
  }
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // The buffer is searched before the clock is checked, so a line already received is returned
    // even with a timeout of zero. From "held\nnext\n" this gives "held" and keeps "next\n" for
    // the next call.
    if (const auto nl = out_buffer_.find('\n'); nl != std::string::npos) {
      std::string line = out_buffer_.substr(0, nl);
      out_buffer_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the deadline decides.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    // An unfinished last line stays in the buffer, and wait() returns it later.
    if (!drain(out_, out_buffer_)) return std::nullopt;
  }
}

RunResult Child::wait() {
  RunResult result;
  // Lines already handed out by read_line() are not part of the result.
  result.out = std::move(out_buffer_);
  out_buffer_.clear();
  bool out_open = out_ >= 0;
  bool err_open = err_ >= 0;
  while (out_open || err_open) {
    // Both pipes are watched together, since a child blocked on a full error pipe would never
    // finish its output. poll ignores an entry whose descriptor is -1.
    pollfd fds[2] = {{out_open ? out_ : -1, POLLIN, 0}, {err_open ? err_ : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (out_open && (fds[0].revents & (POLLIN | POLLHUP))) out_open = drain(out_, result.out);
    if (err_open && (fds[1].revents & (POLLIN | POLLHUP))) err_open = drain(err_, result.err);
  }
  // A later call skips this and returns the saved status.
  if (!reaped_) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    // A child ended by SIGKILL, signal 9, gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  result.status = status_;
  return result;
}

void Child::kill_now() {
  // After reaping, the system may give the pid to another process, so no signal is sent then.
  if (!reaped_) ::kill(pid_, SIGKILL);
}

RunResult run(const std::vector<std::string>& argv, const Env& env) {
  Child child(argv, env);
  return child.wait();
}

std::string helper_path() { return SIGNIN_TEST_HELPER; }

std::string unique_name(const std::string& stem) {
  static std::atomic<int> counter{0};
  return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

kelvo::signin::VaultIdentity test_identity() {
  // Null when no test is running, hence the fallback name.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "test";
  return {"org.kelvo.desktop.signin.test", unique_name(name)};
}

PrefixedClient prefixed_client() {
  std::string prefix = "/__signin-it/" + unique_name("c");
  kelvo::signin::SigninClient client(kelvo::signin::signin_client_settings(),
                                     std::string(kelvo::signin::PANEL_BASE_URL) + prefix);
  return {prefix, std::move(client)};
}

std::vector<StoredItem> stored_items(const kelvo::signin::VaultIdentity& id) {
  // The table has no free functions: it borrows the strings of `id` and is released with nothing
  // else to free.
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(id.service.c_str()));
  g_hash_table_insert(attrs, const_cast<char*>("username"), const_cast<char*>(id.user.c_str()));
  GError* error = nullptr;
  GList* found = secret_service_search_sync(
      nullptr, nullptr, attrs,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &error);
  g_hash_table_unref(attrs);
  // A failed search fails the test but does not stop it; the list is then empty.
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  if (error) g_error_free(error);
  std::vector<StoredItem> out;
  for (GList* l = found; l; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    StoredItem s;
    GHashTable* a = secret_item_get_attributes(item);
    GHashTableIter it;
    gpointer k = nullptr;
    gpointer v = nullptr;
    g_hash_table_iter_init(&it, a);
    while (g_hash_table_iter_next(&it, &k, &v)) s.attributes[static_cast<char*>(k)] = static_cast<char*>(v);
    g_hash_table_unref(a);
    gchar* label = secret_item_get_label(item);
    s.label = label ? label : "";
    g_free(label);
    if (SecretValue* value = secret_item_get_secret(item)) {
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      // Copied by length, so zero bytes inside a secret survive.
      s.secret.assign(bytes, length);
      s.content_type = secret_value_get_content_type(value);
      secret_value_unref(value);
    }
    s.collection = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
    out.push_back(std::move(s));
  }
  g_list_free_full(found, g_object_unref);
  return out;
}

namespace panel {

void route(const std::string& path, int status, const std::string& body, const nlohmann::json& extra) {
  // `extra` is copied first, so the four members set below win over any of the same name in it.
  nlohmann::json scripted = extra;
  scripted["method"] = "POST";
  scripted["path"] = path;
  scripted["status"] = status;
  scripted["body"] = body;
  control("POST", "/routes", scripted.dump());
}

nlohmann::json requests() { return nlohmann::json::parse(control("GET", "/requests", "")); }

std::vector<nlohmann::json> requests_to(const std::string& path) {
  std::vector<nlohmann::json> out;
  for (const auto& r : requests()) {
    if (r.value("path", "") == path) out.push_back(r);
  }
  return out;
}

}  // namespace panel

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace signin_it
