#include "remote_desktop.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine_process.hpp"

namespace fs = std::filesystem;
using rt::Json;

namespace {

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "kelvo-remote-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

  // An executable shell script `name` with `body` after the #! line.
  fs::path script(const std::string& name, const std::string& body, fs::perms mode = fs::perms::owner_all) const {
    const fs::path p = path_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, mode);
    return p;
  }

 private:
  fs::path path_;
};

// Sets PATH to `dir` for the life of the object.
class PathOverride {
 public:
  explicit PathOverride(const fs::path& dir) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    setenv("PATH", dir.c_str(), 1);
  }
  ~PathOverride() { setenv("PATH", old_.c_str(), 1); }
  PathOverride(const PathOverride&) = delete;
  PathOverride& operator=(const PathOverride&) = delete;

 private:
  std::string old_;
};

// Whether this machine has a real engine in one of the fixed places.
bool machine_has_engine() {
  std::error_code ec;
  return fs::exists("/opt/kelvo-remote-desktop/kelvoremotedesktop", ec) ||
         fs::exists("/usr/bin/kelvoremotedesktop", ec);
}

TEST(RemoteDesktopGate, OpenOnlyForTheRemoteDesktopPanel) {
  const struct {
    std::string_view url;
    bool open;
  } cases[] = {
      {"https://app.kelvo.com/app/remote-desktop?standalone=1&sv=1.0.0.11", true},
      {"https://app.kelvo.com/x/app/remote-desktop-beta", true},  // contains the path: the rule is "contains"
      {"https://app.kelvo.com/app/vireo?standalone=1&sv=1.0.0.11", false},
      {"https://app.kelvo.com/app/Remote-Desktop", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto gate = kelvo::remote_desktop_gate(c.url);
    EXPECT_EQ(gate.has_value(), c.open) << c.url;
    if (!c.open) {
      EXPECT_EQ(gate.error(), "not the remote-desktop app") << c.url;
    }
  }
}

TEST(RemoteDesktopEngine, CandidatesInOrder) {
  using Paths = std::vector<fs::path>;
  const Paths fixed = {"/opt/kelvo-remote-desktop/kelvoremotedesktop", "/usr/bin/kelvoremotedesktop"};
  Paths with_exe = {"/usr/lib/kelvo/engine/kelvoremotedesktop"};
  with_exe.insert(with_exe.end(), fixed.begin(), fixed.end());
  EXPECT_EQ(kelvo::rd_engine_candidates(fs::path("/usr/lib/kelvo/kelvo-vireo")), with_exe);
  EXPECT_EQ(kelvo::rd_engine_candidates(std::nullopt), fixed);
  EXPECT_EQ(kelvo::rd_engine_candidates(fs::path("kelvo-vireo")), fixed);  // no parent directory
}

TEST(RemoteDesktopEngine, FirstRegularFileWins) {
  TempDir dir;
  const fs::path file = dir.script("second/kelvoremotedesktop", "exit 0\n");
  const fs::path third = dir.script("third/kelvoremotedesktop", "exit 0\n");
  fs::create_directories(dir.path() / "folder/kelvoremotedesktop");
  fs::create_directories(dir.path() / "dangling");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling/kelvoremotedesktop");
  fs::create_directories(dir.path() / "linked");
  fs::create_symlink(third, dir.path() / "linked/kelvoremotedesktop");
  const fs::path missing = dir.path() / "missing/kelvoremotedesktop";
  const fs::path folder = dir.path() / "folder/kelvoremotedesktop";
  const fs::path dangling = dir.path() / "dangling/kelvoremotedesktop";
  const fs::path linked = dir.path() / "linked/kelvoremotedesktop";

  EXPECT_EQ(kelvo::first_rd_engine({missing, folder, dangling, file, third}), file);
  EXPECT_EQ(kelvo::first_rd_engine({file, third}), file);  // the second place before the third
  EXPECT_EQ(kelvo::first_rd_engine({folder, linked, file}), linked);  // a link to a file counts
  EXPECT_EQ(kelvo::first_rd_engine({missing, folder, dangling}), std::nullopt);
  EXPECT_EQ(kelvo::first_rd_engine({}), std::nullopt);
}

TEST(RemoteDesktopPassword, Rule) {
  const std::string two_byte = "\xC3\xA9";       // U+00E9
  const std::string four_byte = "\xF0\x9F\x98\x80";  // U+1F600
  const struct {
    std::string password;
    bool ok;
  } cases[] = {
      {"12345678", true},
      {"1234567", false},
      {"", false},
      {repeat(two_byte, 8), true},     // 8 characters, 16 bytes
      {repeat(two_byte, 7), false},    // 14 bytes but 7 characters
      {repeat(four_byte, 8), true},
      {repeat(two_byte, 64), true},    // 128 bytes
      {repeat(two_byte, 65), false},   // 130 bytes, 65 characters
      {repeat("a", 128), true},
      {repeat("a", 129), false},
      {"abcd'efgh", false},
      {"\"abcdefgh", false},
      {"abcdefgh'", false},
      {"abc`$(x);h", true},            // nothing else is special: no shell sees it
      {std::string("abc\0defgh", 9), true},  // passes the rule; the start of pkexec refuses it
  };
  for (const auto& c : cases) EXPECT_EQ(kelvo::is_acceptable_rd_password(c.password), c.ok) << c.password;
}

TEST(RemoteDesktopInfo, FromEngineOutput) {
  const struct {
    std::string output;
    Json want;
  } cases[] = {
      {"", {{"installed", true}, {"id", nullptr}}},
      {"starting\nno json here", {{"installed", true}, {"id", nullptr}}},
      {R"({"service":true,"id":42,"version":"2.1"})", {{"service", true}, {"id", 42}, {"version", "2.1"}, {"installed", true}}},
      {R"({"service":"true","id":42})", {{"service", "true"}, {"id", nullptr}, {"installed", true}}},
      {R"({"service":false,"id":"abc"})", {{"service", false}, {"id", nullptr}, {"installed", true}}},
      {R"({"id":"abc"})", {{"id", nullptr}, {"installed", true}}},
      {R"({"installed":false})", {{"installed", true}, {"id", nullptr}}},
      {R"({"service":true})", {{"service", true}, {"installed", true}}},  // no id printed: none added
      // The object on the third line, after two lines of other text; CR LF endings.
      {"engine 2.1\r\nready\r\n{\"service\":true,\"id\":7}\r\n{\"id\":8}", {{"service", true}, {"id", 7}, {"installed", true}}},
      // Leading spaces count and are parsed with the line.
      {"x\n   \t{\"service\":true,\"id\":\"a b\"}", {{"service", true}, {"id", "a b"}, {"installed", true}}},
      // Text behind the brace: not JSON, an empty object, no error.
      {R"({"service":true,"id":1} trailing)", {{"installed", true}, {"id", nullptr}}},
      {"{broken\n{\"service\":true,\"id\":2}", {{"installed", true}, {"id", nullptr}}},  // only the first candidate counts
      {"[1,2]\n{\"service\":true,\"id\":3}", {{"service", true}, {"id", 3}, {"installed", true}}},
      {"{" + repeat("\"a\":{", 200) + repeat("}", 201), {{"installed", true}, {"id", nullptr}}},  // too deep
  };
  for (const auto& c : cases) EXPECT_EQ(kelvo::engine_info_from_output(c.output), c.want) << c.output;
}

TEST(RemoteDesktopEngine, RunsWithOneArgumentAppdirAndNoInput) {
  TempDir dir;
  setenv("APPDIR", "/somewhere/else", 1);
  const fs::path engine = dir.script("engine/kelvoremotedesktop",
                                     "for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$APPDIR/args\"\n"
                                     "readlink /proc/self/fd/0 > \"$APPDIR/stdin\"\n"
                                     "printf 'not shown' >&2\n"
                                     "printf ' \\n\\t\\302\\240{\"a\":\"\\377\"}\\n\\343\\200\\200 '\n"
                                     "exit 3\n");
  auto out = kelvo::run_rd_engine(engine, "--kelvo-info");
  unsetenv("APPDIR");
  ASSERT_TRUE(out) << out.error();
  // White space (also U+00A0 and U+3000) gone at both ends; the bad byte is U+FFFD.
  EXPECT_EQ(*out, "{\"a\":\"\xEF\xBF\xBD\"}");
  EXPECT_EQ(read_file(dir.path() / "engine/args"), "[--kelvo-info]");
  EXPECT_EQ(read_file(dir.path() / "engine/stdin"), "/dev/null\n");
}

// What the engine wrote until it ended is its output, NUL included (valid
// UTF-8); a child it left in the background with the pipes open is not
// waited for, nor is what it writes later taken.
TEST(RemoteDesktopEngine, OutputEndsWithTheEngine) {
  TempDir dir;
  const fs::path engine = dir.script("kelvoremotedesktop",
                                     "printf ' first\\000part\\n'\n"
                                     "printf 'on stderr' >&2\n"
                                     "(sleep 5 & echo $! > \"$APPDIR/sleeper\"; wait; printf late; printf late >&2) &\n"
                                     "exit 0\n");
  const auto start = std::chrono::steady_clock::now();
  auto out = kelvo::run_rd_engine(engine, "--kelvo-info");
  const auto took = std::chrono::steady_clock::now() - start;
  // Let the background child go (what it writes then meets a closed pipe).
  std::string sleeper;
  for (int i = 0; i < 200 && (sleeper = read_file(dir.path() / "sleeper")).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!sleeper.empty()) ::kill(std::stoi(sleeper), SIGKILL);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, std::string("first\0part", 10));
  EXPECT_LT(took, std::chrono::seconds(4)) << "waited for the background child";
}

