// The shell's side of the shared sign-in: the switch, the last seen sign-out
// stamp, the signed-out check with its watcher thread and focus listener, the
// start-up hand-off and the five page commands. The shared record, the lock,
// the stamp file and the server calls are the shared-signin library's.
#pragma once

#include "signin_log.hpp"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/app.hpp"
#include "signin/vault.hpp"

namespace kelvo {

// Shared sign-in is off only when KELVO_SHARED_SIGNIN, valid UTF-8 with
// Unicode white space trimmed at both ends, is exactly "0". Read at every call.
bool is_shared_signin_enabled();

// The newest signed-out stamp this process has seen (milliseconds since the
// epoch; 0 at start). Written only by atomic swaps: the hand-off, the
// forget-here command and the signed-out check.
inline std::atomic<std::int64_t> LAST_SEEN_SIGNOUT{0};

// Start-up: the address the main window opens: a one-time session address
// when a stored shared sign-in could be handed to the panel, else `start_url`.
// Writes exactly one log line; never fails. Its store accesses go over
// `vault`, which may have been opened ahead.
std::string hand_off_shared_session(const std::string& start_url, const signin::VaultConnection& vault = {});

// When the stamp on disk is newer than LAST_SEEN_SIGNOUT: stores it, clears
// the website data and sends `main` to `start_url`. False when the webview no
// longer answers or the navigation it asked for failed.
bool check_signed_out_elsewhere(const rt::Window& main, const std::string& start_url);

// The watcher thread's body: a check 1.5 s after start and after each check,
// until a check answers false.
void run_signout_watcher(rt::Window main, std::string start_url);

// The main window's focus listener: a focus gain runs one check.
void handle_main_window_event(const rt::Window& main, const std::string& start_url, rt::WindowEvent event);

// Registers the focus listener on `main` and starts the watcher thread
// (a thread that cannot start is fatal through `on_thread_failure`).
void start_signout_watching(const rt::Window& main, const std::string& start_url,
                            void (*on_thread_failure)(std::string_view message));

// Page commands. The four that reach the server or the store answer from a
// job on the blocking pool; the state command answers at once.
void kelvo_signin_mint(rt::Invoke call);
void kelvo_signin_share(rt::Invoke call);
void kelvo_signin_forget(rt::Invoke call);
void kelvo_signin_forget_here(rt::Invoke call);
rt::Result<rt::Json> kelvo_signin_state(rt::Invoke& call);

}  // namespace kelvo
