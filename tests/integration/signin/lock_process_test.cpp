// The device lock between real processes. These need no harness: only a
// directory and the helper program.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>

#include "signin/lock.hpp"
#include "support.hpp"
#include "test_support.hpp"

namespace {

using namespace std::chrono_literals;
using kelvo::signin::acquire_device_lock;
using kelvo::signin::DEVICE_LOCK_REFRESH;
using kelvo::signin::DEVICE_LOCK_STALE_AFTER;
using kelvo::signin::LockError;
using signin_it::Child;
using signin_it::helper_path;
using signin_test::set_mtime_offset;
using signin_test::TempDir;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr long long kSecond = 1'000'000'000LL;

long long monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Starts a holder process and waits until it holds the lock.
std::unique_ptr<Child> start_holder(const fs::path& dir, long hold_ms) {
  auto holder = std::make_unique<Child>(std::vector<std::string>{helper_path(), "hold", dir.string(),
                                                                 std::to_string(hold_ms)});
  const auto line = holder->read_line(10s);
  EXPECT_EQ(line, "held");
  return holder;
}

double age_seconds(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec - st.st_mtim.tv_sec) +
         static_cast<double>(now.tv_nsec - st.st_mtim.tv_nsec) / 1e9;
}

TEST(LockProcesses, WaiterGetsTheLockWithinOnePollOfTheRelease) {
  TempDir tmp;
  auto holder = start_holder(tmp.path(), 1000);
  auto lock = acquire_device_lock(tmp.path(), 3s);
  const long long taken = monotonic_ns();
  ASSERT_TRUE(lock) << lock.error().message;
  const auto released = holder->read_line(5s);
  ASSERT_TRUE(released && released->starts_with("released "));
  const long long released_at = std::stoll(released->substr(9));
  EXPECT_GE(taken, released_at) << "taken before the holder let go";
  // One poll interval (40 ms), plus room for the scheduler.
  EXPECT_LE(taken - released_at, 40'000'000LL + 50'000'000LL);
  EXPECT_EQ(holder->wait().status, 0);
}

TEST(LockProcesses, BusyAfterTheWholeWait) {
  TempDir tmp;
  auto holder = start_holder(tmp.path(), 5000);
  signin_test::expect_busy_after_wait(tmp.path(), 1s);
  EXPECT_TRUE(fs::exists(tmp.path() / "device.lock")) << "a live lock is never removed";
}

// A holder that dies leaves its file; its age decides.
fs::path dead_holders_lock(const TempDir& tmp) {
  Child holder({helper_path(), "hold", tmp.path().string(), "600000"});
  EXPECT_EQ(holder.read_line(10s), "held");
  holder.kill_now();
  holder.wait();
  const auto file = tmp.path() / "device.lock";
  EXPECT_TRUE(fs::exists(file));
  return file;
}

TEST(LockProcesses, DeadHoldersLockTurnsStaleJustAfterTwentySeconds) {
  {
    TempDir tmp;
    const auto file = dead_holders_lock(tmp);
    set_mtime_offset(file, -(20 * kSecond + 300'000'000LL));
    // A wait of zero is one attempt: success means it was taken at once.
    auto lock = acquire_device_lock(tmp.path(), 0s);
    ASSERT_TRUE(lock) << "just over 20 s old: removed and taken at once";
  }
  {
    // 19.7 s old: not stale at first; the taker waits and takes it as soon as
    // it is more than 20 s old, one poll later at most.
    TempDir tmp;
    const auto file = dead_holders_lock(tmp);
    set_mtime_offset(file, -(20 * kSecond - 300'000'000LL));
    const auto start = Clock::now();
    auto lock = acquire_device_lock(tmp.path(), 2s);
    const double waited = signin_it::seconds_since(start);
    ASSERT_TRUE(lock);
    EXPECT_GE(waited, 0.29);
    EXPECT_LT(waited, 0.3 + 0.04 + 0.1);
  }
}

TEST(LockProcesses, FileFromTheFutureIsNeverStale) {
  TempDir tmp;
  const auto file = dead_holders_lock(tmp);
  set_mtime_offset(file, 3600 * kSecond);
  signin_test::expect_busy_after_wait(tmp.path(), 500ms);
  EXPECT_TRUE(fs::exists(file));
}

