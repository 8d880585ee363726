// Entry of the hand-off part (the shared library the executable loads just
// before the window part): the start-up sign-in hand-off, run on the thread
// the executable starts for it.
#include "parts.hpp"
#include "signin/net/client.hpp"
#include "signin.hpp"
#include "signin_log.hpp"
#include "start_url.hpp"

extern "C" [[gnu::visibility("default")]] void kelvo_handoff_main(kelvo::HandoffRun* run) {
  using namespace kelvo;
  // A part of another build leaves the run undone; the setup routine then
  // runs the hand-off itself.
  if (run == nullptr || run->size != sizeof(HandoffRun)) return;
  install_signin_log();
  signin::set_connection_observer([](void* gate) { static_cast<WindowPartGate*>(gate)->open(); }, run->gate);
  run->address = hand_off_shared_session(choose_start_url(run->args), run->vault);
  signin::set_connection_observer(nullptr, nullptr);
  run->last_seen_signout = LAST_SEEN_SIGNOUT.load();
  run->done = true;
}
