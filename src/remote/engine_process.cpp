#include "engine_process.hpp"

#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// Keeps up to MAX_CAPTURED_OUTPUT bytes of standard output.
void keep(std::string& captured, const char* bytes, std::size_t n) {
  if (captured.size() >= MAX_CAPTURED_OUTPUT) return;
  captured.append(bytes, std::min(n, MAX_CAPTURED_OUTPUT - captured.size()));
}

// Whether the program has ended, without reaping it: its pidfd has become
// readable, or (no pidfd) waitid finds it ended.
bool has_ended(pid_t pid, const pollfd& exit_fd) {
  if (exit_fd.fd >= 0) return (exit_fd.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

// Reads what the pipe holds at this moment, and no more.
std::expected<void, int> take_queued(Fd& fd, std::string* captured) {
  int queued = 0;
  if (::ioctl(fd.get(), FIONREAD, &queued) != 0) return std::unexpected(errno);
  std::array<char, 16384> buf{};
  while (queued > 0) {
    const ssize_t n = ::read(fd.get(), buf.data(), std::min(buf.size(), static_cast<std::size_t>(queued)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    if (captured != nullptr) keep(*captured, buf.data(), static_cast<std::size_t>(n));
    queued -= static_cast<int>(n);
  }
  return {};
}

// Reads both pipes while the program runs. Once it has ended, what it wrote
// is in them: that much is taken and reading stops, so a background child
// left holding the pipes cannot keep the caller waiting for its own end.
std::expected<void, int> drain(pid_t pid, Fd& out, Fd& err, std::string& captured) {
  Fd exited;
  // -1 on an old kernel: waitid is asked instead. (Called directly: this
  // glibc's declaration lacks C linkage in C++.)
  exited.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  std::array<char, 16384> buf{};
  for (;;) {
    std::array<pollfd, 3> fds{{{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}, {exited.get(), POLLIN, 0}}};
    const int timeout_ms = exited.get() >= 0 ? -1 : 25;
    if (::poll(fds.data(), fds.size(), timeout_ms) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (has_ended(pid, fds[2])) break;
    for (std::size_t i = 0; i < 2; ++i) {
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
      if (i == 0) keep(captured, buf.data(), static_cast<std::size_t>(n));
    }
  }
  if (out.get() >= 0)
    if (auto taken = take_queued(out, &captured); !taken) return taken;
  if (err.get() >= 0)
    if (auto taken = take_queued(err, nullptr); !taken) return taken;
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
  // Only the child (and anything it leaves behind) writes now.
  out.write_end.reset();
  err.write_end.reset();

  std::string captured;
  auto drained = drain(*pid, out.read_end, err.read_end, captured);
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
