// `kelvo-vireo --kelvo-signin-state` side by side with the secret store's own
// tool reading the same item (`secret-tool lookup ...`), run in turn in one
// run: wall time from fork to exit and peak resident size of each run.
//
//   tests/harness/netns-run.sh --no-x -- build/bench/bench_signin_state [--runs N] [--shell PATH]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

namespace {

struct Sample {
  double ms;
  double peak_mib;
};

// Runs argv with its output on /dev/null; nothing when it cannot run or fails.
bool run_once(const std::vector<std::string>& argv, Sample& sample) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  const auto end = std::chrono::steady_clock::now();
  sample.ms = std::chrono::duration<double, std::milli>(end - start).count();
  sample.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 20;
  std::string shell = KELVO_SHELL_BIN;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--shell") == 0 && i + 1 < argc) shell = argv[++i];
  }
  const std::vector<std::vector<std::string>> cases = {
      {"/usr/bin/secret-tool", "lookup", "service", "org.kelvo.desktop.signin", "username", "shared", "target",
       "default"},
      {shell, "--kelvo-signin-state"},
  };
  const char* names[] = {"secret-tool lookup (baseline)", "kelvo-vireo --kelvo-signin-state"};

  std::vector<Sample> all[2];
  // One warm-up run each (page cache), then the cases in turn.
  for (std::size_t c = 0; c < 2; ++c) {
    Sample s{};
    (void)run_once(cases[c], s);
  }
  for (int r = 0; r < runs; ++r) {
    for (std::size_t c = 0; c < 2; ++c) {
      Sample s{};
      // secret-tool exits 1 when there is no item: its time counts all the same.
      if (!run_once(cases[c], s) && c == 1) {
        std::fprintf(stderr, "%s failed\n", names[c]);
        return 1;
      }
      all[c].push_back(s);
    }
  }
  double ms[2], peak[2];
  for (std::size_t c = 0; c < 2; ++c) {
    std::vector<double> t, p;
    for (const auto& s : all[c]) t.push_back(s.ms), p.push_back(s.peak_mib);
    ms[c] = median(t);
    peak[c] = median(p);
  }
  std::printf("%-36s %12s %16s\n", "command", "median (ms)", "peak RSS (MiB)");
  for (std::size_t c = 0; c < 2; ++c) std::printf("%-36s %12.1f %16.1f\n", names[c], ms[c], peak[c]);
  std::printf("ratio (kelvo-vireo / secret-tool): wall %.2fx, peak %.2fx  (%d runs each, goal: wall <= 1.5x)\n",
              ms[1] / ms[0], peak[1] / peak[0], runs);
  return 0;
}
