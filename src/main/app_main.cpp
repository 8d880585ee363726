// Process entry of the shell.
#include <cstdlib>
#include <string>
#include <vector>

#include "cli_modes.hpp"
#include "context.hpp"
#include "dispatcher.hpp"
#include "setup.hpp"
#include "shell_text.hpp"
#include "signin.hpp"
#include "title.hpp"

namespace kelvo {

namespace {

[[noreturn]] void app_main(int argc, char** argv) {
  rt::AppContext context = run_context_thread(embedded_assets());

  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);

  install_signin_log();
  if (auto status = run_command_line_modes(args)) std::exit(*status);

  prepare_webkit_switches();

  const std::string start_url = choose_start_url(args);
  std::string title = choose_main_title();

  auto status = rt::App::run(
      std::move(context), dispatch_command,
      [title = std::move(title), &start_url](rt::App& app) { return setup_app(app, title, start_url); });
  if (!status) fatal("error while running kelvo desktop shell: " + status.error());
  std::exit(*status);
}

}  // namespace

}  // namespace kelvo

int main(int argc, char** argv) { kelvo::app_main(argc, argv); }
