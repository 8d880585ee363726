// media_e2e_driver START_URL PAGE_URL: the shell's setup routine with
// START_URL as the start URL, then the main window goes to PAGE_URL.
// The main window also gets WebKit's mock capture devices: with no camera
// or microphone, WebKit refuses a capture request before it asks the
// policy; with them, the policy's answer decides what the page gets.
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "context.hpp"
#include "dispatcher.hpp"
#include "setup.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: media_e2e_driver START_URL PAGE_URL\n", stderr);
    return 64;
  }
  for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"})
    if (std::getenv(name) == nullptr) setenv(name, "1", 1);
  const std::string start_url = argv[1];
  const std::string page_url = argv[2];
  auto status = rt::App::run(kelvo::run_context_thread(kelvo::embedded_assets()), kelvo::dispatch_command,
                             [&](rt::App& app) -> rt::Status {
                               if (auto set_up = kelvo::setup_app(app, "media policy test", start_url); !set_up)
                                 return set_up;
                               auto main_window = app.window("main");
                               if (!main_window) return rt::fail("no main window");
                               (void)main_window->with_webview([](void* web_view) {
                                 webkit_settings_set_enable_mock_capture_devices(
                                     webkit_web_view_get_settings(WEBKIT_WEB_VIEW(web_view)), TRUE);
                               });
                               return main_window->navigate(page_url);
                             });
  if (!status) {
    std::fprintf(stderr, "media_e2e_driver: %s\n", status.error().c_str());
    return 1;
  }
  return *status;
}
