// The self-update's progress figures, the installer kinds, and the checks and
// start of install on a real staged download.
#include "update.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "downloads.hpp"
#include "tervik_test_support.hpp"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

TEST(UpdateProgress, PercentTable) {
  struct Case {
    std::uint64_t received, total;
    std::int32_t percent;
  };
  const Case cases[] = {
      {1, 3, 33},      {2, 3, 67},       {1, 200, 1},   {5, 200, 3},   {199, 200, 100},
      {1500, 1000, 100}, {0, 0, -1},     {12345, 0, -1}, {0, 100, 0},   {100, 100, 100},
      {UINT64_MAX, 1, 100}, {UINT64_MAX, UINT64_MAX, 100},
  };
  for (const auto& c : cases)
    EXPECT_EQ(update_percent(c.received, c.total), c.percent) << c.received << " of " << c.total;
}

TEST(UpdateProgress, PayloadKeepsItsKeyOrderAndIsCompact) {
  EXPECT_EQ(progress_payload(update_progress(1 << 20, 3 << 20)).dump(),
            R"({"received":1048576,"total":3145728,"percent":33})");
  EXPECT_EQ(progress_payload(update_progress(7, 0)).dump(), R"({"received":7,"total":0,"percent":-1})");
}

TEST(UpdateInstaller, KindAndCommandByName) {
  struct Case {
    const char* path;
    InstallerKind kind;
    std::vector<std::string> command;
  };
  const Case cases[] = {
      {"/t/Shell-Setup.EXE", InstallerKind::Windows, {"/t/Shell-Setup.EXE", "/S", "/UPDATE", "/R"}},
      {"/t/a.msi", InstallerKind::Windows, {"/t/a.msi", "/S", "/UPDATE", "/R"}},
      {"/t/Shell-1.2.AppImage", InstallerKind::AppImage, {"/t/Shell-1.2.AppImage"}},
      {"/t/shell_1.2_amd64.deb", InstallerKind::Opener, {"xdg-open", "/t/shell_1.2_amd64.deb"}},
      {"/t/exe", InstallerKind::Opener, {"xdg-open", "/t/exe"}},
      {"/t/appimage.x", InstallerKind::Opener, {"xdg-open", "/t/appimage.x"}},
      {"/t/", InstallerKind::Opener, {"xdg-open", "/t/"}},
      {"/t/\xff.exe", InstallerKind::Windows, {"/t/\xff.exe", "/S", "/UPDATE", "/R"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_installer_kind(c.path), c.kind) << c.path;
    EXPECT_EQ(installer_command(c.kind, c.path), c.command) << c.path;
  }
}

std::string b64(std::string_view bytes) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(text);
  g_free(text);
  return out;
}

class UpdateInstall : public test::TempDirTest {
 protected:
  // Stages `bytes` as `name`, declaring `total` when given.
  fs::path stage(std::string_view name, std::string_view bytes, std::optional<std::uint64_t> total = std::nullopt) {
    auto path = begin_download(slot_, owner_, UPDATE_FOLDER, name, total);
    EXPECT_TRUE(path) << path.error();
    if (!bytes.empty()) {
      EXPECT_TRUE(append_download_chunk(slot_, owner_, b64(bytes)));
    }
    return *path;
  }
  std::uint64_t received() { return (*slot_.lock())->received; }

  UpdateSlot slot_;
  DownloadOwner owner_{"main", 1};
};

TEST_F(UpdateInstall, RefusesWhatIsNotAFinishedDownload) {
  EXPECT_EQ(start_update_installer(slot_, owner_).error(), "no download in progress");

  struct Case {
    const char* name;
    std::optional<std::uint64_t> total;
    std::string sent;
    std::function<void(const fs::path&)> after;  // what someone else does to the staged file
    const char* error;
  };
  const auto nothing = [](const fs::path&) {};
  const Case cases[] = {
      {"empty.exe", std::nullopt, "", nothing, "incomplete download"},
      {"empty-declared.exe", 0, "", nothing, "incomplete download"},
      {"short.exe", 10, "12345", nothing, "size mismatch"},
      {"long.exe", 3, "12345", nothing, "size mismatch"},
      {"enlarged.exe", 5, "12345", [](const fs::path& p) { test::TempDirTest::write_file(p, "123456"); },
       "incomplete download"},
      {"truncated.exe", std::nullopt, "12345", [](const fs::path& p) { fs::resize_file(p, 2); },
       "incomplete download"},
      {"removed.exe", std::nullopt, "12345", [](const fs::path& p) { fs::remove(p); }, "incomplete download"},
      {"swapped.exe", std::nullopt, "12345",
       [](const fs::path& p) {
         test::TempDirTest::write_file(p.string() + ".new", "12345");
         fs::rename(p.string() + ".new", p);
       },
       "incomplete download"},
      {"linked.exe", std::nullopt, "12345",
       [](const fs::path& p) {
         fs::rename(p, p.string() + ".real");
         fs::create_symlink(p.string() + ".real", p);
       },
       "incomplete download"},
  };
  for (const auto& c : cases) {
    const fs::path path = stage(c.name, c.sent, c.total);
    c.after(path);
    EXPECT_EQ(start_update_installer(slot_, owner_).error(), c.error) << c.name;
    // The slot is left as it was.
    auto held = slot_.lock();
    ASSERT_TRUE(held);
    EXPECT_EQ((*held)->path, path) << c.name;
    EXPECT_EQ((*held)->received, c.sent.size()) << c.name;
    EXPECT_EQ((*held)->total, c.total.value_or(0)) << c.name;
  }
}