TEST(RemoteDesktopEngine, ReadsLargeOutputsOnBothStreams) {
  TempDir dir;
  const fs::path engine = dir.script("kelvoremotedesktop",
                                     "head -c 3000000 /dev/zero | tr '\\0' e >&2\n"
                                     "head -c 3000000 /dev/zero | tr '\\0' o\n");
  auto out = kelvo::run_rd_engine(engine, "--kelvo-info");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, std::string(kelvo::remote::MAX_CAPTURED_OUTPUT, 'o'));
}

TEST(RemoteDesktopEngine, StartFailuresAreOsErrorTexts) {
  TempDir dir;
  const fs::path not_executable = dir.script("kelvoremotedesktop", "exit 0\n", fs::perms::owner_read);
  auto denied = kelvo::run_rd_engine(not_executable, "--kelvo-info");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), "Permission denied (os error 13)");
  auto missing = kelvo::run_rd_engine(dir.path() / "nothing", "--kelvo-info");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(RemoteDesktopStart, RunsSystemctlAndIgnoresItsStatus) {
  TempDir dir;
  dir.script("systemctl", "printf '%s\\n' \"$@\" > \"${0%/*}/calls\"; exit 5\n");
  PathOverride path(dir.path());
  auto answer = kelvo::rd_start();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json(nullptr));
  EXPECT_EQ(read_file(dir.path() / "calls"), "--user\nstart\nkelvo-remote-desktop.service\n");
}

