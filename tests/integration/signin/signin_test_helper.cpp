// Helper program of the sign-in integration tests: takes and holds the device
// lock in a process of its own, and probes the secret store from a process
// whose environment the test chooses. One mode per run; results are lines on
// standard output.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>

#include "signin/lock.hpp"
#include "signin/vault.hpp"

namespace {

using namespace std::chrono_literals;
using kelvo::signin::acquire_device_lock;
using kelvo::signin::LockError;

long long monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int lock_failed(const LockError& error) {
  say(error.kind == LockError::Busy ? "busy" : "io " + error.message);
  return error.kind == LockError::Busy ? 1 : 2;
}

// The lock section of one round: proves that nobody else holds the lock by
// creating the mark file exclusively, then removes it.
bool mark_section(const char* mark, std::chrono::microseconds inside) {
  const int fd = ::open(mark, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;  // another holder's mark is there: an overlap
  const std::string pid = std::to_string(::getpid());
  if (::write(fd, pid.data(), pid.size()) < 0) {
    ::close(fd);
    return false;
  }
  ::close(fd);
  std::this_thread::sleep_for(inside);
  ::unlink(mark);
  return true;
}

// hold DIR MS: take the lock (wait 10 s), say "held", keep it MS ms, release,
// say "released <monotonic ns>".
int hold(const char* dir, long ms) {
  auto lock = acquire_device_lock(dir, 10s);
  if (!lock) return lock_failed(lock.error());
  say("held");
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  kelvo::signin::release_device_lock(*lock);
  say("released " + std::to_string(monotonic_ns()));
  return 0;
}

// take DIR WAIT_MS: one take with that wait; "taken <monotonic ns>", "busy"
// or "io <text>".
int take(const char* dir, long wait_ms) {
  auto lock = acquire_device_lock(dir, std::chrono::milliseconds(wait_ms));
  if (!lock) return lock_failed(lock.error());
  say("taken " + std::to_string(monotonic_ns()));
  return 0;
}

// hammer DIR ROUNDS MARK: take and release the lock ROUNDS times, marking
// each hold; exit 4 on an overlap.
int hammer(const char* dir, long rounds, const char* mark) {
  for (long i = 0; i < rounds; ++i) {
    auto lock = acquire_device_lock(dir, 60s);
    if (!lock) return lock_failed(lock.error()) + 2;
    if (!mark_section(mark, 2ms)) {
      say("overlap");
      return 4;
    }
  }
  say("done");
  return 0;
}

// race DIR MARK GO: wait until the file GO exists, then one take with no
// wait; the winner marks its hold for 300 ms.
int race(const char* dir, const char* mark, const char* go) {
  while (!std::filesystem::exists(go)) std::this_thread::sleep_for(1ms);
  auto lock = acquire_device_lock(dir, 0s);
  if (!lock) return lock_failed(lock.error()) == 1 ? 0 : 2;
  if (!mark_section(mark, 300ms)) {
    say("overlap");
    return 4;
  }
  say("taken");
  return 0;
}

// vault-read SERVICE USER: "none", "record" or "error <text>" (never the secret).
int vault_read(const char* service, const char* user) {
  const auto record = kelvo::signin::read_shared_record({service, user});
  if (!record) {
    say("error " + record.error());
  } else {
    say(*record ? "record" : "none");
  }
  return 0;
}

// vault-open-read SERVICE USER: the store opened ahead ("connected N" with N
// the calls of the open's callback, then "open ok" or "open error <text>"),
// then the read over the same connection, as vault-read says it.
int vault_open_read(const char* service, const char* user) {
  const kelvo::signin::VaultConnection connection;
  int calls = 0;
  const auto opened = connection.open([&calls] { ++calls; });
  say("connected " + std::to_string(calls));
  say(opened ? std::string("open ok") : "open error " + opened.error());
  const auto record = kelvo::signin::read_shared_record({service, user}, connection);
  say(!record ? "error " + record.error() : *record ? "record" : "none");
  return 0;
}

// vault-write SERVICE USER TEXT / vault-delete SERVICE USER: "ok" or "error <text>".
int vault_change(std::string_view what, const char* service, const char* user, const char* text) {
  const kelvo::signin::VaultIdentity identity{service, user};
  const auto done = what == "write" ? kelvo::signin::write_vault_record(identity, text)
                                    : kelvo::signin::delete_vault_record(identity);
  say(done ? std::string("ok") : "error " + done.error());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "hold" && argc == 4) return hold(argv[2], std::atol(argv[3]));
  if (mode == "take" && argc == 4) return take(argv[2], std::atol(argv[3]));
  if (mode == "hammer" && argc == 5) return hammer(argv[2], std::atol(argv[3]), argv[4]);
  if (mode == "race" && argc == 5) return race(argv[2], argv[3], argv[4]);
  if (mode == "vault-read" && argc == 4) return vault_read(argv[2], argv[3]);
  if (mode == "vault-open-read" && argc == 4) return vault_open_read(argv[2], argv[3]);
  if (mode == "vault-write" && argc == 5) return vault_change("write", argv[2], argv[3], argv[4]);
  if (mode == "vault-delete" && argc == 4) return vault_change("delete", argv[2], argv[3], nullptr);
  std::fprintf(stderr, "usage: %s hold|take|hammer|race|vault-read|vault-open-read|vault-write|vault-delete ...\n", argv[0]);
  return 64;
}
