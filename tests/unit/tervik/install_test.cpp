// Installing staged downloads, the installed-programs list and the launch
// checks, against a private home and temporary directory.
#include "install.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "downloads.hpp"
#include "tervik.hpp"
#include "tervik_test_support.hpp"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using test::TempDirTest;

TEST(InstalledPrograms, NameAndVersionTable) {
  struct Case {
    const char* file;
    const char* name;
    const char* version;
  };
  const Case cases[] = {
      {"Kelvo-Studio-2.4.1-x86_64.AppImage", "Kelvo-Studio-2.4.1-x86_64", "2.4.1"},
      {"tool-x86_64.AppImage", "tool-x86_64", "64"},
      {"App.AppImage", "App", ""},
      {"v.1.2.AppImage", "v.1.2", ""},
      {"a.AppImage.AppImage", "a", ""},
      {"Tool-3.APPIMAGE", "Tool-3.APPIMAGE", "3"},
      {"x-1..2..AppImage", "x-1..2.", "1..2"},
      {".AppImage", "", ""},
      {"10.0-final.appimage", "10.0-final.appimage", "10.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(installed_name(c.file), c.name) << c.file;
    EXPECT_EQ(installed_version(c.file), c.version) << c.file;
  }
}

// The name is judged on the path that will run: absolute, with "." and ".."
// segments and repeated slashes resolved as text.
TEST(Launch, NameTest) {
  const std::string here = fs::current_path().string();
  const std::string relative = here + "/kelvo-apps/tool";
  const std::pair<const char*, const char*> cases[] = {
      {"/tmp/kelvo-tervik/../../../../usr/bin/id", nullptr},
      {"/opt/kelvo/..//../usr/bin/id", nullptr},
      {"\"/home/u/kelvo/../bin/x\"", nullptr},
      {"/opt/kelvo/./tool", "/opt/kelvo/tool"},
      {"/opt//kelvo///tool", "/opt/kelvo/tool"},
      {"/home/u/Applications/x/../Kelvo.AppImage", "/home/u/Applications/Kelvo.AppImage"},
      {"/../../kelvo/x", "/kelvo/x"},
      {"\"/opt/bin/../kelvo/x\"", "/opt/kelvo/x"},
      {"kelvo-apps/./tool", relative.c_str()},
      {"\"/home/u/Applications/Kelvo-Studio.AppImage\"", "/home/u/Applications/Kelvo-Studio.AppImage"},
      {"\"\"/opt/KELVO/tool\"\"", "/opt/KELVO/tool"},
      {"/home/u/kelvo-apps/x", "/home/u/kelvo-apps/x"},
      {"/home/u/\xDA\xA9\xD9\x84\xD9\x88\xD9\x88/x", "/home/u/\xDA\xA9\xD9\x84\xD9\x88\xD9\x88/x"},  // the Persian name
      {"/opt/\xE2\x84\xAA" "elvo/x", "/opt/\xE2\x84\xAA" "elvo/x"},  // KELVIN SIGN lower-cases to k
      {"/usr/bin/xterm", nullptr},
      {"/opt/kel vo/x", nullptr},
      {"", nullptr},
  };
  for (const auto& [path, target] : cases) {
    auto got = launch_target(path);
    if (target) {
      ASSERT_TRUE(got) << path;
      EXPECT_EQ(*got, target);
    } else {
      ASSERT_FALSE(got) << path;
      EXPECT_EQ(got.error(), "not a Kelvo program");
    }
  }
}

class Installing : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    home_ = root_ / "home";
    fs::create_directory(home_);
  }

  // A download staged through the slot as the page would, then taken out.
  StagedDownload stage(std::string_view name, std::string_view bytes, std::optional<std::uint64_t> total = {}) {
    CatalogueSlot slot;
    auto path = begin_download(slot, {}, "kelvo-tervik", name, total);
    EXPECT_TRUE(path) << (path ? "" : path.error());
    if (!bytes.empty()) write_file(*path, bytes);
    {
      auto held = slot.lock();
      (*held)->received = bytes.size();
    }
    auto staged = take_staged_download(slot, {});
    EXPECT_TRUE(staged);
    return *staged;
  }

  fs::path apps() const { return home_ / "Applications"; }
  fs::path home_;
};

