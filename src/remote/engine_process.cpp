#include "engine_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace kelvo::remote {
namespace {

// Spawn attributes and file actions of one start. The program gets every
// signal at its default action and none blocked (what the toolkit ignores or
// blocks in the shell is not the program's business), and none of the
// shell's descriptors above 2 (the device lock among them).
class Launch {
 public:
  Launch() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
    sigset_t signals;
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attr_, &signals);
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attr_, &signals);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~Launch() {
    posix_spawnattr_destroy(&attr_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  Launch(const Launch&) = delete;
  Launch& operator=(const Launch&) = delete;

  posix_spawn_file_actions_t* actions() { return &actions_; }

  // Starts the program; answers its pid or the error number.
  std::expected<pid_t, int> start(const std::string& program, const std::vector<std::string>& argv,
                                  const std::vector<std::string>* env, bool search_path) {
    for (const auto& a : argv)
      if (a.find('\0') != std::string::npos) return std::unexpected(EINVAL);
    if (env != nullptr)
      for (const auto& e : *env)
        if (e.find('\0') != std::string::npos) return std::unexpected(EINVAL);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
#endif
    std::vector<char*> args = pointers(argv);
    std::vector<char*> envp = env != nullptr ? pointers(*env) : std::vector<char*>{};
    char** envp_data = env != nullptr ? envp.data() : environ;
    pid_t pid = 0;
    const int err = search_path ? posix_spawnp(&pid, program.c_str(), &actions_, &attr_, args.data(), envp_data)
                                : posix_spawn(&pid, program.c_str(), &actions_, &attr_, args.data(), envp_data);
    if (err != 0) return std::unexpected(err);
    return pid;
  }

 private:
  static std::vector<char*> pointers(const std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (const auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
    out.push_back(nullptr);
    return out;
  }

  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attr_{};
};

std::expected<void, int> wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return {};
}

// Closes a descriptor once, when it goes out of scope at the latest.
class Fd {
 public:
  Fd() = default;
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read_end, write_end;
};

std::expected<void, int> open_pipe(Pipe& p) {
  std::array<int, 2> fds{};
  if (pipe2(fds.data(), O_CLOEXEC) != 0) return std::unexpected(errno);
  p.read_end.reset(fds[0]);
  p.write_end.reset(fds[1]);
  return {};
}

// Reads both pipes to their end; keeps up to MAX_CAPTURED_OUTPUT bytes of `out`.
std::expected<void, int> drain(Fd& out, Fd& err, std::string& captured) {
  std::array<char, 16384> buf{};
  while (out.get() >= 0 || err.get() >= 0) {
    std::array<pollfd, 2> fds{{{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}}};
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      Fd& fd = i == 0 ? out : err;
      const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return std::unexpected(errno);
      }
      if (n == 0) {
        fd.reset();
        continue;
      }
      if (i == 0 && captured.size() < MAX_CAPTURED_OUTPUT) {
        const auto room = MAX_CAPTURED_OUTPUT - captured.size();
        captured.append(buf.data(), std::min(static_cast<std::size_t>(n), room));
      }
    }
  }
  return {};
}

}  // namespace

std::expected<void, int> run_inheriting(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(EINVAL);
  Launch launch;
  auto pid = launch.start(argv[0], argv, nullptr, true);
  if (!pid) return std::unexpected(pid.error());
  return wait_for(*pid);
}

std::expected<std::string, int> run_capturing(const std::string& program, const std::vector<std::string>& argv,
                                              const std::vector<std::string>& env) {
  Pipe out, err;
  if (auto r = open_pipe(out); !r) return std::unexpected(r.error());
  if (auto r = open_pipe(err); !r) return std::unexpected(r.error());

  Launch launch;
  posix_spawn_file_actions_addopen(launch.actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(launch.actions(), out.write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(launch.actions(), err.write_end.get(), STDERR_FILENO);
  auto pid = launch.start(program, argv, &env, false);
  if (!pid) return std::unexpected(pid.error());
  // Only the child writes now: the pipes end when it (and anything it left
  // behind holding them) has gone.
  out.write_end.reset();
  err.write_end.reset();

  std::string captured;
  auto drained = drain(out.read_end, err.read_end, captured);
  out.read_end.reset();
  err.read_end.reset();
  auto waited = wait_for(*pid);
  if (!drained) return std::unexpected(drained.error());
  if (!waited) return std::unexpected(waited.error());
  return captured;
}

std::vector<std::string> environment_with(const std::string& name, const std::string& value) {
  std::vector<std::string> env;
  const std::string prefix = name + "=";
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, prefix.c_str(), prefix.size()) == 0) continue;
    env.emplace_back(*e);
  }
  env.push_back(prefix + value);
  return env;
}

}  // namespace kelvo::remote
