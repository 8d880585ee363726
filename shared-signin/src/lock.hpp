// The device lock: "device.lock" in the sign-in directory serialises every
// change of the shared sign-in across the user's processes (and between
// threads of one process). Exclusive creation of the file is the atomic step;
// the file holds the holder's process id.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace kelvo::signin {

inline constexpr char DEVICE_LOCK_FILE[] = "device.lock";
// A lock file whose modification time is strictly older than this belongs to
// a holder that died: the next taker removes it.
inline constexpr std::chrono::seconds DEVICE_LOCK_STALE_AFTER{20};
// How often a waiting taker tries again.
inline constexpr std::chrono::milliseconds DEVICE_LOCK_POLL{40};
// How often a live holder renews the lock file's modification time, so that
// holding the lock across slow server calls never makes it look stale.
inline constexpr std::chrono::seconds DEVICE_LOCK_REFRESH{5};

// Why taking the lock failed. Callers treat both kinds alike, as busy.
struct LockError {
  enum Kind {
    Busy,  // the lock file stayed in place, and not stale, for the whole wait
    Io,    // the directory or the lock file could not be made or used
  };
  Kind kind;
  std::string message;  // the system's text for Io; empty for Busy
};

// Proof of holding the device lock. The lock is given back when the value
// goes (or by release_device_lock), on every path out of the holder's scope.
// While held, a background thread renews the lock file's modification time
// every DEVICE_LOCK_REFRESH.
class DeviceLock {
 public:
  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock();

  // The full path of the lock file.
  const std::filesystem::path& path() const noexcept { return path_; }
  // True from a successful take until release.
  bool held() const noexcept { return held_; }

 private:
  struct Holder;
  DeviceLock(std::filesystem::path path, std::unique_ptr<Holder> holder) noexcept;

  friend std::expected<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& dir,
                                                                  std::chrono::nanoseconds wait);
  friend void release_device_lock(DeviceLock& lock) noexcept;

  std::filesystem::path path_;
  bool held_ = false;
  std::unique_ptr<Holder> holder_;
};

// Takes the device lock of `dir`: creates the directory (and its parents),
// restricts it to 0700, then tries to create the lock file exclusively every
// DEVICE_LOCK_POLL until `wait` has passed on the monotonic clock, removing a
// stale lock file on the way. A wait of zero makes one attempt. A directory
// that is a symbolic link or belongs to another user is not used (Io).
std::expected<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& dir,
                                                         std::chrono::nanoseconds wait);

// The first step of acquire_device_lock on its own: creates `dir` (and its
// parents) and restricts it to 0700, ignoring every failure. Whoever reads the
// signed-out stamp before taking the lock does this first, so that it reads
// the stamp as every reader after the lock will (the stamp of a directory
// that others can write reads as 0).
void prepare_signin_dir(const std::filesystem::path& dir);

// Gives the lock back: when held, stops the renewal, removes the lock file
// (unless another taker has since replaced it), ignoring errors, and marks it
// not held. Does nothing otherwise.
void release_device_lock(DeviceLock& lock) noexcept;

// The stale rule: a lock file whose age (wall clock now minus its
// modification time) is strictly more than DEVICE_LOCK_STALE_AFTER. A
// negative age (a time in the future) is never stale.
bool is_lock_age_stale(std::chrono::nanoseconds age) noexcept;

}  // namespace kelvo::signin
