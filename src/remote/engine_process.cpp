#include "engine_process.hpp"

#include "process.hpp"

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
  SpawnSetup setup;
  auto pid = start_program(setup, argv[0], argv, Lookup::SearchPath);
  if (!pid) return std::unexpected(pid.error());
  return wait_for(*pid);
}

std::expected<std::string, int> run_capturing(const std::string& program, const std::vector<std::string>& argv,
                                              const std::vector<std::string>& env) {
  Pipe out, err;
  if (auto r = open_pipe(out); !r) return std::unexpected(r.error());
  if (auto r = open_pipe(err); !r) return std::unexpected(r.error());

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(setup.actions(), out.write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(setup.actions(), err.write_end.get(), STDERR_FILENO);
  auto pid = start_program(setup, program, argv, Lookup::ExactPath, &env);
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
