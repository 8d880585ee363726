/*
 * Takes a finished staged download to an installed program, and lists and starts what is
 * installed. The ending or the given kind picks one of two routes: a copy into Applications that
 * is renamed into place, or a package handed to apt-get through pkexec. The copy route and the
 * clean-up of leftovers share a naming rule and a file lock, which is how the clean-up tells a
 * copy in progress from an abandoned one. For a launch, launch_target turns the typed text into a
 * path and judges its name, and launch_program then starts the path it is given.
 */
#include "install.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <cstdlib>
#include <expected>
#include <memory>
#include <utility>
#include <vector>

#include "downloads.hpp"
#include "os_text.hpp"
#include "process.hpp"
#include "unique_fd.hpp"

namespace kelvo {

namespace fs = std::filesystem;

namespace {

// The product name Kelvo in Persian script.
constexpr std::string_view PRODUCT_NAME_PERSIAN = "کلوو";
constexpr std::string_view APPIMAGE_SUFFIX = ".AppImage";

// Changes only the bytes A to Z, so multi-byte UTF-8 sequences pass through whole and the locale
// plays no part.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

rt::Result<rt::Json> fail_errno(int err) { return rt::fail(os_error_text(err)); }

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// Copies everything from `in` to `out`; the bytes copied, or the error number.
std::expected<std::uint64_t, int> copy_bytes(int in, int out) {
  std::uint64_t copied = 0;
  bool kernel_copy = true;
  std::vector<char> buffer;
  for (;;) {
    ssize_t n;
    if (kernel_copy) {
      // The null offsets make the call use and advance both descriptors' own positions, so each
      // round goes on where the last one ended, at most 1 GiB at a time.
      n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
      // These errors mean the kernel cannot copy between these two files. The switch to read and
      // write happens only before the first byte; the same error later on ends the copy as a
      // failure.
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) && copied == 0) {
        kernel_copy = false;
        buffer.resize(std::size_t{1} << 20);
        continue;
      }
    } else {
      n = ::read(in, buffer.data(), buffer.size());
      if (n > 0) {
        const char* p = buffer.data();
        std::size_t left = static_cast<std::size_t>(n);
        while (left > 0) {
          const ssize_t w = ::write(out, p, left);
          if (w < 0 && errno == EINTR) continue;
          // A write of 0 sets no errno, so it is reported as EIO instead of being tried again
          // without end.
          if (w <= 0) return std::unexpected(w < 0 ? errno : EIO);
          p += w;
          left -= static_cast<std::size_t>(w);
        }
      }
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) return copied;
    copied += static_cast<std::uint64_t>(n);
  }
}

constexpr std::string_view TEMP_SUFFIX = ".XXXXXX";

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Creates the hidden temporary copy "." + name + ".XXXXXX" beside the
// destination and holds an exclusive lock on it for as long as the install
// runs, so that another install's clean-up leaves it alone. A file removed by
// such a clean-up before the lock was taken is made anew.
std::expected<std::pair<UniqueFd, std::string>, int> create_temporary_copy(const fs::path& apps,
                                                                            const fs::path& name) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    // mkostemp writes the six characters it picks into this buffer, so afterwards `temp` holds the
    // real name.
    std::string temp = (apps / ("." + name.string() + std::string(TEMP_SUFFIX))).string();
    UniqueFd out(::mkostemp(temp.data(), O_CLOEXEC));
    if (!out) return std::unexpected(errno);
    int rc;
    do rc = ::flock(out.get(), LOCK_EX);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      const int err = errno;
      remove_quietly(temp);
      return std::unexpected(err);
    }
    struct stat opened {}, named {};
    // A clean-up can unlink the file between its creation and the lock. The descriptor then holds
    // a file without that name, lstat fails or finds another inode, and the next attempt starts
    // with a new name.
    if (::fstat(out.get(), &opened) == 0 && ::lstat(temp.c_str(), &named) == 0 && same_file(opened, named))
      return std::pair{std::move(out), std::move(temp)};
  }
  return std::unexpected(EEXIST);
}

}  // namespace

// Checks from the end inwards. For ".Kelvo.AppImage.a1B2c3" (22 characters) the last six are
// "a1B2c3", the character at index 15 is the dot, and the 14 characters from index 1,
// "Kelvo.AppImage", must come through sanitize_installer_name unchanged.
bool is_temporary_copy_name(std::string_view file) {
  if (file.size() < 1 + 1 + TEMP_SUFFIX.size() || file.front() != '.') return false;
  const std::string_view random = file.substr(file.size() - (TEMP_SUFFIX.size() - 1));
  for (const char c : random)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  if (file[file.size() - TEMP_SUFFIX.size()] != '.') return false;
  // Between the dots: a name a download can be staged under, exactly.
  const std::string_view name = file.substr(1, file.size() - 1 - TEMP_SUFFIX.size());
  auto clean = sanitize_installer_name(name);
  return clean && *clean == name;
}

