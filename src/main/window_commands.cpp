#include "window_commands.hpp"

#include "answers.hpp"
#include "dispatcher.hpp"
#include "shell_text.hpp"

namespace kelvo {

rt::Size ctl_size(std::optional<double> width, std::optional<double> height) {
  return {limit(width.value_or(CTL_DEFAULT_WIDTH), CTL_MIN_WIDTH, CTL_MAX_WIDTH),
          limit(height.value_or(CTL_DEFAULT_HEIGHT), CTL_MIN_HEIGHT, CTL_MAX_HEIGHT)};
}

rt::Result<rt::Json> window_ctl(const rt::Window& window, const rt::Args& args) {
  static constexpr std::string_view cmd = "kelvo_window_ctl";
  auto op = args.text(cmd, "op");
  if (!op) return rt::fail(op.error());
  auto width = args.opt_number(cmd, "width");
  if (!width) return rt::fail(width.error());
  auto height = args.opt_number(cmd, "height");
  if (!height) return rt::fail(height.error());

  if (*op == "size") {
    (void)window.set_fullscreen(false);
    (void)window.unmaximize();
    const rt::Size size = ctl_size(*width, *height);
    if (auto s = window.set_inner_size(size.width, size.height); !s) return rt::fail(std::move(s.error()));
    (void)window.center();
    return rt::Json(nullptr);
  }
  if (*op == "close") return null_or_error(window.close());
  if (*op == "front") {
    (void)window.show();
    return null_or_error(window.focus());
  }
  if (*op == "framed") return null_or_error(window.set_decorations(true));
  if (*op == "frameless") return null_or_error(window.set_decorations(false));
  if (*op == "maximize") return null_or_error(window.maximize());
  if (*op == "fullscreen") return null_or_error(window.set_fullscreen(true));
  return rt::fail("kelvo_window_ctl: unknown op");
}

rt::Result<rt::Json> gate_open(const rt::Window& window) {
  if (!is_own_page(window)) return rt::fail("gate: not the application's own page");
  return null_or_error(window.show());
}

rt::Result<rt::Json> app_ready(const rt::Window& window) {
  if (!is_own_page(window)) return rt::fail("ready: not the application's own page");
  return rt::Json(nullptr);
}

}  // namespace kelvo
