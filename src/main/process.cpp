/*
 * Starts child programs through posix_spawn and collects their exit. A SpawnSetup carries the file
 * actions and attributes, to which a caller can add redirections before start_program adds its own
 * last action and spawns. A started pid is then reaped by one of two ways: wait_program blocks for
 * it, reap_in_background leaves it to the GLib main loop.
 */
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

// The C array of pointers a spawn call takes; false when a text holds a NUL
// (it would end the text there: refuse rather than pass a cut one).
bool c_array(const std::vector<std::string>& texts, std::vector<char*>& out) {
  out.reserve(texts.size() + 1);
  for (const auto& t : texts) {
    if (t.find('\0') != std::string::npos) return false;
    // The pointers lead into the caller's strings, which must stay alive and unchanged until the
    // spawn call returns.
    out.push_back(const_cast<char*>(t.c_str()));
  }
  out.push_back(nullptr);
  return true;
}

}  // namespace

SpawnSetup::SpawnSetup(Output output) {
  posix_spawn_file_actions_init(&actions_);
  posix_spawnattr_init(&attr_);
  if (output == Output::Null) {
    posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // Standard error copies standard output, so this must follow the open above; the other way
    // round it would get the old output.
    posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO);
  }
  // What the shell ignores or blocks is not the program's business.
  sigset_t signals;
  sigfillset(&signals);
  posix_spawnattr_setsigdefault(&attr_, &signals);
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attr_, &signals);
  // Without these flags the spawn would ignore both signal sets.
  posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

SpawnSetup::~SpawnSetup() {
  posix_spawnattr_destroy(&attr_);
  posix_spawn_file_actions_destroy(&actions_);
}

std::expected<pid_t, int> start_program(SpawnSetup& setup, const std::string& program,
                                        const std::vector<std::string>& args, Lookup lookup,
                                        const std::vector<std::string>* env) {
  if (args.empty() || program.find('\0') != std::string::npos) return std::unexpected(EINVAL);
  std::vector<char*> argv;
  std::vector<char*> envp;
  // A null env passes on this process's environment, while an empty list gives the program an
  // empty one.
  if (!c_array(args, argv) || (env != nullptr && !c_array(*env, envp))) return std::unexpected(EINVAL);
  char** envp_data = env != nullptr ? envp.data() : environ;
  // Last, after the caller's redirections, which may read descriptors above 2.
  posix_spawn_file_actions_addclosefrom_np(setup.actions(), STDERR_FILENO + 1);
  pid_t pid = 0;
  const int err = lookup == Lookup::SearchPath
                      ? posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), envp_data)
                      : posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), envp_data);
  if (err != 0) return std::unexpected(err);
  return pid;
}

std::expected<pid_t, int> start_program(const std::vector<std::string>& args, Output output, Lookup lookup) {
  if (args.empty()) return std::unexpected(EINVAL);
  SpawnSetup setup(output);
  return start_program(setup, args[0], args, lookup);
}

std::optional<int> wait_program(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal can interrupt the wait, which is then repeated. Other failures, and a program ended
    // by a signal, give no exit status.
    if (errno != EINTR) return std::nullopt;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

void reap_in_background(pid_t pid) noexcept {
  // The watch does the waiting itself, so wait_program must not be called for the same pid.
  g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
}

}  // namespace kelvo