TEST_F(Installing, CompletenessRules) {
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::uint64_t> total;
    std::uint64_t received_override;  // 0: what was written
    bool complete;
  };
  const Case cases[] = {
      {"nothing received", "", std::nullopt, 0, false},
      {"no total, length equals received", "abc", std::nullopt, 0, true},
      {"total equals received", "abc", 3, 0, true},
      {"total 1000, 900 received", std::string(900, 'x'), 1000, 0, false},
      {"file longer than received", "abcd", std::nullopt, 3, false},
  };
  for (const auto& c : cases) {
    StagedDownload staged = stage("a.AppImage", c.bytes, c.total);
    if (c.received_override) staged.received = c.received_override;
    auto checked = check_complete(staged);
    EXPECT_EQ(bool(checked), c.complete) << c.what;
    if (!c.complete) {
      EXPECT_EQ(checked.error(), "incomplete download") << c.what;
      EXPECT_FALSE(fs::exists(staged.path)) << c.what << ": the staged file is removed";
    }
  }
}

TEST_F(Installing, OnlyThePageThatBeganADownloadTakesIt) {
  CatalogueSlot slot;
  const DownloadOwner page{"main", 7}, other{"private-1", 8}, next{"main", 9};
  ASSERT_TRUE(begin_download(slot, page, "kelvo-tervik", "a.AppImage", std::nullopt));
  ASSERT_TRUE(append_download_chunk(slot, page, "QUJD"));
  for (const auto& stranger : {other, next}) {
    auto taken = take_staged_download(slot, stranger);
    EXPECT_EQ(taken ? "taken" : taken.error(), "no download in progress");
    auto held = slot.lock();
    EXPECT_EQ((*held)->path, root_ / "kelvo-tervik" / "a.AppImage") << "the slot keeps the download";
    EXPECT_EQ((*held)->received, 3u);
  }
  auto taken = take_staged_download(slot, page);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->received, 3u);
  EXPECT_EQ(take_staged_download(slot, page).error(), "no download in progress");
}

TEST_F(Installing, AFileSwappedInAfterTheDownloadIsIncomplete) {
  StagedDownload staged = stage("a.AppImage", "abc");
  const fs::path outside = root_ / "other";
  write_file(outside, "abc");
  fs::rename(staged.path, root_ / "moved");
  fs::create_symlink(outside, staged.path);
  EXPECT_EQ(check_complete(staged).error(), "incomplete download");
  EXPECT_TRUE(fs::exists(outside)) << "the link is removed, not its target";
  EXPECT_FALSE(fs::exists(fs::symlink_status(staged.path)));
}

TEST_F(Installing, AnAppImageIsCopiedExecutableAndTheStagedFileRemoved) {
  const std::string bytes = "\x7f" "ELF fake program\n";
  StagedDownload staged = stage("Kelvo-Tool-1.2.AppImage", bytes);
  auto result = install_catalogue_download(staged, "", home_);
  ASSERT_TRUE(result) << result.error();
  const fs::path dest = apps() / "Kelvo-Tool-1.2.AppImage";
  EXPECT_EQ(result->dump(), rt::Json({{"exit", 0}, {"path", dest.string()}}).dump());
  EXPECT_EQ(result->dump().find("\"exit\""), 1u) << "exit comes first";
  EXPECT_EQ(read_file(dest), bytes);
  EXPECT_EQ(fs::status(dest).permissions(), fs::perms(0755));
  EXPECT_FALSE(fs::exists(staged.path));
  EXPECT_EQ(std::distance(fs::directory_iterator(apps()), fs::directory_iterator()), 1) << "no temporary left";
}

