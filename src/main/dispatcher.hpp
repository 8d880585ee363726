// The command handler: the 27 page commands the shell answers.
#pragma once

#include <optional>
#include <string_view>

#include "runtime/app.hpp"

namespace kelvo {

enum class Command {
  tts_stop, tts_speak, tts_available, kelvo_rd_info, kelvo_rd_start, kelvo_gate_open, kelvo_gate_show,
  kelvo_app_ready, kelvo_window_ctl, kelvo_open_window, kelvo_signin_mint, kelvo_update_begin,
  kelvo_update_chunk, kelvo_tervik_begin, kelvo_tervik_chunk, kelvo_signin_share, kelvo_signin_state,
  kelvo_tervik_cancel, kelvo_tervik_launch, kelvo_signin_forget, kelvo_update_install, kelvo_tervik_install,
  kelvo_open_app_window, kelvo_rd_new_password, kelvo_rd_set_password, kelvo_tervik_installed,
  kelvo_signin_forget_here,
};

inline constexpr std::size_t COMMAND_COUNT = 27;

// Exact, case-sensitive match of a whole name: on the length first, then the bytes.
std::optional<Command> match_command(std::string_view name);
std::string_view command_name(Command command);
bool is_async(Command command);

// True when the window is labelled "main" and its current page is https on
// the built-in panel URL's host.
bool is_own_page(const rt::Window& window);
bool is_own_page_url(std::string_view label, const rt::Result<std::string>& current_url);

// Returns false, leaving the call unanswered, for a name outside the table.
bool dispatch_command(rt::Invoke& call);

}  // namespace kelvo
