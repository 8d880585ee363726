#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "process.hpp"

using namespace kelvo;

namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// What a started program inherits: no descriptor of ours above 2, no blocked
// signal and SIGPIPE at its default, whatever the shell's own thread has.
TEST(StartProgram, ChildGetsNoDescriptorsAndDefaultSignals) {
  const auto dir = std::filesystem::temp_directory_path() / ("kelvo-process-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto out = dir / "child.txt";

  const int fd = open("/dev/null", O_RDONLY);  // inheritable: no close-on-exec
  ASSERT_GE(fd, 0);
  ASSERT_EQ(dup2(fd, 57), 57);
  close(fd);
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  auto old_pipe = std::signal(SIGPIPE, SIG_IGN);

  const std::string script =
      "{ if [ -e /proc/$$/fd/57 ]; then echo fd57=open; else echo fd57=closed; fi;"
      // Builtins only: a helper program would read the status while the
      // shell blocks every signal to start it.
      "  while IFS= read -r line; do case \"$line\" in SigBlk:*|SigIgn:*) echo \"$line\";; esac; done"
      "  < /proc/self/status; } > \"$1\"";
  auto pid = start_program({"sh", "-c", script, "sh", out.string()}, Output::Null);

  std::signal(SIGPIPE, old_pipe);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(57);
  ASSERT_TRUE(pid.has_value()) << pid.error();
  EXPECT_EQ(wait_program(*pid), 0);

  const std::string seen = read_file(out);
  EXPECT_NE(seen.find("fd57=closed"), std::string::npos) << seen;
  EXPECT_NE(seen.find("SigBlk:\t0000000000000000"), std::string::npos) << seen;
  const auto ign = seen.find("SigIgn:\t");
  ASSERT_NE(ign, std::string::npos) << seen;
  const unsigned long long ignored = std::stoull(seen.substr(ign + 8, 16), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << seen;
  std::filesystem::remove_all(dir);
}

TEST(StartProgram, FailuresAnswerTheErrorNumber) {
  {
    // The search path's own folders decide the error of a failed lookup: one
    // this user may not search gives EACCES (a developer's PATH may hold
    // one). These two can be searched by anyone and hold no such program.
    const auto empty = std::filesystem::temp_directory_path() / ("kelvo-path-" + std::to_string(getpid()));
    std::filesystem::create_directory(empty);
    const char* old = std::getenv("PATH");
    const std::string saved = old ? old : "";
    setenv("PATH", (empty.string() + ":/nonexistent-folder").c_str(), 1);
    EXPECT_EQ(start_program({"kelvo-no-such-program-anywhere"}, Output::Null), std::unexpected(ENOENT));
    setenv("PATH", saved.c_str(), 1);
    std::filesystem::remove(empty);
  }
  EXPECT_EQ(start_program({"/nonexistent/dir/prog"}, Output::Null), std::unexpected(ENOENT));
  EXPECT_EQ(start_program({}, Output::Null), std::unexpected(EINVAL));
  // An argument that would be cut at its NUL is refused, not started.
  EXPECT_EQ(start_program({"true", std::string("a\0b", 3)}, Output::Null), std::unexpected(EINVAL));
}

TEST(StartProgram, ExitStatusIsWaitedFor) {
  auto pid = start_program({"sh", "-c", "exit 3"}, Output::Null);
  ASSERT_TRUE(pid.has_value());
  EXPECT_EQ(wait_program(*pid), 3);
  auto killed = start_program({"sh", "-c", "kill -TERM $$"}, Output::Null);
  ASSERT_TRUE(killed.has_value());
  EXPECT_EQ(wait_program(*killed), std::nullopt);
}
