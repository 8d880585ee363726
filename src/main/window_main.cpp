// Entry of the window part (the shared library the executable loads when it
// opens windows): the start URL, the title, and the event loop.
#include <cstdlib>
#include <string>

#include "context.hpp"
#include "dispatcher.hpp"
#include "setup.hpp"
#include "shell_text.hpp"
#include "title.hpp"
#include "parts.hpp"
#include "signin_log.hpp"

extern "C" [[gnu::visibility("default")]] [[noreturn]] void kelvo_window_main(kelvo::WindowStart* start) {
  using namespace kelvo;
  if (start == nullptr || start->size != sizeof(WindowStart))
    fatal("error while running kelvo desktop shell: the window part belongs to another build");

  install_signin_log();
  const std::string start_url = choose_start_url(start->args);
  std::string title = choose_main_title();

  auto status = rt::App::run(std::move(start->context), dispatch_command,
                             [title = std::move(title), &start_url, handoff = start->handoff.get()](rt::App& app) {
                               return setup_app(app, title, start_url, handoff);
                             });
  // No end leaves the hand-off cut off halfway (a renewed record not yet
  // stored) when the setup routine never ran or the main window closed before
  // the hand-off answered.
  if (start->handoff && start->handoff->thread.joinable()) start->handoff->thread.join();
  if (!status) fatal("error while running kelvo desktop shell: " + status.error());
  std::exit(*status);
}