void remove_leftover_copies(const fs::path& apps) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(apps.c_str()), ::closedir);
  if (!dir) return;
  // Opens and unlinks go through this descriptor, so they stay in the directory that was listed
  // even if its path changes meanwhile. It belongs to `dir` and must not be closed separately.
  const int at = ::dirfd(dir.get());
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(dir.get()))
    if (is_temporary_copy_name(entry->d_name)) candidates.emplace_back(entry->d_name);
  for (const std::string& file : candidates) {
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open of a FIFO from waiting for
    // a writer.
    UniqueFd copy(::openat(at, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!copy) continue;
    struct stat opened {}, named {};
    if (::fstat(copy.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) continue;
    // Locked: an install in progress, in this process or another.
    if (::flock(copy.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // The name is compared again under the lock, because it may have come to mean another file
    // since the open. Closing `copy` releases the lock.
    if (::fstatat(at, file.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(opened, named))
      (void)::unlinkat(at, file.c_str(), 0);
  }
}

namespace {

// Puts a copy of the staged file at <apps>/<name> in one step: the bytes go
// to a hidden temporary name beside it, get mode 0755 and are renamed over
// the destination. A cut copy never shows under the program's name, and a
// running copy of the program keeps its own file. Temporary copies that an
// install ended by a crash left behind are removed first.
rt::Result<rt::Json> install_appimage(const StagedDownload& staged, const fs::path& home) {
  const fs::path apps = home / "Applications";
  std::error_code ec;
  fs::create_directories(apps, ec);
  if (ec) return fail_errno(ec.value());
  const fs::path name = staged.path.filename();
  if (name.empty()) return rt::fail("bad name");
  const fs::path destination = apps / name;

  UniqueFd in(::open(staged.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) return fail_errno(errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return fail_errno(errno);
  const StagedIdentity opened{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  // The check is made on the open descriptor, which is also what the copy reads, so a later change
  // at the path does not alter the source. A mismatch removes whatever is staged there.
  if (!S_ISREG(st.st_mode) || opened != staged.identity) {
    remove_staged_file(staged.path);
    return rt::fail("incomplete download");
  }

  remove_leftover_copies(apps);
  auto created = create_temporary_copy(apps, name);
  if (!created) return fail_errno(created.error());
  UniqueFd out = std::move(created->first);
  const std::string temp = std::move(created->second);
  // Keeps the lock past the close below, until the copy has its own name.
  UniqueFd lock(::dup(out.get()));
  // A flock belongs to the open file description, which the duplicate shares, so closing `out`
  // alone does not release it.
  if (!lock) {
    const int err = errno;
    (void)out.close();
    remove_quietly(temp);
    return fail_errno(err);
  }
  // For system errors: the temporary copy goes but the staged file stays, unlike the length
  // mismatch below, which removes both. `err` is taken by value before the close can change errno.
  auto give_up = [&](int err) {
    (void)out.close();
    remove_quietly(temp);
    return fail_errno(err);
  };
  auto copied = copy_bytes(in.get(), out.get());
  if (!copied) return give_up(copied.error());
  if (*copied != staged.received) {
    (void)out.close();
    remove_quietly(temp);
    remove_staged_file(staged.path);
    return rt::fail("incomplete download");
  }
  // mkostemp creates the file with mode 0600. The mode is set before the rename so that the
  // program is executable from the moment its name appears.
  if (::fchmod(out.get(), 0755) != 0) return give_up(errno);
  // Flushed before the rename, or a power cut could leave the final name on a file whose data
  // never reached the disk.
  if (::fsync(out.get()) != 0) return give_up(errno);
  // Some file systems report a write error only at close. UniqueFd gives up its descriptor first,
  // so the second close in give_up does nothing.
  if (const int err = out.close(); err != 0) return give_up(err);
  if (::rename(temp.c_str(), destination.c_str()) != 0) return give_up(errno);

  remove_staged_file(staged.path);
  return rt::Json{{"exit", 0}, {"path", path_text(destination)}};
}

// Waits for the tool, since the staged file must exist while apt-get reads it, and removes the
// file whatever the exit code. A non-zero code is still a result, not a failure; only a failed
// start is one, and that leaves the file staged.
rt::Result<rt::Json> install_debian_package(const StagedDownload& staged) {
  auto pid = start_program({"pkexec", "apt-get", "install", "-y", staged.path.string()}, Output::Inherit);
  if (!pid) return fail_errno(pid.error());
  const int exit_code = wait_program(*pid).value_or(-1);
  remove_staged_file(staged.path);
  return rt::Json{{"exit", exit_code}};
}

}  // namespace

rt::Status check_complete(const StagedDownload& staged) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link fails the regular-file test. With 500 bytes
  // received and on disk but a declared total of 800, the last condition fails; a total of 0
  // stands for none declared.
  const bool complete = ::lstat(staged.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                        staged_file_intact(staged.path, staged.identity) && st.st_size != 0 &&
                        static_cast<std::uint64_t>(st.st_size) == staged.received &&
                        (staged.total == 0 || staged.total == staged.received);
  if (complete) return {};
  remove_staged_file(staged.path);
  return rt::fail("incomplete download");
}

std::optional<fs::path> home_directory() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0' || !g_utf8_validate(home, -1, nullptr)) return std::nullopt;
  return fs::path(home);
}

rt::Result<rt::Json> install_catalogue_download(const StagedDownload& staged, std::string_view kind,
                                                const std::optional<fs::path>& home) {
  const std::string lowered = ascii_lower(path_text(staged.path));
  // Tested before ".deb", so a kind of "appimage" wins even for a file ending in ".deb". Only this
  // route needs a home directory.
  if (ends_with(lowered, ".appimage") || ascii_lower(kind) == "appimage") {
    if (!home) return rt::fail("no home");
    return install_appimage(staged, *home);
  }
  if (ends_with(lowered, ".deb")) return install_debian_package(staged);
  return rt::fail("unknown package kind");
}

std::string installed_name(std::string_view file) {
  while (ends_with(file, APPIMAGE_SUFFIX)) file.remove_suffix(APPIMAGE_SUFFIX.size());
  return std::string(file);
}

// In "Kelvo-2_1.4.0.AppImage" the run "2" has no dot and is passed over; the next run is "1.4.0.",
// whose last dot is cut to give "1.4.0". A run that begins with a dot is skipped whole, so "v.1.2"
// gives "".
std::string installed_version(std::string_view file) {
  std::size_t i = 0;
  while (i <= file.size()) {
    std::size_t j = i;
    while (j < file.size() && ((file[j] >= '0' && file[j] <= '9') || file[j] == '.')) ++j;
    const std::string_view run = file.substr(i, j - i);
    if (!run.empty() && run.front() != '.' && run.find('.') != std::string_view::npos) {
      const std::size_t last = run.find_last_not_of('.');
      return std::string(run.substr(0, last + 1));
    }
    i = j + 1;
  }
  return {};
}

rt::Json scan_installed_programs(const std::optional<fs::path>& home) {
  rt::Json list = rt::Json::array();
  if (!home) return list;
  const fs::path apps = *home / "Applications";
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(apps.c_str()), ::closedir);
  if (!dir) return list;
  // An error while reading ends the listing like its end does.
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view raw = entry->d_name;
    if (raw == "." || raw == "..") continue;
    const std::string file = lossy_utf8(raw);
    if (!ends_with(ascii_lower(file), ".appimage")) continue;
    list.push_back(rt::Json{{"key", file},
                            {"name", installed_name(file)},
                            {"version", installed_version(file)},
                            {"location", path_text(apps / fs::path(std::string(raw)))}});
  }
  return list;
}

std::string runnable_path(std::string_view path) {
  // Joining an empty path to the working directory would name that directory itself, so empty text
  // returns early.
  if (path.empty()) return {};
  fs::path target{std::string(path)};
  if (target.is_relative()) {
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    if (!ec) target = here / target;
  }
  return target.lexically_normal().native();
}

// Typed as "/opt/kelvo/../tool", the path becomes "/opt/tool" and is refused, because the name is
// gone from what would run. Lower-casing serves the comparison only; the returned path keeps its
// own case and bytes.
rt::Result<std::string> launch_target(std::string_view path) {
  while (!path.empty() && path.front() == '"') path.remove_prefix(1);
  while (!path.empty() && path.back() == '"') path.remove_suffix(1);
  // The name is judged on the path that will run, not on the text as typed.
  const std::string target = runnable_path(path);
  const std::string valid = lossy_utf8(target);
  std::unique_ptr<char, void (*)(void*)> lowered(g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size())),
                                                 g_free);
  const std::string_view text = lowered ? std::string_view(lowered.get()) : std::string_view();
  if (text.find("kelvo") == std::string_view::npos && text.find(PRODUCT_NAME_PERSIAN) == std::string_view::npos)
    return rt::fail("not a Kelvo program");
  return target;
}

// Success says only that the program was started; how it ends later is not reported to the caller.
rt::Status launch_program(std::string_view path) {
  const std::string program(path);
  struct stat st {};
  // A NUL would cut the name the system sees short of the one that was checked.
  if (program.find('\0') != std::string::npos || ::stat(program.c_str(), &st) != 0) return rt::fail("not installed");
  auto pid = start_program({program}, Output::Inherit, Lookup::ExactPath);
  if (!pid) return rt::fail(os_error_text(pid.error()));
  reap_in_background(*pid);
  return {};
}

}  // namespace kelvo