TEST_F(Installing, KindSelectsTheBranch) {
  StagedDownload deb = stage("Tool.deb", "debian");
  auto as_appimage = install_catalogue_download(deb, "APPIMAGE", home_);
  ASSERT_TRUE(as_appimage) << as_appimage.error();
  EXPECT_EQ((*as_appimage)["path"], (apps() / "Tool.deb").string());
  EXPECT_EQ(fs::status(apps() / "Tool.deb").permissions(), fs::perms(0755));

  for (const char* name : {"setup.exe", "setup.msi"}) {
    StagedDownload other = stage(name, "MZ");
    for (const char* kind : {"", "deb", "exe"}) {
      auto refused = install_catalogue_download(other, kind, home_);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), "unknown package kind");
    }
    EXPECT_TRUE(fs::exists(other.path)) << "the staged file stays";
  }

  StagedDownload no_home = stage("a.AppImage", "abc");
  EXPECT_EQ(install_catalogue_download(no_home, "", std::nullopt).error(), "no home");
  EXPECT_TRUE(fs::exists(no_home.path));
}

TEST_F(Installing, ReinstallingReplacesACopyThatIsRunning) {
  fs::create_directories(apps());
  const fs::path dest = apps() / "kelvo-sleeper.AppImage";
  fs::copy_file("/bin/sleep", dest);
  fs::permissions(dest, fs::perms(0755));
  const pid_t running = fork();
  ASSERT_GE(running, 0);
  if (running == 0) {
    execl(dest.c_str(), dest.c_str(), "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  StagedDownload staged = stage("kelvo-sleeper.AppImage", "new version");
  auto result = install_catalogue_download(staged, "", home_);
  kill(running, SIGKILL);
  waitpid(running, nullptr, 0);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(dest), "new version");
}

// A copy cut short (here by a file-size limit) leaves the installed program as
// it was, no half-written file under any listed name, and the download staged.
TEST_F(Installing, ACopyCutShortChangesNothing) {
  fs::create_directories(apps());
  const fs::path dest = apps() / "Kelvo.AppImage";
  write_file(dest, "old version");
  StagedDownload staged = stage("Kelvo.AppImage", std::string(256 * 1024, 'n'));

  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 64 * 1024;
  setrlimit(RLIMIT_FSIZE, &small);
  auto result = install_catalogue_download(staged, "", home_);
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "File too large (os error 27)");
  EXPECT_EQ(read_file(dest), "old version");
  EXPECT_EQ(std::distance(fs::directory_iterator(apps()), fs::directory_iterator()), 1) << "no temporary left";
  EXPECT_TRUE(fs::exists(staged.path));
  const rt::Json listed = scan_installed_programs(home_);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["key"], "Kelvo.AppImage");
}

TEST(TemporaryCopies, NamingTable) {
  const std::pair<const char*, bool> cases[] = {
      {".Kelvo.AppImage.Ab12Cd", true},
      {".Tool_1-2.deb.zZ9yY8", true},
      {".Kelvo.AppImage.Ab12C", false},       // five
      {".Kelvo.AppImage.Ab12Cde", false},     // seven: the name part "Kelvo.AppImage.A" is not a kind
      {".Kelvo.AppImage.Ab-2Cd", false},
      {".Kelvo.AppImage.Ab12Cd.bak", false},
      {"Kelvo.AppImage.Ab12Cd", false},       // not hidden
      {".notes.txt.Ab12Cd", false},           // not a name a download is staged under
      {"..AppImage.Ab12Cd", false},           // ".AppImage" is not such a name either
      {".Kel vo.AppImage.Ab12Cd", false},
      {".Ab12Cd", false},
      {"", false},
  };
  for (const auto& [file, temporary] : cases) EXPECT_EQ(is_temporary_copy_name(file), temporary) << file;
}

