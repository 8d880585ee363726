#include "signin/fs.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kelvo::signin::detail {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() noexcept {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

std::string errno_text(int error) { return std::system_category().message(error); }

namespace {

std::unexpected<DirError> refused(std::string text) { return std::unexpected(DirError{true, std::move(text)}); }
std::unexpected<DirError> failed(int error) { return std::unexpected(DirError{false, errno_text(error)}); }

constexpr mode_t SHARED_WRITE = S_IWGRP | S_IWOTH;

// The path without trailing slashes: "dir/" would make the kernel follow a
// link named "dir" even with O_NOFOLLOW.
std::string without_trailing_slashes(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::expected<UniqueFd, DirError> open_own_dir(const std::filesystem::path& dir) {
  std::string path = without_trailing_slashes(dir.string());
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return failed(errno);
  if (S_ISLNK(st.st_mode)) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (parent.empty()) parent = ".";
    struct stat pst {};
    if (::stat(parent.c_str(), &pst) != 0) return failed(errno);
    if ((pst.st_mode & SHARED_WRITE) != 0 || (pst.st_uid != ::geteuid() && pst.st_uid != 0)) {
      return refused("it is a symbolic link in a directory that others can write");
    }
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return failed(errno);
    path = real;
    std::free(real);
  }
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    const int error = errno;
    if (error == ELOOP) return refused("it is a symbolic link");
    return failed(error);
  }
  if (::fstat(fd.get(), &st) != 0) return failed(errno);
  if (st.st_uid != ::geteuid()) return refused("it belongs to another user");
  return fd;
}

std::expected<void, DirError> check_not_shared(int dirfd) {
  struct stat st {};
  if (::fstat(dirfd, &st) != 0) return failed(errno);
  if ((st.st_mode & SHARED_WRITE) != 0) return refused("others can write to it");
  return {};
}

std::expected<std::string, std::string> read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return out;
    } else if (errno != EINTR) {
      return std::unexpected(errno_text(errno));
    }
  }
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace kelvo::signin::detail
