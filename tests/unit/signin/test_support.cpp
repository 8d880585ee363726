/*
 * Implements the environment, directory, file and lock helpers of the sign-in tests. ScopedEnv and
 * TempDir undo their work in their destructors, so a test that leaves early through an ASSERT
 * still cleans up. Helpers that prepare state throw when they fail, while read_file returns
 * whatever it could read.
 */
#include "test_support.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "signin/lock.hpp"

namespace signin_test {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The old value is copied before the change, because setenv or unsetenv may invalidate the
  // pointer from getenv.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

// Two overrides of one variable in a scope unwind in reverse order, each restoring the value it
// found.
ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "signin-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable buffer that ends in NUL.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Removing entries needs write and search rights, which a test may have taken away. Errors go
  // into a code because a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& file) {
  std::string out;
  if (std::FILE* f = std::fopen(file.c_str(), "rb")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    std::fclose(f);
  }
  return out;
}

void write_file(const std::filesystem::path& file, const std::string& content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

void set_mtime_offset(const std::filesystem::path& file, long long offset_ns) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Adding in whole nanoseconds lets the offset carry across seconds: 10 s and 200,000,000 ns
  // minus 500,000,000 ns becomes 9 s and 700,000,000 ns.
  long long total = static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec + offset_ns;
  timespec times[2];
  times[0].tv_sec = static_cast<time_t>(total / 1'000'000'000LL);
  times[0].tv_nsec = static_cast<long>(total % 1'000'000'000LL);
  times[1] = times[0];
  if (::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("utimensat failed for " + file.string());
  }
}

void expect_busy_after_wait(const std::filesystem::path& dir, std::chrono::milliseconds wait) {
  const auto start = std::chrono::steady_clock::now();
  const auto lock = kelvo::signin::acquire_device_lock(dir, wait);
  const auto waited = std::chrono::steady_clock::now() - start;
  // ASSERT stops here when the lock was taken, since there is then no error to look at below.
  ASSERT_FALSE(lock) << "taken";
  EXPECT_EQ(lock.error().kind, kelvo::signin::LockError::Busy) << lock.error().message;
  EXPECT_GE(waited, wait);
  EXPECT_LT(waited, wait + std::chrono::milliseconds(500));
}

}  // namespace signin_test
