/*
 * Finds a page command by name and runs its body, on the calling thread or as a task on the
 * application's worker pool. A body of the take kind receives the whole call and answers it
 * itself; the other kind returns a result, which is turned into a resolve or a reject here.
 */
#include "dispatcher.hpp"

#include <utility>

#include "command_registry.hpp"
#include "shell_text.hpp"
#include "url/url.hpp"

namespace kelvo {

namespace {

void answer(rt::Reply& reply, rt::Result<rt::Json> result) {
  if (result)
    reply.resolve(std::move(*result));
  else
    reply.reject(std::move(result.error()));
}

// Runs a body to its end on the calling thread.
void run_body(const CommandSpec& spec, rt::Invoke& call) {
  if (spec.body == Body::take)
    spec.take(std::move(call));
  else
    answer(call.reply, spec.answer(call));
}

}  // namespace

bool is_own_page_origin(std::string_view label, const rt::PageOrigin& origin) {
  if (label != "main" || origin.kind != rt::PageOrigin::Kind::Remote || origin.scheme != "https") return false;
  const url::Url* panel = panel_url();
  return panel != nullptr && panel->has_host() && !origin.host.empty() && origin.host == panel->host();
}

bool is_own_page(const rt::Invoke& call) { return is_own_page_origin(call.window.label(), call.origin); }

void run_command(const CommandSpec& spec, rt::Invoke& call) {
  if (spec.run == Run::sync) {
    run_body(spec, call);
    return;
  }
  rt::App* app = rt::App::current();
  if (app == nullptr) {
    call.reply.reject("the application is not running");
    return;
  }
  // The spec is copied and the call moved, so the task refers to nothing of the caller's, which
  // may be gone when it runs. It is mutable because run_body takes a call it can change.
  app->workers().spawn([spec, moved = std::move(call)]() mutable { run_body(spec, moved); });
}

bool dispatch_command(rt::Invoke& call) {
  const CommandSpec* spec = find_command(call.command);
  if (spec == nullptr) return false;
  run_command(*spec, call);
  return true;
}

}  // namespace kelvo
