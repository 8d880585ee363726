/*
 * Opens a panel address in a further window of this process, or in a second copy of the executable
 * started with the address as its argument. Both commands check the address before they create or
 * start anything, and both answer null on success and an error text otherwise.
 */
#include "extra_windows.hpp"

#include <filesystem>

#include "os_error.hpp"
#include "process.hpp"
#include "shell_text.hpp"
#include "url/url.hpp"

namespace kelvo {

rt::Result<PanelAddress> check_panel_address(std::string_view url, std::string_view no_panel_text,
                                             std::string_view prefix) {
  const url::Url* panel = panel_url();
  if (panel == nullptr) return rt::fail(std::string(no_panel_text));
  auto given = url::Url::parse(url);
  if (!given) return rt::fail(std::string(prefix) + "bad address");
  if (!is_https_on_panel_host(*given)) return rt::fail(std::string(prefix) + "foreign host refused");
  // Callers open the serialised form of the parsed address, so what is loaded is what was checked,
  // not the caller's raw text.
  return PanelAddress{panel->href(), given->href()};
}

std::string resolve_window_title(const std::optional<std::string>& title) {
  return title ? *title : std::string(EXTRA_DEFAULT_TITLE);
}

rt::Size extra_window_size(std::optional<double> width, std::optional<double> height) {
  // Each side is handled alone: a width of 200 with no height gives 480 by 800.
  return {limit(width.value_or(EXTRA_DEFAULT_WIDTH), EXTRA_MIN_WIDTH, EXTRA_MAX_WIDTH),
          limit(height.value_or(EXTRA_DEFAULT_HEIGHT), EXTRA_MIN_HEIGHT, EXTRA_MAX_HEIGHT)};
}

rt::Result<rt::Json> kelvo_open_window(rt::Invoke& call) {
  const rt::Args& args = call.args;
  auto url = args.text(call.command, "url");
  if (!url) return rt::fail(url.error());
  // A failed result is an argument error and ends the command. The optional inside a good one may
  // still be empty, and its default is filled in later.
  auto width = args.opt_number(call.command, "width");
  if (!width) return rt::fail(width.error());
  auto height = args.opt_number(call.command, "height");
  if (!height) return rt::fail(height.error());
  auto label = args.opt_text(call.command, "label");
  if (!label) return rt::fail(label.error());
  auto title = args.opt_text(call.command, "title");
  if (!title) return rt::fail(title.error());

  auto address = check_panel_address(*url, "kelvo_open_window: no panel address", "kelvo_open_window: ");
  if (!address) return rt::fail(address.error());

  rt::App* app = rt::App::current();
  if (app == nullptr) return rt::fail("the application is not running");

  const std::string wanted = filter_window_label(*label);
  // A window that already has this label is only shown and brought to the front. The requested
  // address, title and size are not applied to it, though the address must still have passed the
  // check.
  if (auto existing = app->window(wanted)) {
    (void)existing->show();
    (void)existing->focus();
    return rt::Json(nullptr);
  }

  rt::WindowSettings settings;
  settings.label = wanted;
  settings.address = rt::ExternalUrl{address->url};
  settings.title = resolve_window_title(*title);
  const rt::Size size = extra_window_size(*width, *height);
  settings.width = size.width;
  settings.height = size.height;
  settings.focus = true;
  // The script is given the built-in panel URL, not the address this window opens.
  settings.init_scripts.push_back(extra_window_bootstrap(address->panel_url));

  auto created = app->create_window(std::move(settings));
  if (!created) return rt::fail(std::move(created.error()));
  (void)created->focus();
  return rt::Json(nullptr);
}

rt::Result<rt::Json> kelvo_open_app_window(rt::Invoke& call) {
  auto url = call.args.text(call.command, "url");
  if (!url) return rt::fail(url.error());
  auto address = check_panel_address(*url, "kelvo_open_app_window: no panel address", "");
  if (!address) return rt::fail(address.error());

  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return rt::fail(os_error_text(ec.value()));

  // The executable's own path (it holds a '/', so no search path is used).
  auto pid = start_program({exe.string(), address->url}, Output::Inherit);
  // This reports only a failure to start; what the copy does afterwards does not reach the page.
  if (!pid) return rt::fail(os_error_text(pid.error()));
  // Started: from here on nothing fails. The copy is not watched; the main
  // loop only reaps it when it ends.
  reap_in_background(*pid);
  return rt::Json(nullptr);
}

}  // namespace kelvo
