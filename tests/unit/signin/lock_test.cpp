#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "signin/lock.hpp"
#include "signin/log.hpp"
#include "signin/stamp.hpp"
#include "test_support.hpp"

namespace {

using namespace std::chrono_literals;
using kelvo::signin::acquire_device_lock;
using kelvo::signin::DeviceLock;
using kelvo::signin::is_lock_age_stale;
using kelvo::signin::LockError;
using kelvo::signin::release_device_lock;
using signin_test::expect_busy_after_wait;
using signin_test::set_mtime_offset;
using signin_test::TempDir;
namespace fs = std::filesystem;

// Collects the library's notes for the scope.
class NoteCapture {
 public:
  NoteCapture() {
    captured().clear();
    kelvo::signin::set_log_sink([](std::string_view note) { captured().emplace_back(note); });
  }
  NoteCapture(const NoteCapture&) = delete;
  NoteCapture& operator=(const NoteCapture&) = delete;
  ~NoteCapture() { kelvo::signin::set_log_sink(nullptr); }
  const std::vector<std::string>& lines() const { return captured(); }

 private:
  static std::vector<std::string>& captured() {
    static std::vector<std::string> notes;
    return notes;
  }
};

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(LockStaleRule, StrictlyOlderThanTwentySeconds) {
  struct Case {
    std::chrono::nanoseconds age;
    bool stale;
  };
  const Case cases[] = {
      {0ns, false},
      {19s, false},
      {20s, false},
      {20s + 1ns, true},
      {21s, true},
      {-1ns, false},
      {-3600s, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_lock_age_stale(c.age), c.stale) << c.age.count();
}

TEST(DeviceLockFile, TakeCreatesTheDirectoryAndThePidLine) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "a" / "b";
  auto lock = acquire_device_lock(dir, 3s);
  ASSERT_TRUE(lock) << lock.error().message;
  EXPECT_TRUE(lock->held());
  EXPECT_EQ(lock->path(), dir / "device.lock");
  EXPECT_EQ(signin_test::read_file(dir / "device.lock"), std::to_string(::getpid()) + "\n");
  EXPECT_EQ(mode_of(dir), 0700u);
  release_device_lock(*lock);
  EXPECT_FALSE(lock->held());
  EXPECT_FALSE(fs::exists(dir / "device.lock"));

  // A second release does nothing: above all, it does not remove the lock
  // file of the next holder.
  auto next = acquire_device_lock(dir, 0s);
  ASSERT_TRUE(next);
  release_device_lock(*lock);
  EXPECT_FALSE(lock->held());
  EXPECT_TRUE(fs::exists(dir / "device.lock"));
  EXPECT_TRUE(next->held());
}

TEST(DeviceLockFile, ExistingDirectoryIsForcedToOwnerOnly) {
  // Open to all, or closed even to its owner's writes: the owner's alone after.
  for (const fs::perms mode : {fs::perms::all, fs::perms::owner_read | fs::perms::owner_exec}) {
    TempDir tmp;
    fs::permissions(tmp.path(), mode);
    EXPECT_TRUE(acquire_device_lock(tmp.path(), 0s)) << static_cast<unsigned>(mode);
    EXPECT_EQ(mode_of(tmp.path()), 0700u) << static_cast<unsigned>(mode);
  }
}

TEST(DeviceLockFile, ReleasedOnEveryPathOutOfTheScope) {
  TempDir tmp;
  const auto lock_file = tmp.path() / "device.lock";
  {
    auto lock = acquire_device_lock(tmp.path(), 0s);
    ASSERT_TRUE(lock);
    EXPECT_TRUE(fs::exists(lock_file));
  }
  EXPECT_FALSE(fs::exists(lock_file)) << "scope end";

  try {
    auto lock = acquire_device_lock(tmp.path(), 0s);
    ASSERT_TRUE(lock);
    throw std::runtime_error("failure while holding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(fs::exists(lock_file)) << "exception";

  const auto early_return = [&]() -> bool {
    auto lock = acquire_device_lock(tmp.path(), 0s);
    if (lock) return true;
    return false;
  };
  EXPECT_TRUE(early_return());
  EXPECT_FALSE(fs::exists(lock_file)) << "early return";
}

TEST(DeviceLockFile, MovedLockStaysHeldOnce) {
  TempDir tmp;
  auto taken = acquire_device_lock(tmp.path(), 0s);
  ASSERT_TRUE(taken);
  DeviceLock moved = std::move(*taken);
  EXPECT_TRUE(moved.held());
  EXPECT_FALSE(taken->held());
  taken = std::unexpected(LockError{LockError::Busy, {}});  // destroying the moved-from value releases nothing
  EXPECT_TRUE(fs::exists(tmp.path() / "device.lock"));
  release_device_lock(moved);
  EXPECT_FALSE(fs::exists(tmp.path() / "device.lock"));
}

TEST(DeviceLockFile, SecondTakerInOneProcessIsBusy) {
  TempDir tmp;
  auto first = acquire_device_lock(tmp.path(), 0s);
  ASSERT_TRUE(first);
  expect_busy_after_wait(tmp.path(), 200ms);
  expect_busy_after_wait(tmp.path(), 0ms);
}

TEST(DeviceLockFile, StaleFileIsRemovedAndTakenAtOnce) {
  TempDir tmp;
  signin_test::write_file(tmp.path() / "device.lock", "999999\n");
  set_mtime_offset(tmp.path() / "device.lock", -20'500'000'000LL);
  auto lock = acquire_device_lock(tmp.path(), 0s);
  ASSERT_TRUE(lock) << "a wait of zero still removes a stale file first";
  EXPECT_EQ(signin_test::read_file(tmp.path() / "device.lock"), std::to_string(::getpid()) + "\n");
}

TEST(DeviceLockFile, YoungOrFutureFileIsNotStale) {
  TempDir tmp;
  for (const long long offset : {-19'500'000'000LL, 3'600'000'000'000LL}) {
    signin_test::write_file(tmp.path() / "device.lock", "1\n");
    set_mtime_offset(tmp.path() / "device.lock", offset);
    expect_busy_after_wait(tmp.path(), 100ms);
    EXPECT_TRUE(fs::exists(tmp.path() / "device.lock"));
  }
}

// Another taker examining a stale file holds the directory's advisory lock
// for a moment; a process stopped at that point keeps it. Neither may stretch
// the wait.
TEST(DeviceLockFile, HeldAdvisoryLockOnTheDirectoryDoesNotStretchTheWait) {
  TempDir tmp;
  for (const long long offset : {-1'000'000'000LL, -60'000'000'000LL}) {  // a young and a stale lock file
    signin_test::write_file(tmp.path() / "device.lock", "1\n");
    set_mtime_offset(tmp.path() / "device.lock", offset);
    const int guard = ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(guard, 0);
    ASSERT_EQ(::flock(guard, LOCK_EX), 0);
    std::thread holder([guard] {
      std::this_thread::sleep_for(2500ms);
      ::close(guard);  // gives the advisory lock back
    });
    expect_busy_after_wait(tmp.path(), 1000ms);
    holder.join();
    EXPECT_TRUE(fs::exists(tmp.path() / "device.lock")) << "the file is not removed while the guard is held";
  }
  // Once the guard is free, the stale file goes and the lock is taken.
  ASSERT_TRUE(acquire_device_lock(tmp.path(), 0s));
}

TEST(DeviceLockFile, StaleThingThatCannotBeRemovedEndsBusyAfterTheWait) {
  TempDir tmp;
  fs::create_directory(tmp.path() / "device.lock");
  set_mtime_offset(tmp.path() / "device.lock", -60'000'000'000LL);
  expect_busy_after_wait(tmp.path(), 300ms);
}

TEST(DeviceLockFile, LockFileLinkIsNotFollowed) {
  TempDir tmp;
  signin_test::write_file(tmp.path() / "target", "keep");
  fs::create_symlink(tmp.path() / "target", tmp.path() / "device.lock");
  auto lock = acquire_device_lock(tmp.path(), 0s);
  EXPECT_FALSE(lock) << "a fresh link counts as a held lock";
  EXPECT_EQ(signin_test::read_file(tmp.path() / "target"), "keep");
}

// A link in a directory that others can write (the shared temporary
// directory of the fallback) may have been planted there: it is refused, also
// when it is named with a trailing slash, and the refusal is noted once.
TEST(DeviceLockDirectory, LinkInASharedDirectoryIsNotUsed) {
  TempDir tmp;
  TempDir real;
  fs::permissions(tmp.path(), fs::perms::all | fs::perms::sticky_bit);
  fs::permissions(real.path(), fs::perms::all);
  fs::create_directory_symlink(real.path(), tmp.path() / "link");
  for (const std::string name : {"link", "link/", "link//"}) {
    NoteCapture notes;
    ::testing::internal::CaptureStderr();
    auto lock = acquire_device_lock(tmp.path() / name, 0s);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "the library writes to no stream";
    ASSERT_FALSE(lock) << name;
    EXPECT_EQ(lock.error().kind, LockError::Io);
    EXPECT_FALSE(lock.error().message.empty());
    ASSERT_EQ(notes.lines().size(), 1u) << name;
    EXPECT_NE(notes.lines()[0].find("refused: it is a symbolic link in a directory that others can write"),
              std::string::npos)
        << notes.lines()[0];
  }
  EXPECT_FALSE(fs::exists(real.path() / "device.lock"));
  EXPECT_EQ(mode_of(real.path()), 0777u) << "the link's target is not touched";
}

// The user's own link (here a KELVO_SIGNIN_DIR pointing at a directory of
// theirs) is resolved once and its target is used.
TEST(DeviceLockDirectory, OwnLinkIsResolvedAndItsTargetUsed) {
  TempDir tmp;
  TempDir real;
  fs::create_directory_symlink(real.path(), tmp.path() / "link");
  for (const std::string name : {"link", "link/"}) {
    NoteCapture notes;
    auto lock = acquire_device_lock(tmp.path() / name, 0s);
    ASSERT_TRUE(lock) << name << ": " << lock.error().message;
    EXPECT_TRUE(fs::exists(real.path() / "device.lock"));
    EXPECT_TRUE(notes.lines().empty());
  }
  EXPECT_EQ(mode_of(real.path()), 0700u);
}

// A directory the group or others can write, even the user's own, is not
// read from: someone else could have written the stamp in it.
TEST(DeviceLockDirectory, StampOfASharedDirectoryReadsZero) {
  TempDir tmp;
  signin_test::write_file(tmp.path() / "signed-out-at", "1700000000000\n");
  EXPECT_EQ(kelvo::signin::read_signed_out_at(tmp.path()), 1700000000000);
  fs::permissions(tmp.path(), fs::perms::group_write, fs::perm_options::add);
  EXPECT_EQ(kelvo::signin::read_signed_out_at(tmp.path()), 0);
  ASSERT_TRUE(acquire_device_lock(tmp.path(), 0s)) << "taking the lock makes it the owner's alone";
  EXPECT_EQ(kelvo::signin::read_signed_out_at(tmp.path()), 1700000000000);
}

// The lock's directory step on its own, for a reader that comes before the
// lock: afterwards the stamp reads as it will under the lock.
TEST(DeviceLockDirectory, PreparingMakesItTheOwnersAloneWithoutTakingTheLock) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "made" / "here";
  kelvo::signin::prepare_signin_dir(dir);
  EXPECT_EQ(mode_of(dir), 0700u);
  signin_test::write_file(dir / "signed-out-at", "1700000000000\n");
  fs::permissions(dir, fs::perms::group_write | fs::perms::others_write, fs::perm_options::add);
  kelvo::signin::prepare_signin_dir(dir);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(kelvo::signin::read_signed_out_at(dir), 1700000000000);
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
}

TEST(DeviceLockDirectory, ForeignDirectoryIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a directory to another user";
  TempDir tmp;
  const auto dir = tmp.path() / "kelvo-signin-00000000";
  fs::create_directory(dir);
  fs::permissions(dir, fs::perms::all);
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  NoteCapture notes;
  auto lock = acquire_device_lock(dir, 0s);
  ASSERT_FALSE(lock);
  ASSERT_EQ(notes.lines().size(), 1u);
  EXPECT_NE(notes.lines()[0].find("refused: it belongs to another user"), std::string::npos) << notes.lines()[0];
  EXPECT_EQ(lock.error().kind, LockError::Io);
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
  EXPECT_EQ(mode_of(dir), 0777u);
}

TEST(DeviceLockDirectory, UncreatableDirectoryIsIo) {
  TempDir tmp;
  signin_test::write_file(tmp.path() / "file", "x");
  auto lock = acquire_device_lock(tmp.path() / "file" / "dir", 3s);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, LockError::Io);
  EXPECT_FALSE(lock.error().message.empty());
}

// A lock file that cannot be made for a reason other than its existence is
// Io at once, without the wait. A read-only file system would show it, but no
// ordinary user can arrange one, nor a folder of their own they may not write
// (taking the lock sets it to 0700 first, above); a descriptor table with
// room for the directory but not for the file can be arranged by anyone.
TEST(DeviceLockDirectory, LockFileThatCannotBeMadeIsIoAtOnce) {
  TempDir tmp;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> filler;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
  const int full = errno;
  if (!filler.empty()) {
    ::close(filler.back());  // one left: the directory's
    filler.pop_back();
  }
  const auto start = std::chrono::steady_clock::now();
  auto lock = acquire_device_lock(tmp.path(), 3s);
  const auto took = std::chrono::steady_clock::now() - start;
  for (int fd : filler) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);

  ASSERT_EQ(full, EMFILE);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, LockError::Io);
  EXPECT_EQ(lock.error().message, "Too many open files");
  EXPECT_LT(took, 1s);
  EXPECT_FALSE(fs::exists(tmp.path() / "device.lock"));
}

}  // namespace
