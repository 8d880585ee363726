#include "window_commands.hpp"

#include "answers.hpp"
#include "dispatcher.hpp"
#include "shell_text.hpp"

namespace kelvo {

rt::Size ctl_size(std::optional<double> width, std::optional<double> height) {
  return {limit(width.value_or(CTL_DEFAULT_WIDTH), CTL_MIN_WIDTH, CTL_MAX_WIDTH),
          limit(height.value_or(CTL_DEFAULT_HEIGHT), CTL_MIN_HEIGHT, CTL_MAX_HEIGHT)};
}

rt::Result<rt::Json> kelvo_window_ctl(rt::Invoke& call) {
  auto op = call.args.text(call.command, "op");
  if (!op) return rt::fail(op.error());
  auto width = call.args.opt_number(call.command, "width");
  if (!width) return rt::fail(width.error());
  auto height = call.args.opt_number(call.command, "height");
  if (!height) return rt::fail(height.error());

  const rt::Window& window = call.window;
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

rt::Result<rt::Json> kelvo_gate_open(rt::Invoke& call) {
  if (!is_own_page(call)) return rt::fail("gate: not the application's own page");
  return null_or_error(call.window.show());
}

rt::Result<rt::Json> kelvo_app_ready(rt::Invoke& call) {
  if (!is_own_page(call)) return rt::fail("ready: not the application's own page");
  return rt::Json(nullptr);
}

}  // namespace kelvo
