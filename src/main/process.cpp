#include "process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <csignal>

extern char** environ;

namespace kelvo {

namespace {

// Owns the spawn attributes and file actions of one start.
class SpawnSetup {
 public:
  explicit SpawnSetup(Output output) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
    if (output == Output::Null) {
      posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attr_{};
};

}  // namespace

std::expected<pid_t, int> start_program(const std::vector<std::string>& args, Output output, Lookup lookup) {
  if (args.empty()) return std::unexpected(EINVAL);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) {
    // A program argument ends at its first NUL: refuse rather than start a cut one.
    if (a.find('\0') != std::string::npos) return std::unexpected(EINVAL);
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  SpawnSetup setup(output);
  pid_t pid = 0;
  const int err = lookup == Lookup::SearchPath
                      ? posix_spawnp(&pid, argv[0], setup.actions(), setup.attr(), argv.data(), environ)
                      : posix_spawn(&pid, argv[0], setup.actions(), setup.attr(), argv.data(), environ);
  if (err != 0) return std::unexpected(err);
  return pid;
}

std::optional<int> wait_program(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

void reap_in_background(pid_t pid) noexcept {
  g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
}

}  // namespace kelvo