TEST_F(UpdateInstall, AnInstallerThatCannotStartIsReportedWithTheSystemsText) {
  const fs::path path = stage("Shell-Setup.exe", "MZ\x90 not for this system");
  EXPECT_EQ(start_update_installer(slot_, owner_).error(), "Failed to start installer: Permission denied (os error 13)");
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  EXPECT_EQ(start_update_installer(slot_, owner_).error(), "Failed to start installer: Exec format error (os error 8)");
  EXPECT_EQ(received(), 23u);
}

TEST_F(UpdateInstall, AnAppImageIsMadeExecutableAndStarted) {
  const fs::path ran = root_ / "ran";
  const std::string script = "#!/bin/sh\necho \"$#:$0\" > '" + ran.string() + "'\necho noise; echo noise >&2\n";
  const fs::path path = stage("Shell-1.2.AppImage", script, script.size());
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  auto answer = start_update_installer(slot_, owner_);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, path.string());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  for (int i = 0; i < 200 && read_file(ran).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(read_file(ran), "0:" + path.string() + "\n");
  auto held = slot_.lock();
  ASSERT_TRUE(held);
  EXPECT_EQ((*held)->path, path) << "install leaves the slot as it is";
}

// Another page, or the next document of the same window, cannot run the
// installer this page staged, nor add to it; the slot stays as it was.
TEST_F(UpdateInstall, AnotherPageCannotStartOrFeedThisPagesInstaller) {
  const fs::path ran = root_ / "ran";
  const std::string script = "#!/bin/sh\necho ran > '" + ran.string() + "'\n";
  const fs::path path = stage("Shell-1.2.AppImage", script);
  for (const DownloadOwner& stranger : {DownloadOwner{"kelvo-battle-1", 2}, DownloadOwner{"main", 3}}) {
    auto started = start_update_installer(slot_, stranger);
    EXPECT_EQ(started ? "started" : started.error(), "no download in progress") << stranger.document;
    auto appended = append_download_chunk(slot_, stranger, b64("x"));
    EXPECT_EQ(appended ? "appended" : appended.error(), "no download in progress");
    auto held = slot_.lock();
    EXPECT_EQ((*held)->path, path);
    EXPECT_EQ((*held)->received, script.size());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(ran)) << "nothing was started";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u) << "nor made executable";
  ASSERT_TRUE(start_update_installer(slot_, owner_));
  for (int i = 0; i < 200 && read_file(ran).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(read_file(ran), "ran\n");
}

TEST_F(UpdateInstall, AWindowsInstallerGetsItsThreeSwitches) {
  const fs::path ran = root_ / "ran";
  const std::string script = "#!/bin/sh\necho \"$*\" > '" + ran.string() + "'\n";
  const fs::path path = stage("Shell-Setup.EXE", script);
  ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
  ASSERT_TRUE(start_update_installer(slot_, owner_));
  for (int i = 0; i < 200 && read_file(ran).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(read_file(ran), "/S /UPDATE /R\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u) << "only an AppImage has its mode set";
}

TEST_F(UpdateInstall, ABrokenLockAnswersStatePoisoned) {
  stage("a.exe", "abc");
  try {
    auto held = slot_.lock();
    ASSERT_TRUE(held);
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(start_update_installer(slot_, owner_).error(), "state poisoned");
}

TEST(UpdateExit, WithoutARunningLoopTheProcessEndsWithStatusZeroAfterTheDelay) {
  EXPECT_EXIT(
      {
        // Buffered output still comes out: the streams are flushed first.
        static char buffer[256];
        std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
        std::fputs("written before the exit", stderr);
        std::thread(exit_after_installer_start).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        std::fputs(" / not yet at 0.8 s", stderr);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "written before the exit / not yet at 0.8 s");
}

}  // namespace
}  // namespace kelvo
