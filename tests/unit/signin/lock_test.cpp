#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <unistd.h>

#include "signin/lock.hpp"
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
  release_device_lock(*lock);  // a second release does nothing
}

TEST(DeviceLockFile, ExistingDirectoryIsForcedToOwnerOnly) {
  TempDir tmp;
  fs::permissions(tmp.path(), fs::perms::all);
  ASSERT_TRUE(acquire_device_lock(tmp.path(), 0s));
  EXPECT_EQ(mode_of(tmp.path()), 0700u);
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

TEST(DeviceLockDirectory, LinkedDirectoryIsNotUsed) {
  TempDir tmp;
  TempDir real;
  fs::permissions(real.path(), fs::perms::all);
  fs::create_directory_symlink(real.path(), tmp.path() / "link");
  auto lock = acquire_device_lock(tmp.path() / "link", 0s);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, LockError::Io);
  EXPECT_FALSE(lock.error().message.empty());
  EXPECT_FALSE(fs::exists(real.path() / "device.lock"));
  EXPECT_EQ(mode_of(real.path()), 0777u) << "the link's target is not touched";
}

TEST(DeviceLockDirectory, ForeignDirectoryIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a directory to another user";
  TempDir tmp;
  const auto dir = tmp.path() / "kelvo-signin-00000000";
  fs::create_directory(dir);
  fs::permissions(dir, fs::perms::all);
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  auto lock = acquire_device_lock(dir, 0s);
  ASSERT_FALSE(lock);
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

TEST(DeviceLockDirectory, UnwritableDirectoryIsIoAtOnce) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  TempDir tmp;
  fs::permissions(tmp.path(), fs::perms::owner_read | fs::perms::owner_exec);
  const auto start = std::chrono::steady_clock::now();
  auto lock = acquire_device_lock(tmp.path(), 3s);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, LockError::Io);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

}  // namespace
