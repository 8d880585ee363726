#include "dispatcher.hpp"

#include <array>
#include <utility>

#include "answers.hpp"
#include "extra_windows.hpp"
#include "shell_text.hpp"
#include "tervik.hpp"
#include "tts.hpp"
#include "update.hpp"
#include "url/url.hpp"
#include "window_commands.hpp"

namespace kelvo {

namespace {

struct Entry {
  std::string_view name;
  Command command;
  bool async;
};

constexpr std::array<Entry, COMMAND_COUNT> TABLE = {{
    {"tts_stop", Command::tts_stop, false},
    {"tts_speak", Command::tts_speak, false},
    {"tts_available", Command::tts_available, false},
    {"kelvo_rd_info", Command::kelvo_rd_info, true},
    {"kelvo_rd_start", Command::kelvo_rd_start, true},
    {"kelvo_gate_open", Command::kelvo_gate_open, false},
    {"kelvo_gate_show", Command::kelvo_gate_show, false},
    {"kelvo_app_ready", Command::kelvo_app_ready, false},
    {"kelvo_window_ctl", Command::kelvo_window_ctl, true},
    {"kelvo_open_window", Command::kelvo_open_window, true},
    {"kelvo_signin_mint", Command::kelvo_signin_mint, true},
    {"kelvo_update_begin", Command::kelvo_update_begin, false},
    {"kelvo_update_chunk", Command::kelvo_update_chunk, false},
    {"kelvo_tervik_begin", Command::kelvo_tervik_begin, false},
    {"kelvo_tervik_chunk", Command::kelvo_tervik_chunk, false},
    {"kelvo_signin_share", Command::kelvo_signin_share, true},
    {"kelvo_signin_state", Command::kelvo_signin_state, false},
    {"kelvo_tervik_cancel", Command::kelvo_tervik_cancel, false},
    {"kelvo_tervik_launch", Command::kelvo_tervik_launch, false},
    {"kelvo_signin_forget", Command::kelvo_signin_forget, true},
    {"kelvo_update_install", Command::kelvo_update_install, false},
    {"kelvo_tervik_install", Command::kelvo_tervik_install, true},
    {"kelvo_open_app_window", Command::kelvo_open_app_window, false},
    {"kelvo_rd_new_password", Command::kelvo_rd_new_password, true},
    {"kelvo_rd_set_password", Command::kelvo_rd_set_password, true},
    {"kelvo_tervik_installed", Command::kelvo_tervik_installed, true},
    {"kelvo_signin_forget_here", Command::kelvo_signin_forget_here, true},
}};

constexpr std::size_t MIN_NAME = 8;
constexpr std::size_t MAX_NAME = 24;

// Table positions grouped by name length, built at compile time.
struct LengthIndex {
  std::array<std::array<std::uint8_t, COMMAND_COUNT>, MAX_NAME + 1> slots{};
  std::array<std::uint8_t, MAX_NAME + 1> counts{};
};

constexpr LengthIndex make_index() {
  LengthIndex index{};
  for (std::size_t i = 0; i < TABLE.size(); ++i) {
    const std::size_t len = TABLE[i].name.size();
    index.slots[len][index.counts[len]++] = static_cast<std::uint8_t>(i);
  }
  return index;
}

constexpr LengthIndex INDEX = make_index();

static_assert([] {
  for (const auto& e : TABLE)
    if (e.name.size() < MIN_NAME || e.name.size() > MAX_NAME) return false;
  return true;
}());

const Entry& entry(Command c) { return TABLE[static_cast<std::size_t>(c)]; }

void answer(rt::Reply& reply, rt::Result<rt::Json> result) {
  if (result)
    reply.resolve(std::move(*result));
  else
    reply.reject(std::move(result.error()));
}

// Commands whose native services are not part of this build yet answer this
// text instead of pretending to succeed.
rt::Result<rt::Json> not_built(Command c) { return rt::fail(std::string(entry(c).name) + ": not available in this build"); }

rt::Result<rt::Json> run_tts_speak(const rt::Args& args) {
  auto text = args.text("tts_speak", "text");
  if (!text) return rt::fail(text.error());
  auto lang = args.opt_text("tts_speak", "lang");
  if (!lang) return rt::fail(lang.error());
  auto rate = args.opt_f32("tts_speak", "rate");
  if (!rate) return rt::fail(rate.error());
  std::optional<std::string_view> lang_view;
  if (*lang) lang_view = **lang;
  return null_or_error(tts_speak(*text, lang_view, rate->value_or(1.0f)));
}

rt::Result<rt::Json> run_sync(Command c, rt::Invoke& call) {
  switch (c) {
    case Command::tts_stop: return null_or_error(tts_stop());
    case Command::tts_speak: return run_tts_speak(call.args);
    case Command::tts_available: return rt::Json(tts_available());
    case Command::kelvo_gate_open:
    case Command::kelvo_gate_show: return gate_open(call.window);
    case Command::kelvo_app_ready: return app_ready(call.window);
    case Command::kelvo_open_app_window: return open_app_window(call.args);
    case Command::kelvo_tervik_begin: return kelvo_tervik_begin(call);
    case Command::kelvo_tervik_chunk: return kelvo_tervik_chunk(call);
    case Command::kelvo_tervik_cancel: return kelvo_tervik_cancel(call);
    case Command::kelvo_tervik_launch: return kelvo_tervik_launch(call);
    case Command::kelvo_update_begin: return kelvo_update_begin(call);
    case Command::kelvo_update_chunk: return kelvo_update_chunk(call);
    case Command::kelvo_update_install: return kelvo_update_install(call);
    default: return not_built(c);
  }
}

rt::Result<rt::Json> run_async(Command c, rt::Invoke& call) {
  switch (c) {
    case Command::kelvo_window_ctl: return window_ctl(call.window, call.args);
    case Command::kelvo_open_window: return open_window(call.args);
    default: return not_built(c);
  }
}

}  // namespace

std::optional<Command> match_command(std::string_view name) {
  if (name.size() < MIN_NAME || name.size() > MAX_NAME) return std::nullopt;
  const std::size_t len = name.size();
  for (std::size_t k = 0; k < INDEX.counts[len]; ++k) {
    const Entry& e = TABLE[INDEX.slots[len][k]];
    if (e.name == name) return e.command;
  }
  return std::nullopt;
}

std::string_view command_name(Command command) { return entry(command).name; }
bool is_async(Command command) { return entry(command).async; }

bool is_own_page_url(std::string_view label, const rt::Result<std::string>& current_url) {
  if (!current_url) return false;
  auto page = url::Url::parse(*current_url);
  if (!page || !is_https_on_panel_host(*page)) return false;
  return label == "main";
}

bool is_own_page(const rt::Window& window) { return is_own_page_url(window.label(), window.url()); }

bool dispatch_command(rt::Invoke& call) {
  auto command = match_command(call.command);
  if (!command) return false;
  if (!is_async(*command)) {
    auto result = run_sync(*command, call);
    answer(call.reply, std::move(result));
    return true;
  }
  if (*command == Command::kelvo_tervik_install) return kelvo_tervik_install(std::move(call)), true;
  if (*command == Command::kelvo_tervik_installed) return kelvo_tervik_installed(std::move(call)), true;
  rt::App* app = rt::App::current();
  if (app == nullptr) {
    call.reply.reject("the application is not running");
    return true;
  }
  app->workers().spawn([c = *command, moved = std::move(call)]() mutable {
    auto result = run_async(c, moved);
    answer(moved.reply, std::move(result));
  });
  return true;
}

}  // namespace kelvo
