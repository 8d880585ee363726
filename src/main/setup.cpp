#include "setup.hpp"

#include "context.hpp"
#include "download_slot.hpp"
#include "media_policy.hpp"
#include "shell_text.hpp"
#include "signin.hpp"
#include "url/url.hpp"

namespace kelvo {

rt::WindowSettings main_window_settings(const std::string& title, const std::string& start_url,
                                        const std::string& boot_lang) {
  rt::WindowSettings settings;
  settings.label = "main";
  settings.address = rt::NoPage{};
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

rt::PageAddress main_page_address(const std::string& address) {
  if (!is_web_address(address)) return rt::EmbeddedPage{"index.html"};
  auto parsed = url::Url::parse(address);
  if (!parsed) fatal("invalid start address: " + parsed.error());
  return rt::ExternalUrl{parsed->href()};
}

std::string handoff_address(BegunHandoff* handoff, const std::string& start_url) {
  if (handoff != nullptr && handoff->run.done) {
    // The part has its own copy of the stamp; this process's checks read this one.
    LAST_SEEN_SIGNOUT.exchange(handoff->run.last_seen_signout);
    return handoff->run.address;
  }
  return hand_off_shared_session(start_url);
}

namespace {

// What the main window does once the hand-off has answered: its first load,
// then the sign-out checks (after the hand-off, whose stamp they compare with).
rt::Status open_main_window(const rt::Window& window, BegunHandoff* handoff, const std::string& start_url) {
  if (auto loaded = window.load(main_page_address(handoff_address(handoff, start_url))); !loaded) return loaded;
  if (is_shared_signin_enabled()) start_signout_watching(window, start_url, [](std::string_view m) { fatal(m); });
  return {};
}

}  // namespace

rt::Status setup_app(rt::App& app, const std::string& title, const std::string& start_url, BegunHandoff* handoff) {
  // Download slots, empty; a slot already registered stays as it is.
  (void)app.state().emplace<UpdateSlot>();
  (void)app.state().emplace<CatalogueSlot>();

  // The main window is made and shown with no page while the hand-off runs;
  // the first address it opens is the hand-off's answer: a one-time session
  // address when the start-up sign-in hand-off succeeds, else the start URL.
  const std::string lang = boot_language();
  auto window = app.create_window(main_window_settings(title, start_url, lang));
  if (!window) return rt::fail(std::move(window.error()));

  (void)window->with_webview([](void* web_view) { enable_media_capture(web_view); });
  if (auto binding = permission_policy_binding(start_url)) {
    (void)window->with_webview(
        [host = std::move(binding->host)](void* web_view) { attach_permission_policy(host, web_view); });
  }

  // Answered already, or no hand-off begun (then it runs here): the first load
  // now. Else it is queued, from the hand-off's thread, for the event loop.
  const bool answered = handoff == nullptr || handoff->end.ended_or_then([window = *window, handoff, start_url] {
    (void)window.with_webview([window, handoff, start_url](void*) {
      if (auto opened = open_main_window(window, handoff, start_url); !opened)
        fatal("error while running setup hook: " + opened.error());
    });
  });
  if (answered) return open_main_window(*window, handoff, start_url);
  return {};
}

}  // namespace kelvo
