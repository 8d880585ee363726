// Loading the parts kept beside the executable (parts.hpp).
#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <system_error>

#include "cli_modes.hpp"
#include "context.hpp"
#include "parts.hpp"
#include "signin.hpp"

namespace kelvo {

namespace {

// The entry `entry` of the part `library` in the executable's own folder. The
// path given to the loader is absolute, so it opens exactly that file and
// never looks in the library search path or the working directory.
rt::Result<void*> load_part(const char* library, const char* entry) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.is_absolute()) return rt::fail("cannot find the program's own folder: " + ec.message());
  const std::string path = (exe.parent_path() / library).string();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return rt::fail(std::string("cannot load ") + dlerror());
  void* symbol = dlsym(handle, entry);
  if (symbol == nullptr) return rt::fail(path + " has no " + entry);
  return symbol;
}

}  // namespace

std::unique_ptr<BegunHandoff> begin_handoff(const std::vector<std::string>& args) {
  auto begun = std::make_unique<BegunHandoff>();
  begun->run.args = args;
  begun->run.gate = &begun->gate;
  // The thread's first step starts the bus's threads; the part is loaded
  // after it (no thread can start while the loader works) and beside the
  // opening of the store's session.
  std::promise<void> connected;
  std::future<void> bus_ready = connected.get_future();
  std::promise<HandoffEntry> part;
  std::future<HandoffEntry> loaded = part.get_future();
  try {
    begun->thread = std::thread([begun = begun.get(), connected = std::move(connected),
                                 loaded = std::move(loaded)]() mutable {
      ::pthread_setname_np(::pthread_self(), "kelvo-handoff");
      if (is_shared_signin_enabled())
        (void)begun->run.vault.open([&connected] { connected.set_value(); });  // a failure is the read's
      else
        connected.set_value();
      HandoffEntry fn = nullptr;
      try {
        fn = loaded.get();
      } catch (const std::future_error&) {
      }
      if (fn == nullptr) return;
      fn(&begun->run);
      begun->run.vault = {};  // closed with the hand-off, as its own would be
      begun->gate.open();  // also when the part refused the run
      begun->end.finish();
    });
  } catch (const std::system_error&) {
    return nullptr;
  }
  bus_ready.wait();
  auto entry = load_part(HANDOFF_PART, HANDOFF_ENTRY);
  part.set_value(entry ? reinterpret_cast<HandoffEntry>(*entry) : nullptr);
  if (!entry) {
    begun->thread.join();
    return nullptr;
  }
  return begun;
}

void run_window_part(WindowStart start) {
  auto entry = load_part(WINDOW_PART, WINDOW_ENTRY);
  if (!entry) fatal("error while running kelvo desktop shell: " + entry.error());
  reinterpret_cast<WindowEntry>(*entry)(&start);
  std::abort();  // the window part ends the process itself
}

// The executable's sign-out mode: the same code as cli_signout.cpp, run from
// the sign-out part.
int run_signout_mode() {
  auto entry = load_part(SIGNOUT_PART, SIGNOUT_ENTRY);
  if (!entry) fatal("unable to run the sign-out: " + entry.error());
  return reinterpret_cast<SignoutEntry>(*entry)();
}

}  // namespace kelvo
