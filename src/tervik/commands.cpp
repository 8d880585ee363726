/*
 * Gives the page its commands for the catalogue's installers: staging a download piece by piece,
 * installing or cancelling it, launching a program and listing what is installed. The commands
 * that work on a download fetch the CatalogueSlot from the application state and pass
 * owner_of(call), so that chunk, cancel and install act only on a download the calling page began.
 * Install and the installed-programs scan take the call by value and answer from a blocking job;
 * the others return their answer directly.
 */
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "answers.hpp"
#include "downloads.hpp"
#include "install.hpp"
#include "tervik.hpp"

namespace kelvo {

namespace {

// begin_download joins this to the temporary directory, which gives /tmp/kelvo-tervik when TMPDIR
// is unset.
constexpr std::string_view CATALOGUE_FOLDER = "kelvo-tervik";
// A catalogue job that fails to complete answers this, with the failure's text.
constexpr std::string_view CATALOGUE_UNFINISHED = "catalogue job did not complete";

// Callers unwrap the answer twice, as `**slot`: once for the result and once for the shared
// pointer, which keeps the slot alive while the command uses it.
rt::Result<std::shared_ptr<CatalogueSlot>> catalogue_slot() {
  rt::App* app = rt::App::current();
  if (app == nullptr) return rt::fail("the application is not running");
  return app->state().get<CatalogueSlot>();
}

}  // namespace

rt::Result<rt::Json> kelvo_tervik_begin(rt::Invoke& call) {
  auto filename = call.args.text("kelvo_tervik_begin", "filename");
  if (!filename) return rt::fail(std::move(filename.error()));
  auto total = call.args.opt_u64("kelvo_tervik_begin", "total");
  if (!total) return rt::fail(std::move(total.error()));
  auto slot = catalogue_slot();
  if (!slot) return rt::fail(std::move(slot.error()));
  auto path = begin_download(**slot, owner_of(call), CATALOGUE_FOLDER, *filename, *total);
  if (!path) return rt::fail(std::move(path.error()));
  return rt::Json(std::move(*path));
}

rt::Result<rt::Json> kelvo_tervik_chunk(rt::Invoke& call) {
  // The text is read where it lies: a chunk is megabytes long.
  const rt::Json& args = call.args.json();
  const auto data = args.is_object() ? args.find("data") : args.end();
  if (data == args.end() || !data->is_string()) {
    // Missing or not a text: the layer's own argument error.
    auto refused = call.args.text("kelvo_tervik_chunk", "data");
    // If text() accepts what the check above refused, there is no error to pass on, so the fixed
    // text answers instead.
    return rt::fail(refused ? "invalid args `data` for command `kelvo_tervik_chunk`" : std::move(refused.error()));
  }
  auto slot = catalogue_slot();
  if (!slot) return rt::fail(std::move(slot.error()));
  auto progress = append_download_chunk(**slot, owner_of(call), data->get_ref<const std::string&>());
  if (!progress) return rt::fail(std::move(progress.error()));
  // This is the running total, not the size of this chunk: two chunks of 3 bytes answer 3, then 6.
  return rt::Json(progress->received);
}

rt::Result<rt::Json> kelvo_tervik_cancel(rt::Invoke& call) {
  auto slot = catalogue_slot();
  if (!slot) return rt::fail(std::move(slot.error()));
  // With nothing staged this succeeds too, so cancelling twice is no error.
  if (auto cancelled = cancel_download(**slot, owner_of(call)); !cancelled) return rt::fail(std::move(cancelled.error()));
  return rt::Json(nullptr);
}

rt::Result<rt::Json> kelvo_tervik_launch(rt::Invoke& call) {
  auto path = call.args.text("kelvo_tervik_launch", "path");
  if (!path) return rt::fail(std::move(path.error()));
  auto target = launch_target(*path);
  if (!target) return rt::fail(std::move(target.error()));
  if (auto started = launch_program(*target); !started) return rt::fail(std::move(started.error()));
  return rt::Json(nullptr);
}

void kelvo_tervik_install(rt::Invoke call) {
  // Read before the download is taken, so a malformed argument leaves the download staged.
  auto kind = call.args.opt_text("kelvo_tervik_install", "kind");
  if (!kind) return call.reply.reject(std::move(kind.error()));
  auto slot = catalogue_slot();
  if (!slot) return call.reply.reject(std::move(slot.error()));
  // The path leaves the slot at once, so a later chunk or begin finds it empty.
  auto staged = take_staged_download(**slot, owner_of(call));
  if (!staged) return call.reply.reject(std::move(staged.error()));
  answer_from_blocking_job(std::move(call), [staged = std::move(*staged), kind = kind->value_or("")] {
    // The path has already left the slot, so a download that fails this check cannot be topped up
    // with more chunks; the page has to begin again.
    if (auto complete = check_complete(staged); !complete) return rt::Result<rt::Json>(rt::fail(complete.error()));
    return install_catalogue_download(staged, kind, home_directory());
  }, std::string(CATALOGUE_UNFINISHED), true);
}

void kelvo_tervik_installed(rt::Invoke call) {
  answer_from_blocking_job(
      std::move(call), [] { return rt::Result<rt::Json>(scan_installed_programs(home_directory())); },
      std::string(CATALOGUE_UNFINISHED), true);
}

}  // namespace kelvo
