#include <chrono>
#include <cstdlib>
#include <pthread.h>
#include <system_error>
#include <thread>

#include "signin.hpp"
#include "signin/dir.hpp"
#include "signin/stamp.hpp"
#include "signin/text.hpp"
#include "url/url.hpp"

namespace kelvo {
namespace {

constexpr std::chrono::milliseconds WATCH_PERIOD{1500};

// Starts clearing every kind of website data of all time and returns at once,
// on whichever thread it is asked: the navigation that follows must not wait
// for the clearing. The request runs on the main thread before the navigation
// is handed there.
void start_clearing(const rt::Window& window) {
  if (rt::App* app = rt::App::current()) {
    app->run_on_main([&window] { (void)window.clear_website_data(); });
  }
}

}  // namespace

bool check_signed_out_elsewhere(const rt::Window& main, const std::string& start_url) {
  const std::int64_t stamp = signin::read_signed_out_at(signin::resolve_signin_dir());
  if (stamp > LAST_SEEN_SIGNOUT.load()) {
    LAST_SEEN_SIGNOUT.exchange(stamp);
    signin_log("signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
    start_clearing(main);
    if (url::Url::parse(start_url)) return main.navigate(start_url).has_value();
  }
  return main.url().has_value();
}

void run_signout_watcher(rt::Window main, std::string start_url) {
  ::pthread_setname_np(::pthread_self(), "kelvo-watcher");
  do std::this_thread::sleep_for(WATCH_PERIOD);
  while (check_signed_out_elsewhere(main, start_url));
}

void handle_main_window_event(const rt::Window& main, const std::string& start_url, rt::WindowEvent event) {
  if (event == rt::WindowEvent::Focused) (void)check_signed_out_elsewhere(main, start_url);
}

void start_signout_watching(const rt::Window& main, const std::string& start_url,
                            void (*on_thread_failure)(std::string_view message)) {
  (void)main.on_event(
      [main, start_url](rt::WindowEvent event) { handle_main_window_event(main, start_url, event); });
  try {
    std::thread(run_signout_watcher, main, start_url).detach();
  } catch (const std::system_error& error) {
    on_thread_failure(std::string("unable to start the signed-out watcher: ") + error.what());
  }
}

}  // namespace kelvo
