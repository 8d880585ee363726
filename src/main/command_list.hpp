// The page commands: the one list where a command is declared. Each
// X_COMMAND(name, run) line declares a command whose body is the function
// `kelvo::name` (see command_registry.hpp for its two shapes) and whether it
// runs on the main thread (sync) or on a worker (async); each
// X_PERMISSION_ONLY(name) line declares a command that is granted but answered
// by nothing (it ends in the layer's not-found error). The dispatcher's table
// (command_registry.cpp), the permission manifest and the grant (command_names.hpp,
// used by the application context) are all expanded from this list.
//
// No include guard: each user defines X_COMMAND and X_PERMISSION_ONLY, expands
// KELVO_COMMAND_LIST and undefines them.
#define KELVO_COMMAND_LIST \
  X_COMMAND(tts_stop, sync) \
  X_COMMAND(tts_speak, sync) \
  X_COMMAND(tts_available, sync) \
  X_COMMAND(kelvo_rd_info, async) \
  X_COMMAND(kelvo_rd_start, async) \
  X_COMMAND(kelvo_gate_open, sync) \
  X_COMMAND(kelvo_gate_show, sync) \
  X_COMMAND(kelvo_app_ready, sync) \
  X_COMMAND(kelvo_window_ctl, async) \
  X_COMMAND(kelvo_open_window, async) \
  X_COMMAND(kelvo_signin_mint, async) \
  X_COMMAND(kelvo_update_begin, sync) \
  X_COMMAND(kelvo_update_chunk, sync) \
  X_COMMAND(kelvo_tervik_begin, sync) \
  X_COMMAND(kelvo_tervik_chunk, sync) \
  X_COMMAND(kelvo_signin_share, async) \
  X_COMMAND(kelvo_signin_state, sync) \
  X_COMMAND(kelvo_tervik_cancel, sync) \
  X_COMMAND(kelvo_tervik_launch, sync) \
  X_COMMAND(kelvo_signin_forget, async) \
  X_COMMAND(kelvo_update_install, sync) \
  X_COMMAND(kelvo_tervik_install, async) \
  X_COMMAND(kelvo_open_app_window, sync) \
  X_COMMAND(kelvo_rd_new_password, async) \
  X_COMMAND(kelvo_rd_set_password, async) \
  X_COMMAND(kelvo_tervik_installed, async) \
  X_COMMAND(kelvo_signin_forget_here, async) \
  X_PERMISSION_ONLY(lumo_devtools) \
  X_PERMISSION_ONLY(lumo_private_window) \
  X_PERMISSION_ONLY(lumo_set_options)