// An install killed while it copies leaves its hidden temporary copy; the next
// install removes exactly such leftovers, and no file of any other naming, and
// no copy another install still holds.
TEST_F(Installing, TheNextInstallRemovesWhatAKilledInstallLeft) {
  fs::create_directories(apps());
  write_file(apps() / "Kelvo.AppImage", "old version");
  StagedDownload big = stage("Kelvo.AppImage", std::string(256 * 1024, 'n'));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Killed by the file-size limit in the middle of its copy, as by any signal.
    signal(SIGXFSZ, SIG_DFL);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    rlimit small{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &small);
    (void)install_catalogue_download(big, "", home_);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(apps())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[1], "Kelvo.AppImage");
  ASSERT_TRUE(is_temporary_copy_name(left[0])) << left[0];
  EXPECT_EQ(read_file(apps() / "Kelvo.AppImage"), "old version") << "the program's own name is never cut";

  const std::vector<std::string> kept = {
      ".Kelvo.AppImage.Ab12C", ".Kelvo.AppImage.Ab12Cd.bak", "Kelvo.AppImage.Ab12Cd", ".notes.txt.Ab12Cd",
      "..AppImage.Ab12Cd",     ".Kelvo.AppImage.Lnk123",     ".Other.AppImage.Live01"};
  for (const auto& f : kept) write_file(apps() / f, "user's own");
  fs::remove(apps() / ".Kelvo.AppImage.Lnk123");
  fs::create_symlink(apps() / "Kelvo.AppImage", apps() / ".Kelvo.AppImage.Lnk123");
  fs::create_directory(apps() / ".Kelvo.AppImage.Dir123");
  write_file(apps() / ".Other-2.deb.zZ9yY8", "another program's leftover");
  // A copy still being written by another install holds its lock.
  const int live = ::open((apps() / ".Other.AppImage.Live01").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);

  StagedDownload next = stage("Kelvo.AppImage", "new version");
  auto result = install_catalogue_download(next, "", home_);
  ::close(live);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(apps() / "Kelvo.AppImage"), "new version");
  std::vector<std::string> now;
  for (const auto& e : fs::directory_iterator(apps())) now.push_back(e.path().filename().string());
  std::vector<std::string> expected = kept;
  expected.push_back(".Kelvo.AppImage.Dir123");
  expected.push_back("Kelvo.AppImage");
  std::sort(now.begin(), now.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(now, expected);
  for (const auto& f : kept) {
    if (f == ".Kelvo.AppImage.Lnk123") continue;
    EXPECT_EQ(read_file(apps() / f), "user's own") << f;
  }
}