TEST(LockProcesses, SixteenProcessesNeverOverlap) {
  TempDir tmp;
  const auto mark = tmp.path() / "holder.mark";
  std::vector<std::unique_ptr<Child>> children;
  for (int i = 0; i < 16; ++i) {
    children.push_back(std::make_unique<Child>(
        std::vector<std::string>{helper_path(), "hammer", (tmp.path() / "dir").string(), "25", mark.string()}));
  }
  for (auto& child : children) {
    const auto result = child->wait();
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "done\n");
  }
  EXPECT_FALSE(fs::exists(mark));
  EXPECT_FALSE(fs::exists(tmp.path() / "dir" / "device.lock"));
}

TEST(LockProcesses, OneWinnerWhenManyFindTheSameStaleLock) {
  TempDir tmp;
  const auto file = dead_holders_lock(tmp);
  set_mtime_offset(file, -60 * kSecond);
  const auto go = tmp.path() / "go";
  const auto mark = tmp.path() / "holder.mark";
  std::vector<std::unique_ptr<Child>> racers;
  for (int i = 0; i < 8; ++i) {
    racers.push_back(std::make_unique<Child>(
        std::vector<std::string>{helper_path(), "race", tmp.path().string(), mark.string(), go.string()}));
  }
  std::this_thread::sleep_for(200ms);
  signin_test::write_file(go, "");
  int winners = 0;
  for (auto& racer : racers) {
    const auto result = racer->wait();
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    if (result.out == "taken\n") ++winners;
  }
  EXPECT_EQ(winners, 1);
}

// A live holder renews its file: even held longer than the stale limit, the
// lock never looks stale to other takers.
TEST(LockProcesses, LiveHolderKeepsItsLockFresh) {
  TempDir tmp;
  const auto hold = DEVICE_LOCK_REFRESH + 3s;
  auto holder = start_holder(tmp.path(), std::chrono::duration_cast<std::chrono::milliseconds>(hold).count());
  // Make the file look as if the lock had been held for a long time already:
  // without renewal it would turn stale after one refresh interval and a bit.
  const auto file = tmp.path() / "device.lock";
  const auto pretend_age = DEVICE_LOCK_STALE_AFTER - DEVICE_LOCK_REFRESH - 1s;
  set_mtime_offset(file, -std::chrono::duration_cast<std::chrono::nanoseconds>(pretend_age).count());
  const std::string holder_content = signin_test::read_file(file);

  auto lock = acquire_device_lock(tmp.path(), DEVICE_LOCK_REFRESH + 2s);
  ASSERT_FALSE(lock) << "the live holder's lock was taken as stale";
  EXPECT_EQ(lock.error().kind, LockError::Busy);
  EXPECT_LT(age_seconds(file), 3.0) << "the holder renewed the modification time";
  EXPECT_EQ(signin_test::read_file(file), holder_content) << "name and content stay";
  const auto released = holder->read_line(5s);
  ASSERT_TRUE(released && released->starts_with("released"));
  EXPECT_FALSE(fs::exists(file));
}

TEST(LockProcesses, ReleaseLeavesALockThatIsNoLongerItsOwn) {
  TempDir tmp;
  auto lock = acquire_device_lock(tmp.path(), 0s);
  ASSERT_TRUE(lock);
  // Someone removed this holder's file and another taker made its own.
  fs::remove(tmp.path() / "device.lock");
  auto other = acquire_device_lock(tmp.path(), 0s);
  ASSERT_TRUE(other);
  kelvo::signin::release_device_lock(*lock);
  EXPECT_TRUE(fs::exists(tmp.path() / "device.lock")) << "the other taker's lock stays";
  kelvo::signin::release_device_lock(*other);
  EXPECT_FALSE(fs::exists(tmp.path() / "device.lock"));
}

TEST(LockProcesses, ReadOnlyDirectoryFailsAtOnce) {
  REQUIRE_HARNESS();  // mounts a read-only file system inside the harness's namespace
  TempDir tmp;
  const auto dir = tmp.path() / "ro";
  fs::create_directory(dir);
  ASSERT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", MS_RDONLY, "mode=0700"), 0) << std::strerror(errno);
  const auto start = Clock::now();
  auto lock = acquire_device_lock(dir, 3s);
  const double waited = signin_it::seconds_since(start);
  ::umount2(dir.c_str(), MNT_DETACH);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, LockError::Io);
  EXPECT_FALSE(lock.error().message.empty());
  EXPECT_LT(waited, 0.5);
}

}  // namespace
