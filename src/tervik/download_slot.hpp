// A staged installer download: where it is, what size the page declared and
// how much has arrived. One lock per slot guards all three.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

namespace kelvo {

struct DownloadSlot {
  std::mutex lock;
  std::optional<std::filesystem::path> path;
  std::uint64_t total = 0;     // 0 when the page declared none
  std::uint64_t received = 0;  // bytes appended since the last begin
};

// The self-update's slot and the catalogue installer's slot.
struct UpdateSlot : DownloadSlot {};
struct CatalogueSlot : DownloadSlot {};

}  // namespace kelvo
