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

// Opens the sign-in directory for use: the last component must be a real
// directory (not a symbolic link) owned by this process's user. The error is
// a short text naming the reason.
std::expected<UniqueFd, std::string> open_own_dir(const std::filesystem::path& dir);

// Reads everything from `fd`; the error is the system's text.
std::expected<std::string, std::string> read_all(int fd);

// Writes all of `bytes` to `fd`, retrying short and interrupted writes.
bool write_all(int fd, std::string_view bytes);

}  // namespace kelvo::signin::detail
