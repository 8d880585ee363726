// File-system helpers of the sign-in directory. Internal to the library.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelvo::signin::detail {

// An owned file descriptor, closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  int release() noexcept;

 private:
  int fd_ = -1;
};

// The system's description of an error number.
std::string errno_text(int error);

// Why the sign-in directory cannot be used: `refused` when it exists but is
// not safe to use (a link in a directory others can write, another user's,
// writable by others), else a plain failure such as a missing directory.
struct DirError {
  bool refused = false;
  std::string text;
};

// Opens the sign-in directory that is really used: trailing slashes are
// dropped, then a symbolic link is resolved once, unless it lies in a
// directory that others can write (such as the shared temporary directory,
// where anyone could have planted it): that is refused. What is opened must
// be a directory owned by this process's user.
std::expected<UniqueFd, DirError> open_own_dir(const std::filesystem::path& dir);

// Refuses a directory that the group or others can write.
std::expected<void, DirError> check_not_shared(int dirfd);

// Reads everything from `fd`; the error is the system's text.
std::expected<std::string, std::string> read_all(int fd);

// Writes all of `bytes` to `fd`, retrying short and interrupted writes.
bool write_all(int fd, std::string_view bytes);

}  // namespace kelvo::signin::detail
