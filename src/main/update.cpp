#include "update.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "context.hpp"
#include "downloads.hpp"
#include "os_error.hpp"
#include "process.hpp"
#include "unique_fd.hpp"

namespace kelvo {

namespace fs = std::filesystem;

namespace {

constexpr auto EXIT_DELAY = std::chrono::milliseconds(900);

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

rt::Result<std::shared_ptr<UpdateSlot>> update_slot(rt::App* app) {
  if (app == nullptr) return rt::fail("the application is not running");
  return app->state().get<UpdateSlot>();
}

// The staged file must still be the regular file begin created, hold
// something, and hold exactly what arrived; a declared size must match too.
rt::Status check_staged(const StagedDownload& staged) {
  if (!staged_file_intact(staged.path, staged.identity)) return rt::fail("incomplete download");
  std::error_code ec;
  const std::uintmax_t length = fs::file_size(staged.path, ec);
  if (ec || length == 0 || length != staged.received) return rt::fail("incomplete download");
  if (staged.total != 0 && staged.total != staged.received) return rt::fail("size mismatch");
  return {};
}

// Sets the AppImage's permission bits to exactly 0755; a failure is left for
// the start to report.
void make_executable(const fs::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return;
  (void)::fchmod(file.get(), 0755);
}

}  // namespace

std::int32_t update_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return -1;
  const double percent = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
  return percent >= 100.0 ? 100 : static_cast<std::int32_t>(percent);
}

UpdateProgress update_progress(std::uint64_t received, std::uint64_t total) {
  return {received, total, update_percent(received, total)};
}

nlohmann::ordered_json progress_payload(const UpdateProgress& progress) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["received"] = progress.received;
  payload["total"] = progress.total;
  payload["percent"] = progress.percent;
  return payload;
}

InstallerKind choose_installer_kind(const fs::path& staged) {
  const std::string name = ascii_lower(lossy_utf8(staged.filename().native()));
  if (ends_with(name, ".exe") || ends_with(name, ".msi")) return InstallerKind::Windows;
  if (ends_with(name, ".appimage")) return InstallerKind::AppImage;
  return InstallerKind::Opener;
}

std::vector<std::string> installer_command(InstallerKind kind, const fs::path& staged) {
  switch (kind) {
    case InstallerKind::Windows: return {staged.native(), "/S", "/UPDATE", "/R"};
    case InstallerKind::AppImage: return {staged.native()};
    case InstallerKind::Opener: break;
  }
  return {"xdg-open", staged.native()};
}

rt::Result<std::string> start_update_installer(DownloadSlot& slot, const DownloadOwner& owner) {
  auto staged = copy_staged_download(slot, owner);
  if (!staged) return rt::fail(std::move(staged.error()));
  if (auto checked = check_staged(*staged); !checked) return rt::fail(std::move(checked.error()));

  const InstallerKind kind = choose_installer_kind(staged->path);
  if (kind == InstallerKind::AppImage) make_executable(staged->path);
  const Lookup lookup = kind == InstallerKind::Opener ? Lookup::SearchPath : Lookup::ExactPath;
  auto started = start_program(installer_command(kind, staged->path), Output::Null, lookup);
  if (!started) return rt::fail("Failed to start installer: " + os_error_text(started.error()));
  reap_in_background(*started);
  return path_text(staged->path);
}

void exit_after_installer_start() {
  std::this_thread::sleep_for(EXIT_DELAY);
  if (rt::App::exit_current(0)) return;
  // The event loop is gone: nothing is left to end it, so the process ends here.
  std::fflush(nullptr);
  std::_Exit(0);
}

rt::Result<rt::Json> kelvo_update_begin(rt::Invoke& call) {
  auto filename = call.args.text("kelvo_update_begin", "filename");
  if (!filename) return rt::fail(std::move(filename.error()));
  auto total = call.args.opt_u64("kelvo_update_begin", "total");
  if (!total) return rt::fail(std::move(total.error()));
  auto slot = update_slot(rt::App::current());
  if (!slot) return rt::fail(std::move(slot.error()));
  auto path = begin_download(**slot, owner_of(call), UPDATE_FOLDER, *filename, *total);
  if (!path) return rt::fail(std::move(path.error()));
  return rt::Json(std::move(*path));
}

rt::Result<rt::Json> kelvo_update_chunk(rt::Invoke& call) {
  auto data = call.args.text("kelvo_update_chunk", "data");
  if (!data) return rt::fail(std::move(data.error()));
  rt::App* app = rt::App::current();
  auto slot = update_slot(app);
  if (!slot) return rt::fail(std::move(slot.error()));
  // The slot's lock is released when the append returns.
  auto progress = append_download_chunk(**slot, owner_of(call), *data);
  if (!progress) return rt::fail(std::move(progress.error()));
  app->emit_ordered(UPDATE_PROGRESS_EVENT, progress_payload(update_progress(progress->received, progress->total)));
  return rt::Json(progress->received);
}

rt::Result<rt::Json> kelvo_update_install(rt::Invoke& call) {
  auto slot = update_slot(rt::App::current());
  if (!slot) return rt::fail(std::move(slot.error()));
  auto path = start_update_installer(**slot, owner_of(call));
  if (!path) return rt::fail(std::move(path.error()));
  try {
    std::thread(exit_after_installer_start).detach();
  } catch (const std::system_error& e) {
    fatal(std::string("failed to spawn the exit thread: ") + e.what());
  }
  return rt::Json(std::move(*path));
}

}  // namespace kelvo
