#include "signin/lock.hpp"

#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "signin/fs.hpp"
#include "signin/log.hpp"

namespace kelvo::signin {
namespace {

using std::chrono::nanoseconds;

std::unexpected<LockError> io_error(std::string message) {
  return std::unexpected(LockError{LockError::Io, std::move(message)});
}

// Wall clock now minus `then`; saturates far beyond the stale limit.
nanoseconds age_since(const timespec& then) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  constexpr std::int64_t kFar = 1'000'000'000;  // seconds; far beyond any limit
  const std::int64_t seconds = static_cast<std::int64_t>(now.tv_sec) - static_cast<std::int64_t>(then.tv_sec);
  if (seconds > kFar) return nanoseconds(kFar * 1'000'000'000);
  if (seconds < -kFar) return nanoseconds(-kFar * 1'000'000'000);
  return nanoseconds(seconds * 1'000'000'000 + (now.tv_nsec - then.tv_nsec));
}

// Removes the lock file when it is stale. True when a stale file was removed
// (the caller tries again at once); false when it is not stale, cannot be
// examined, or cannot be removed (the caller waits, so a stale file that
// cannot go never makes the taker spin).
bool remove_if_stale(int dirfd) {
  // Takers that find the same dead holder's file stale would otherwise race:
  // the later one could remove the lock the earlier one has just created.
  // An advisory lock on the directory makes "examine, then remove" one step
  // among the takers of this library. It is never waited for: while another
  // taker holds it (or a stopped process keeps it), the file counts as not
  // stale yet and the caller goes on polling within its own wait.
  int guard = -1;
  do guard = ::flock(dirfd, LOCK_EX | LOCK_NB);
  while (guard != 0 && errno == EINTR);
  if (guard != 0) return false;

  bool removed = false;
  struct stat st {};
  if (::fstatat(dirfd, DEVICE_LOCK_FILE, &st, 0) == 0 && is_lock_age_stale(age_since(st.st_mtim))) {
    removed = ::unlinkat(dirfd, DEVICE_LOCK_FILE, 0) == 0;
  }
  ::flock(dirfd, LOCK_UN);
  return removed;
}

// Creates the sign-in directory (and its parents) and restricts it to 0700;
// the opened directory, or why it cannot be used. A directory that stays
// writable by others after that is refused.
std::expected<detail::UniqueFd, detail::DirError> open_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(detail::DirError{false, ec.message()});
  auto dirfd = detail::open_own_dir(dir);
  if (!dirfd) return dirfd;
  ::fchmod(dirfd->get(), 0700);  // a failure here is not fatal, but a shared directory is refused below
  if (auto shared = detail::check_not_shared(dirfd->get()); !shared) return std::unexpected(shared.error());
  return dirfd;
}

}  // namespace

void prepare_signin_dir(const std::filesystem::path& dir) { (void)open_private_dir(dir); }

// What a held lock owns: the directory and the lock file it created, and the
// thread that keeps the file's modification time fresh.
struct DeviceLock::Holder {
  detail::UniqueFd dir;
  detail::UniqueFd file;
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::thread renewer;

  Holder(detail::UniqueFd d, detail::UniqueFd f) : dir(std::move(d)), file(std::move(f)) {}

  void start_renewing() {
    try {
      renewer = std::thread([this] {
        std::unique_lock lock(mutex);
        while (!wake.wait_for(lock, DEVICE_LOCK_REFRESH, [this] { return stopping; })) {
          ::futimens(file.get(), nullptr);
        }
      });
    } catch (const std::system_error&) {
      // No thread to spare: the lock is held all the same, only unrenewed.
    }
  }

  void stop_renewing() noexcept {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    if (renewer.joinable()) renewer.join();
  }

  // Removes the lock file if it is still the one this holder created.
  void remove_file() const noexcept {
    struct stat mine {};
    struct stat there {};
    if (::fstat(file.get(), &mine) != 0) return;
    if (::fstatat(dir.get(), DEVICE_LOCK_FILE, &there, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (mine.st_dev != there.st_dev || mine.st_ino != there.st_ino) return;
    ::unlinkat(dir.get(), DEVICE_LOCK_FILE, 0);
  }
};

DeviceLock::DeviceLock(std::filesystem::path path, std::unique_ptr<Holder> holder) noexcept
    : path_(std::move(path)), held_(true), holder_(std::move(holder)) {}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : path_(std::move(other.path_)), held_(other.held_), holder_(std::move(other.holder_)) {
  other.held_ = false;
}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release_device_lock(*this);
    path_ = std::move(other.path_);
    held_ = other.held_;
    holder_ = std::move(other.holder_);
    other.held_ = false;
  }
  return *this;
}

DeviceLock::~DeviceLock() { release_device_lock(*this); }

bool is_lock_age_stale(nanoseconds age) noexcept { return age > DEVICE_LOCK_STALE_AFTER; }

std::expected<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& dir, nanoseconds wait) {
  auto dirfd = open_private_dir(dir);
  if (!dirfd) {
    if (dirfd.error().refused) detail::log_note("sign-in directory " + dir.string() + " refused: " + dirfd.error().text);
    return io_error(dirfd.error().text);
  }

  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const int fd = ::openat(dirfd->get(), DEVICE_LOCK_FILE,
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      detail::UniqueFd file(fd);
      detail::write_all(file.get(), std::to_string(::getpid()) + "\n");  // informational only
      auto holder = std::make_unique<DeviceLock::Holder>(std::move(*dirfd), std::move(file));
      holder->start_renewing();
      return DeviceLock(dir / DEVICE_LOCK_FILE, std::move(holder));
    }
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EEXIST) return io_error(detail::errno_text(error));
    if (remove_if_stale(dirfd->get())) continue;
    if (std::chrono::steady_clock::now() - start >= wait) {
      return std::unexpected(LockError{LockError::Busy, {}});
    }
    std::this_thread::sleep_for(DEVICE_LOCK_POLL);
  }
}

void release_device_lock(DeviceLock& lock) noexcept {
  if (!lock.held_) return;
  lock.held_ = false;
  if (auto holder = std::move(lock.holder_)) {
    holder->stop_renewing();
    holder->remove_file();
  }
}

}  // namespace kelvo::signin
