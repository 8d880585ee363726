// The executable's modes as processes: the command-line modes load neither
// GTK nor WebKit (the state mode not even the HTTP client), and the window
// part is taken from the executable's own folder only.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;

// The objects the dynamic loader opened in a run, from its own record of it
// (LD_DEBUG=libs written to files under `dir`).
std::string loaded_objects(const fs::path& dir) {
  std::string all;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    all += text.str();
  }
  return all;
}

struct ModeCase {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::vector<std::string> never_loaded;
};

TEST(Startup, CommandLineModesLoadNoWindowLibraries) {
  REQUIRE_HARNESS();
  const std::vector<std::string> window_libraries = {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk",
                                                     "libkelvo-vireo-window"};
  std::vector<std::string> state_never = window_libraries;
  state_never.insert(state_never.end(), {"libcurl", "libssl", "libkelvo-vireo-signout"});
  const std::vector<ModeCase> cases = {
      {{"--kelvo-signin-state"}, 0, "shared sign-in: signed out\n", state_never},
      {{"--kelvo-signout", "--kelvo-signin-state"}, 0, "shared sign-in: signed out\n", state_never},
      {{"--kelvo-signout"}, 0, "shared sign-in: signed out (no record)\n", window_libraries},
  };
  for (const auto& c : cases) {
    signin_test::TempDir tmp;
    const fs::path trace = tmp.path() / "ld";
    fs::create_directory(trace);
    std::vector<std::string> argv{KELVO_SHELL_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto result = signin_it::run(argv, {{"LD_DEBUG", "libs"},
                                              {"LD_DEBUG_OUTPUT", (trace / "trace").string()},
                                              {"KELVO_SIGNIN_DIR", (tmp.path() / "signin").string()}});
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    const std::string loaded = loaded_objects(trace);
    ASSERT_NE(loaded.find("libsecret-1"), std::string::npos) << "no loader record";
    for (const auto& name : c.never_loaded) EXPECT_EQ(loaded.find(name), std::string::npos) << name << " was loaded";
  }
}

// A copy of the executable without its parts beside it: the modes that need
// no part still work; opening windows does not take the window part from the
// working directory or the library search path but fails plainly.
TEST(Startup, WindowPartOnlyFromTheProgramsFolder) {
  REQUIRE_HARNESS();
  signin_test::TempDir tmp;
  const fs::path lone = tmp.path() / "kelvo-vireo";
  fs::copy_file(KELVO_SHELL_BIN, lone);
  const std::string part_dir = fs::path(KELVO_WINDOW_PART).parent_path().string();

  const auto state = signin_it::run({lone.string(), "--kelvo-signin-state"},
                                    {{"KELVO_SIGNIN_DIR", (tmp.path() / "signin").string()}});
  EXPECT_EQ(state.status, 0);
  EXPECT_EQ(state.out, "shared sign-in: signed out\n");

  const auto windows = signin_it::run({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\"", part_dir, lone.string()},
                                      {{"LD_LIBRARY_PATH", part_dir}});
  EXPECT_EQ(windows.status, 128 + SIGABRT);
  EXPECT_EQ(windows.out, "");
  EXPECT_NE(windows.err.find("error while running kelvo desktop shell: cannot load " + (tmp.path() / "libkelvo-vireo-window.so").string()),
            std::string::npos)
      << windows.err;
}

}  // namespace
