// Shared pieces of the sign-in unit tests: environment overrides and
// throw-away directories.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace signin_test {

// Sets (or, with nothing, unsets) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A fresh directory under the temporary directory, removed with everything
// in it when the value goes.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The whole content of `file` ("" when it cannot be read).
std::string read_file(const std::filesystem::path& file);

// Writes `content` to `file`, replacing it.
void write_file(const std::filesystem::path& file, const std::string& content);

// Sets the file's modification time to the wall clock now plus `offset_ns`
// (negative: in the past), without following a symbolic link.
void set_mtime_offset(const std::filesystem::path& file, long long offset_ns);

// Takes the device lock of `dir` with `wait` and expects LockError::Busy
// after the whole wait (and not much later).
void expect_busy_after_wait(const std::filesystem::path& dir, std::chrono::milliseconds wait);

}  // namespace signin_test
