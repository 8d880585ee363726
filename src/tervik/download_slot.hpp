// A staged installer download: where it is, what size the page declared and
// how much has arrived. One lock per slot guards every field.
//
// Taking the lock:
//
//   auto held = slot.lock();                 // rt::Result<DownloadSlot::Guard>
//   if (!held) return rt::fail(held.error());  // "state poisoned"
//   held->path ... held->total ... held->received
//
// The fields are reached only through the guard while it lives. A holder that
// leaves its scope by an exception breaks the lock: from then on every lock()
// answers "state poisoned" and the fields stay as that holder left them.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "runtime/result.hpp"

namespace kelvo {

class DownloadSlot;
// Defined in downloads.cpp; see downloads.hpp.
bool staged_file_intact(const DownloadSlot& slot);

// The device and inode a download's staged file had when begin created it.
struct StagedIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const StagedIdentity&) const = default;
};

// The page a download belongs to: the window that began it and the document
// then committed in its top frame (a serial unique in the process, new at
// every commit). Another window, or the next document in the same window,
// is someone else.
struct DownloadOwner {
  std::string window;
  std::uint64_t document = 0;
  bool operator==(const DownloadOwner&) const = default;
};

struct SlotFields {
  std::optional<std::filesystem::path> path;  // the staged file; none when nothing is staged
  std::uint64_t total = 0;                    // 0 when the page declared none
  std::uint64_t received = 0;                 // bytes appended since the last begin
  StagedIdentity staged;                      // valid while `path` is set
  DownloadOwner owner;                        // who began it; valid while `path` is set
};

class DownloadSlot {
 public:
  // The lock held, with access to the fields.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : slot_(std::exchange(other.slot_, nullptr)), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (slot_ != nullptr && std::uncaught_exceptions() > exceptions_) slot_->poisoned_ = true;
    }
    SlotFields* operator->() const { return &slot_->fields_; }
    SlotFields& operator*() const { return slot_->fields_; }

   private:
    friend class DownloadSlot;
    explicit Guard(DownloadSlot& slot)
        : slot_(&slot), lock_(slot.mutex_), exceptions_(std::uncaught_exceptions()) {}
    DownloadSlot* slot_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  DownloadSlot() = default;
  DownloadSlot(const DownloadSlot&) = delete;
  DownloadSlot& operator=(const DownloadSlot&) = delete;

  // Waits for the lock; "state poisoned" when an earlier holder broke it.
  rt::Result<Guard> lock() {
    Guard guard(*this);
    if (poisoned_) return rt::fail("state poisoned");
    return guard;
  }

  // Reads the fields while the caller holds the lock through a Guard.
  friend bool staged_file_intact(const DownloadSlot& slot);

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // written and read only with the mutex held
  SlotFields fields_;
};

// The self-update's slot and the catalogue installer's slot.
struct UpdateSlot : DownloadSlot {};
struct CatalogueSlot : DownloadSlot {};

}  // namespace kelvo
