// Staging an installer that the page downloads itself and hands over in base64
// chunks: the name check, the decoder, begin and append on a download slot.
// Shared by the catalogue installer and the self-update.
//
// Download folders lie under the temporary directory (TMPDIR, else /tmp) and
// are used only when they are real directories (not links) owned by this user
// and writable by nobody else; a missing one is created 0700. Anything else
// answers "Permission denied (os error 13)". Staged files are opened relative
// to the checked folder and never through a symbolic link.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download_slot.hpp"
#include "runtime/app.hpp"
#include "runtime/result.hpp"

namespace kelvo {

// The last '/'- or '\'-separated part of `raw`, only A-Z a-z 0-9 '-' '.' '_'
// kept, dots trimmed at both ends. "bad installer name" when that is empty or
// longer than 128 bytes; "unsupported installer kind" unless it ends (ASCII
// case ignored) in .exe, .msi, .appimage or .deb.
rt::Result<std::string> sanitize_installer_name(std::string_view raw);

// Standard-alphabet base64; blanks (tab, LF, CR, space) are skipped, the first
// '=' ends the text, an incomplete tail is dropped. Any other byte before the
// first '=': "bad base64".
rt::Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// The calling page of a command: its window and committed document.
DownloadOwner owner_of(const rt::Invoke& call);

// With the slot's lock held: the staged download, when there is one and it
// belongs to `owner`; otherwise "no download in progress", to the owner of a
// download as to anyone else when there is none.
rt::Result<SlotFields*> owned_download(SlotFields& fields, const DownloadOwner& owner);

// A slot's staged download as an install reads it.
struct StagedDownload {
  std::filesystem::path path;
  std::uint64_t total = 0;
  std::uint64_t received = 0;
  StagedIdentity identity;
};

// The staged download of `owner`, read under the slot's lock: "state
// poisoned", "no download in progress" (also when `owner` did not begin it,
// and then the slot is left as it is). Taking it moves the path out of the
// slot (total and received stay); copying leaves the slot as it is.
rt::Result<StagedDownload> take_staged_download(DownloadSlot& slot, const DownloadOwner& owner);
rt::Result<StagedDownload> copy_staged_download(DownloadSlot& slot, const DownloadOwner& owner);

// The temporary directory: TMPDIR when set and not empty, else "/tmp".
std::filesystem::path temp_directory();

// Creates (truncating) the staged file <temp>/<folder_name>/<clean name> and
// puts it into the slot with `total` (0 when none), received 0 and `owner`,
// whoever held the slot before. Answers the staged path as text.
rt::Result<std::string> begin_download(DownloadSlot& slot, const DownloadOwner& owner, std::string_view folder_name,
                                       std::string_view raw_name, std::optional<std::uint64_t> total);

struct ChunkProgress {
  std::uint64_t received;
  std::uint64_t total;
};

// Decodes `base64` (before taking the lock) and appends it to the staged file.
// "no download in progress" when nothing is staged, or when `owner` did not
// begin what is.
rt::Result<ChunkProgress> append_download_chunk(DownloadSlot& slot, const DownloadOwner& owner,
                                                std::string_view base64);

// With the slot's lock held: true when the staged path still names the
// regular file that begin created (same device and inode, not a link).
bool staged_file_intact(const DownloadSlot& slot);
bool staged_file_intact(const std::filesystem::path& path, StagedIdentity identity);

// Removes a staged file, and only through a download folder that passes the
// checks above; a failure to remove is ignored.
void remove_staged_file(const std::filesystem::path& path);

// Takes the staged file out of the slot and removes it; zeroes the counters.
// A download another page began is left alone: "no download in progress".
rt::Status cancel_download(DownloadSlot& slot, const DownloadOwner& owner);

// A path as page text: ill-formed UTF-8 sequences become U+FFFD.
std::string path_text(const std::filesystem::path& path);
std::string lossy_utf8(std::string_view bytes);

}  // namespace kelvo
