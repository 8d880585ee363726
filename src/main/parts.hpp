// The parts of the shell kept apart from the executable.
//
// The executable holds the start-up and the state mode and links neither GTK,
// WebKit nor the HTTP client. It loads a part, a shared library built with it
// and kept in its own folder, only when it needs one:
// - the window part (setup, dispatcher, command bodies over GTK and WebKit)
//   when it opens windows: it hands over the context it built and the
//   argument list, and the part never returns;
// - the hand-off part (the start-up sign-in hand-off over the sign-in client
//   and the secret store, no GTK) just before the window part, on a thread
//   of its own: the hand-off then runs while the window part loads, the
//   toolkit starts and the main window is made and shown; the window's first
//   load waits for its answer;
// - the sign-out part (the sign-in client) for "--kelvo-signout".
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/app.hpp"
#include "signin/vault.hpp"

namespace kelvo {

inline constexpr const char* WINDOW_PART = "libkelvo-vireo-window.so";
inline constexpr const char* WINDOW_ENTRY = "kelvo_window_main";
inline constexpr const char* HANDOFF_PART = "libkelvo-vireo-handoff.so";
inline constexpr const char* HANDOFF_ENTRY = "kelvo_handoff_main";
inline constexpr const char* SIGNOUT_PART = "libkelvo-vireo-signout.so";
inline constexpr const char* SIGNOUT_ENTRY = "kelvo_signout_main";

class WindowPartGate;

// One run of the hand-off part.
struct HandoffRun {
  // sizeof(HandoffRun) as the executable sees it (as WindowStart's).
  std::size_t size = sizeof(HandoffRun);
  std::vector<std::string> args;  // the whole argument list, program name first
  // Filled in by the part: the address the main window opens
  // (hand_off_shared_session with the start URL of `args`) and the last seen
  // sign-out the hand-off left, for the window part's own copy of it.
  bool done = false;
  std::string address;
  std::int64_t last_seen_signout = 0;
  WindowPartGate* gate = nullptr;  // opened by the part (see WindowPartGate)
  // The hand-off's secret-store connection, opened by the executable while
  // it loads the part.
  signin::VaultConnection vault;
};

// When the window part may load beside a running hand-off. Loading it keeps
// every new thread of the process from starting until the loader is done
// (about 0.1 s), and the hand-off starts its threads (the device lock's
// renewer, the name lookup of its first server call; the bus's are up
// before the hand-off part is loaded) before its first connection: so the
// window part loads once the hand-off has opened its first connection or has
// ended, whichever comes first. Until then it does what the setup routine
// did first: the sign-in directory, the lock (its wait included) and the
// stored record.
class WindowPartGate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// The end of a begun hand-off, for the window part to act on without waiting
// for it.
class HandoffEnd {
 public:
  // Called by the hand-off's thread once the run is filled in (or refused).
  void finish() {
    std::function<void()> then;
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
      then = std::move(then_);
    }
    if (then) then();
  }
  // True when the hand-off has ended already (`then` is dropped); else false,
  // and `then` runs on the hand-off's thread when it ends. Called once.
  bool ended_or_then(std::function<void()> then) {
    std::lock_guard lock(mutex_);
    if (!finished_) then_ = std::move(then);
    return finished_;
  }

 private:
  std::mutex mutex_;
  bool finished_ = false;
  std::function<void()> then_;
};

// The hand-off begun by the executable: the run, its gate, its end and its
// thread.
struct BegunHandoff {
  HandoffRun run;
  WindowPartGate gate;
  HandoffEnd end;
  std::thread thread;
};

struct WindowStart {
  // sizeof(WindowStart) as the executable sees it: a part from another build
  // with another layout refuses to run instead of misreading it.
  std::size_t size = sizeof(WindowStart);
  rt::AppContext context;
  std::vector<std::string> args;  // the whole argument list, program name first
  // The hand-off running beside the window part's start; null when it could
  // not be begun, and the setup routine then runs it itself.
  std::unique_ptr<BegunHandoff> handoff;
};

// The window part: chooses the start URL and the title, runs the event loop
// and ends the process; a failure to start is fatal.
using WindowEntry = void (*)(WindowStart* start);
// The hand-off part: runs the hand-off of `run` and fills it in.
using HandoffEntry = void (*)(HandoffRun* run);
// The sign-out part: runs the sign-out mode and gives its exit status.
using SignoutEntry = int (*)();

// Starts the hand-off for `args` on a thread of its own: the thread makes
// the secret store's bus connection (the store's session follows while the
// part loads; nothing when the shared sign-in is off), then runs the part's
// hand-off. Null when the part cannot be loaded or no thread started:
// nothing of the hand-off has run then.
std::unique_ptr<BegunHandoff> begin_handoff(const std::vector<std::string>& args);

// Loads the window part and runs it. A part that cannot be loaded is the
// fatal "error while running kelvo desktop shell".
[[noreturn]] void run_window_part(WindowStart start);

}  // namespace kelvo
