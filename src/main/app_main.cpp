// Process entry of the shell. The executable holds the start-up and the state
// mode only; the windows and the sign-out live in parts it loads when it needs
// them (parts.hpp).
#include <cstdlib>
#include <string>
#include <vector>

#include "cli_modes.hpp"
#include "context.hpp"
#include "parts.hpp"
#include "signin_log.hpp"

namespace kelvo {

namespace {

[[noreturn]] void app_main(int argc, char** argv) {
  rt::AppContext context = run_context_thread(embedded_assets());

  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);

  install_signin_log();
  if (auto status = run_command_line_modes(args)) std::exit(*status);

  // Before the window part is loaded, so still the only thread.
  prepare_webkit_switches();

  WindowStart start;
  // Needs neither the window part nor the toolkit: it runs while they load
  // and start and the main window is made; the window's first load waits for
  // its answer.
  start.handoff = begin_handoff(args);
  if (start.handoff) start.handoff->gate.wait();
  start.context = std::move(context);
  start.args = std::move(args);
  run_window_part(std::move(start));
}

}  // namespace

}  // namespace kelvo

int main(int argc, char** argv) { kelvo::app_main(argc, argv); }
