// Installing a finished catalogue download, listing the installed programs
// and launching one of them: the steps behind the catalogue commands, with
// their inputs (the home directory, the staged file) passed in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "download_slot.hpp"
#include "downloads.hpp"
#include "runtime/app.hpp"

namespace kelvo {

// The staged file is still the regular file begin created, not empty, as long
// as what was received, and as long as the declared total when there was one.
// Otherwise it is removed and this answers "incomplete download".
rt::Status check_complete(const StagedDownload& staged);

// An AppImage install copies into a hidden temporary file first:
// "." + the staged name + "." + six ASCII letters or digits. True for exactly
// that naming (the middle part a name a download can be staged under).
bool is_temporary_copy_name(std::string_view file);

// Removes from `apps` the temporary copies that an install ended before its
// rename (a crash, a kill) left behind: regular files of this user with that
// naming which no install in progress holds locked. Nothing else is touched.
void remove_leftover_copies(const std::filesystem::path& apps);

// HOME when set, valid UTF-8 and not empty.
std::optional<std::filesystem::path> home_directory();

// Installs a complete staged download: an AppImage (by its ending, or when
// `kind` is "appimage" in any case) is copied into <home>/Applications under
// its own name with mode 0755 and answers {exit: 0, path}; a Debian package is
// handed to `pkexec apt-get install -y <path>` and answers {exit} (-1 when the
// tool did not end normally). Other files: "unknown package kind".
rt::Result<rt::Json> install_catalogue_download(const StagedDownload& staged, std::string_view kind,
                                                const std::optional<std::filesystem::path>& home);

// The AppImages of <home>/Applications in listing order, as
// [{key, location, name, version}]; the empty array when there is none.
rt::Json scan_installed_programs(const std::optional<std::filesystem::path>& home);

// The listed name: `file` without every trailing ".AppImage" (exact case).
std::string installed_name(std::string_view file);
// The first run of digits and dots that begins with a digit and holds a dot,
// without dots at its ends; "" when there is none.
std::string installed_version(std::string_view file);

// `path` made absolute (against the working directory) with its "." and ".."
// segments and repeated slashes resolved as text, links not followed; the
// empty text stays empty.
std::string runnable_path(std::string_view path);

// The program a launch asks for: runnable_path of `path` without '"' at its
// ends, refused with "not a Kelvo program" unless its lower-cased text names
// the product. That path, and no other, is what launch_program starts.
rt::Result<std::string> launch_target(std::string_view path);

// Starts the program at `path` (after launch_target), not waited for:
// "not installed" when it does not exist, else the start's error text.
rt::Status launch_program(std::string_view path);

}  // namespace kelvo
