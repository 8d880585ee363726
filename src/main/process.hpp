// Starting programs: directly, as a program and separate arguments, never
// through a shell. Every start gives the child default signal handling (an
// empty signal mask, every signal at its default action) and none of the
// shell's descriptors above standard error (the device lock among them).
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace kelvo {

enum class Output { Inherit, Null };
// SearchPath: a name without '/' is looked up in PATH. ExactPath: args[0] is
// the program's own path, as given (a bare name is taken from the working
// directory), so the program started is the file that was checked.
enum class Lookup { SearchPath, ExactPath };

// The spawn attributes and file actions of one start, with the defaults above
// (descriptors above 2 are closed when it starts, after the caller's file
// actions); a caller may add redirections before it starts the program once.
class SpawnSetup {
 public:
  explicit SpawnSetup(Output output = Output::Inherit);
  ~SpawnSetup();
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t* actions() { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attr_{};
};

// Starts `program` with `args` (args[0] is the name the program sees) as
// `setup` says, with `env` ("NAME=value" entries) or, when null, the shell's
// own environment. The child's pid, or the error number of a failed start
// (EINVAL for no arguments, or an argument or entry holding a NUL).
std::expected<pid_t, int> start_program(SpawnSetup& setup, const std::string& program,
                                        const std::vector<std::string>& args, Lookup lookup,
                                        const std::vector<std::string>* env = nullptr);

// Starts args[0] (through the search path when it holds no '/') with the rest
// as its arguments and the shell's environment and standard input; output
// Null sends its standard output and error to /dev/null. The child's pid, or
// the error number of a failed start (EINVAL for an argument holding a NUL).
std::expected<pid_t, int> start_program(const std::vector<std::string>& args, Output output,
                                        Lookup lookup = Lookup::SearchPath);

// Waits for a child; its exit status, or none when it ended by a signal.
std::optional<int> wait_program(pid_t pid);

// A program left to run in the background: the shell keeps no handle of it
// and does not wait, but the main loop reaps it when it ends so that it does
// not linger as a zombie. Cannot fail.
void reap_in_background(pid_t pid) noexcept;

}  // namespace kelvo