class DebianPackages : public Installing {
 protected:
  void SetUp() override {
    Installing::SetUp();
    bin_ = root_ / "bin";
    fs::create_directory(bin_);
    if (const char* p = std::getenv("PATH")) saved_path_ = p;
    setenv("PATH", (bin_.string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    Installing::TearDown();
  }
  // A pkexec that records its arguments, one a line, then runs `then`.
  void stub_pkexec(const std::string& then) {
    const fs::path stub = bin_ / "pkexec";
    write_file(stub, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (root_ / "pkexec.args").string() + "'\n" + then + "\n");
    fs::permissions(stub, fs::perms(0755));
  }
  fs::path bin_;
  std::string saved_path_;
};

TEST_F(DebianPackages, TheToolsExitIsTheAnswer) {
  const std::pair<std::string, int> cases[] = {{"exit 0", 0}, {"exit 1", 1}, {"exit 100", 100}, {"kill -9 $$", -1}};
  for (const auto& [then, exit_code] : cases) {
    stub_pkexec(then);
    StagedDownload staged = stage("tool_1.0_amd64.deb", "debian");
    auto result = install_catalogue_download(staged, "deb", home_);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->dump(), rt::Json({{"exit", exit_code}}).dump()) << then;
    EXPECT_EQ(read_file(root_ / "pkexec.args"), "apt-get\ninstall\n-y\n" + staged.path.string() + "\n");
    EXPECT_FALSE(fs::exists(staged.path)) << then;
  }
}

TEST_F(DebianPackages, WithoutPkexecTheDownloadStays) {
  StagedDownload staged = stage("tool.deb", "debian");
  auto result = install_catalogue_download(staged, "", home_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(fs::exists(staged.path));
}

TEST_F(Installing, TheListHoldsEveryAppImageInListingOrder) {
  EXPECT_EQ(scan_installed_programs(std::nullopt), rt::Json::array());
  EXPECT_EQ(scan_installed_programs(home_), rt::Json::array()) << "no Applications folder";
  fs::create_directories(apps() / "Folder.AppImage");
  for (const char* f : {"Kelvo-Studio-2.4.1-x86_64.AppImage", "Tool-3.APPIMAGE", "notes.txt", ".Kelvo.AppImage.Ab12Cd"})
    write_file(apps() / f, "");
  const rt::Json listed = scan_installed_programs(home_);
  std::vector<std::string> keys;
  for (const auto& entry : listed) keys.push_back(entry["key"]);
  std::vector<std::string> expected;
  for (const auto& e : fs::directory_iterator(apps())) {
    const std::string f = e.path().filename().string();
    if (f != "notes.txt" && f[0] != '.') expected.push_back(f);
  }
  EXPECT_EQ(keys, expected);
  for (const auto& entry : listed) {
    if (entry["key"] != "Kelvo-Studio-2.4.1-x86_64.AppImage") continue;
    EXPECT_EQ(entry.dump(), rt::Json({{"key", "Kelvo-Studio-2.4.1-x86_64.AppImage"},
                                      {"location", (apps() / "Kelvo-Studio-2.4.1-x86_64.AppImage").string()},
                                      {"name", "Kelvo-Studio-2.4.1-x86_64"},
                                      {"version", "2.4.1"}})
                                .dump());
  }
}

TEST_F(Installing, LaunchChecksExistenceAndStartsTheProgram) {
  const fs::path dir = root_ / "kelvo-apps";
  fs::create_directory(dir);
  EXPECT_EQ(launch_program((dir / "missing").string()).error(), "not installed");
  write_file(dir / "plain", "data");
  fs::permissions(dir / "plain", fs::perms(0644));
  EXPECT_EQ(launch_program((dir / "plain").string()).error(), "Permission denied (os error 13)");
  EXPECT_EQ(launch_program((dir / "plain").string() + std::string("\0x", 2)).error(), "not installed");

  const fs::path marker = root_ / "ran";
  write_file(dir / "prog", "#!/bin/sh\necho \"$#\" > '" + marker.string() + "'\n");
  fs::permissions(dir / "prog", fs::perms(0755));
  ASSERT_TRUE(launch_program((dir / "prog").string()));
  for (int i = 0; i < 100 && read_file(marker).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(read_file(marker), "0\n") << "started with no arguments";
}

}  // namespace
}  // namespace kelvo

namespace kelvo {
namespace {

// Argument errors are the layer's and come before any step (and before the
// slot is looked up, which needs the running application).
TEST(CatalogueCommands, ArgumentsAreCheckedFirst) {
  struct Case {
    rt::Result<rt::Json> (*command)(rt::Invoke&);
    rt::Json args;
    std::string error;
  };
  const Case cases[] = {
      {kelvo_tervik_begin, rt::Json::object(), "invalid args `filename` for command `kelvo_tervik_begin`: command kelvo_tervik_begin missing required key filename"},
      {kelvo_tervik_begin, {{"filename", "a.exe"}, {"total", -1}}, "invalid args `total` for command `kelvo_tervik_begin`: invalid value: integer `-1`, expected u64"},
      {kelvo_tervik_begin, {{"filename", "a.exe"}, {"total", 1.5}}, "invalid args `total` for command `kelvo_tervik_begin`: invalid value: floating point `1.5`, expected u64"},
      {kelvo_tervik_begin, {{"filename", "a.exe"}, {"total", nullptr}}, "the application is not running"},
      {kelvo_tervik_chunk, rt::Json::object(), "invalid args `data` for command `kelvo_tervik_chunk`: command kelvo_tervik_chunk missing required key data"},
      {kelvo_tervik_chunk, {{"data", 5}}, "invalid args `data` for command `kelvo_tervik_chunk`: invalid type: integer `5`, expected a string"},
      {kelvo_tervik_chunk, {{"data", "QUJD"}}, "the application is not running"},
      {kelvo_tervik_launch, rt::Json::object(), "invalid args `path` for command `kelvo_tervik_launch`: command kelvo_tervik_launch missing required key path"},
      {kelvo_tervik_launch, {{"path", "/usr/bin/xterm"}}, "not a Kelvo program"},
      {kelvo_tervik_launch, {{"path", "/nonexistent/kelvo"}}, "not installed"},
  };
  for (const auto& c : cases) {
    rt::Invoke call;
    call.args = rt::Args(c.args);
    auto got = c.command(call);
    ASSERT_FALSE(got) << c.args.dump();
    EXPECT_EQ(got.error(), c.error) << c.args.dump();
  }
}

}  // namespace
}  // namespace kelvo
