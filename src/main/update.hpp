// The self-update: the page hands the new installer of the shell over in
// base64 chunks (staged in "kelvo-update" under the temporary directory),
// every chunk is reported to every listening page as "kelvo://update-progress",
// and install checks the staged file, starts its installer and ends the shell
// 0.9 s later with status 0. All three commands run on the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "download_slot.hpp"
#include "runtime/app.hpp"

namespace kelvo {

inline constexpr std::string_view UPDATE_FOLDER = "kelvo-update";
inline constexpr std::string_view UPDATE_PROGRESS_EVENT = "kelvo://update-progress";

struct UpdateProgress {
  std::uint64_t received = 0;
  std::uint64_t total = 0;   // 0 when the page declared no size
  std::int32_t percent = 0;  // 0 to 100; -1 when total is 0
};

// received / total in whole percent (halves away from zero), at most 100;
// -1 when total is 0.
std::int32_t update_percent(std::uint64_t received, std::uint64_t total);
UpdateProgress update_progress(std::uint64_t received, std::uint64_t total);

// The event payload: {"received":..,"total":..,"percent":..} in that order.
nlohmann::ordered_json progress_payload(const UpdateProgress& progress);

enum class InstallerKind {
  Windows,   // .exe / .msi: the file itself with "/S" "/UPDATE" "/R"
  AppImage,  // made 0755 and started without arguments
  Opener,    // anything else: handed to xdg-open
};

// Decided on the ASCII-lower-cased last component of the staged path.
InstallerKind choose_installer_kind(const std::filesystem::path& staged);

// The program and its arguments that start the staged file of that kind.
std::vector<std::string> installer_command(InstallerKind kind, const std::filesystem::path& staged);

// The install steps up to a started installer: the staged download is
// checked ("state poisoned", "no download in progress", "incomplete
// download", "size mismatch"), an AppImage is made 0755, and the installer is
// started with its output sent to the null device ("Failed to start
// installer: " and the system's error text). The slot is never changed. A
// download another page began is not this page's: "no download in progress".
// Answers the staged path as text.
rt::Result<std::string> start_update_installer(DownloadSlot& slot, const DownloadOwner& owner);

// Sleeps 0.9 s, then asks the running application to end with status 0; when
// the event loop is already gone, flushes the standard streams and ends the
// process with status 0 at once.
void exit_after_installer_start();

rt::Result<rt::Json> kelvo_update_begin(rt::Invoke& call);    // {filename, total?} -> staged path
rt::Result<rt::Json> kelvo_update_chunk(rt::Invoke& call);    // {data} -> received, and the progress event
rt::Result<rt::Json> kelvo_update_install(rt::Invoke& call);  // -> staged path, then the delayed exit

}  // namespace kelvo
