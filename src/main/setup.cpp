#include "setup.hpp"

#include "context.hpp"
#include "download_slot.hpp"
#include "media_policy.hpp"
#include "shell_text.hpp"
#include "signin.hpp"
#include "url/url.hpp"

namespace kelvo {

rt::WindowSettings main_window_settings(const std::string& title, const std::string& address,
                                        const std::string& start_url, const std::string& boot_lang) {
  rt::WindowSettings settings;
  settings.label = "main";
  if (is_web_address(address)) {
    auto parsed = url::Url::parse(address);
    if (!parsed) fatal("invalid start address: " + parsed.error());
    settings.address = rt::ExternalUrl{parsed->href()};
  } else {
    settings.address = rt::EmbeddedPage{"index.html"};
  }
  settings.title = title;
  settings.width = MAIN_WIDTH;
  settings.height = MAIN_HEIGHT;
  settings.min_width = MAIN_MIN_WIDTH;
  settings.min_height = MAIN_MIN_HEIGHT;
  settings.maximized = true;
  settings.visible = true;
  settings.drag_drop_handler = false;
  settings.init_scripts = {main_bootstrap(start_url, boot_lang)};
  return settings;
}

std::string handoff_address(BegunHandoff* handoff, const std::string& start_url) {
  if (handoff != nullptr) {
    if (handoff->thread.joinable()) handoff->thread.join();
    if (handoff->run.done) {
      // The part has its own copy of the stamp; this process's checks read this one.
      LAST_SEEN_SIGNOUT.exchange(handoff->run.last_seen_signout);
      return handoff->run.address;
    }
  }
  return hand_off_shared_session(start_url);
}

rt::Status setup_app(rt::App& app, const std::string& title, const std::string& start_url, BegunHandoff* handoff) {
  // Download slots, empty; a slot already registered stays as it is.
  (void)app.state().emplace<UpdateSlot>();
  (void)app.state().emplace<CatalogueSlot>();

  // The address the main window opens first: a one-time session address when
  // the start-up sign-in hand-off succeeds, else the start URL.
  const std::string address = handoff_address(handoff, start_url);

  const std::string lang = boot_language();
  auto window = app.create_window(main_window_settings(title, address, start_url, lang));
  if (!window) return rt::fail(std::move(window.error()));

  (void)window->with_webview([](void* web_view) { enable_media_capture(web_view); });
  if (auto binding = permission_policy_binding(start_url)) {
    (void)window->with_webview(
        [host = std::move(binding->host)](void* web_view) { attach_permission_policy(host, web_view); });
  }
  if (is_shared_signin_enabled()) start_signout_watching(*window, start_url, [](std::string_view m) { fatal(m); });
  return {};
}

}  // namespace kelvo