TEST(RemoteDesktopStart, MissingSystemctlIsAnOsError) {
  TempDir dir;
  PathOverride path(dir.path());
  auto answer = kelvo::rd_start();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "No such file or directory (os error 2)");
}

TEST(RemoteDesktopPassword, RuleComesBeforeTheEngine) {
  if (machine_has_engine()) GTEST_SKIP() << "this machine has a remote-desktop engine installed";
  TempDir dir;
  dir.script("pkexec", ": > \"${0%/*}/called\"\n");
  PathOverride path(dir.path());
  for (const std::string& bad : std::vector<std::string>{"short", "has'quote", "has\"quote1", std::string(129, 'x')}) {
    auto answer = kelvo::rd_set_password(bad);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "bad password");
    EXPECT_EQ(answer.error().find(bad), std::string::npos);
  }
  auto good = kelvo::rd_set_password("long enough");
  ASSERT_FALSE(good);
  EXPECT_EQ(good.error(), "engine not installed");
  EXPECT_FALSE(fs::exists(dir.path() / "called"));
  EXPECT_EQ(kelvo::rd_new_password().error(), "engine not installed");
  EXPECT_EQ(kelvo::rd_info(), Json({{"installed", false}}));
}

TEST(RemoteDesktopPassword, ANulCannotReachAProgram) {
  TempDir dir;
  dir.script("pkexec", ": > \"${0%/*}/called\"\n");
  PathOverride path(dir.path());
  auto ran = kelvo::remote::run_inheriting({"pkexec", "/x/kelvoremotedesktop", "--password", std::string("abc\0defgh", 9)});
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), EINVAL);
  EXPECT_FALSE(fs::exists(dir.path() / "called"));
}

}  // namespace
