#include "extra_windows.hpp"

#include <cerrno>
#include <filesystem>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "os_error.hpp"
#include "shell_text.hpp"
#include "url/url.hpp"

extern char** environ;

namespace kelvo {

rt::Result<PanelAddress> check_panel_address(std::string_view url, std::string_view no_panel_text,
                                             std::string_view prefix) {
  const url::Url* panel = panel_url();
  if (panel == nullptr) return rt::fail(std::string(no_panel_text));
  auto given = url::Url::parse(url);
  if (!given) return rt::fail(std::string(prefix) + "bad address");
  if (!is_https_on_panel_host(*given)) return rt::fail(std::string(prefix) + "foreign host refused");
  return PanelAddress{panel->href(), given->href()};
}

std::string resolve_window_title(const std::optional<std::string>& title) {
  return title ? *title : std::string(EXTRA_DEFAULT_TITLE);
}

rt::Result<rt::Json> open_window(const rt::Args& args) {
  static constexpr std::string_view cmd = "kelvo_open_window";
  auto url = args.text(cmd, "url");
  if (!url) return rt::fail(url.error());
  auto width = args.opt_number(cmd, "width");
  if (!width) return rt::fail(width.error());
  auto height = args.opt_number(cmd, "height");
  if (!height) return rt::fail(height.error());
  auto label = args.opt_text(cmd, "label");
  if (!label) return rt::fail(label.error());
  auto title = args.opt_text(cmd, "title");
  if (!title) return rt::fail(title.error());

  auto address = check_panel_address(*url, "kelvo_open_window: no panel address", "kelvo_open_window: ");
  if (!address) return rt::fail(address.error());

  rt::App* app = rt::App::current();
  if (app == nullptr) return rt::fail("the application is not running");

  const std::string wanted = filter_window_label(*label);
  if (auto existing = app->window(wanted)) {
    (void)existing->show();
    (void)existing->focus();
    return rt::Json(nullptr);
  }

  rt::WindowSettings settings;
  settings.label = wanted;
  settings.address = rt::ExternalUrl{address->url};
  settings.title = resolve_window_title(*title);
  settings.width = limit(width->value_or(EXTRA_DEFAULT_WIDTH), EXTRA_MIN_WIDTH, EXTRA_MAX_WIDTH);
  settings.height = limit(height->value_or(EXTRA_DEFAULT_HEIGHT), EXTRA_MIN_HEIGHT, EXTRA_MAX_HEIGHT);
  settings.focus = true;
  settings.init_scripts.push_back(extra_window_bootstrap(address->panel_url));

  auto created = app->create_window(std::move(settings));
  if (!created) return rt::fail(std::move(created.error()));
  (void)created->focus();
  return rt::Json(nullptr);
}

rt::Result<rt::Json> open_app_window(const rt::Args& args) {
  auto url = args.text("kelvo_open_app_window", "url");
  if (!url) return rt::fail(url.error());
  auto address = check_panel_address(*url, "kelvo_open_app_window: no panel address", "");
  if (!address) return rt::fail(address.error());

  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return rt::fail(os_error_text(ec.value()));

  std::string program = exe.string();
  std::string argument = address->url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) return rt::fail(os_error_text(rc));
  // Not watched: a detached reaper only keeps the ended copy from lingering as a zombie.
  std::thread([pid] { (void)waitpid(pid, nullptr, 0); }).detach();
  return rt::Json(nullptr);
}

}  // namespace kelvo
