// Remote-desktop engine control: the four page commands with which the
// remote-desktop panel starts the engine's user service, sets or renews its
// access password and reads its state. The shell only finds the engine, runs
// it or the system tools with fixed arguments, and passes results back.
//
// The commands serve only a build whose built-in panel address is the
// remote-desktop panel's; in every other build each answers
// "not the remote-desktop app" and does nothing else.
//
// Each command takes the call and answers it itself: the quick checks are
// made at once, the programs run as one job on the blocking pool, whose end
// answers the page (no worker waits for a program, which may be pkexec
// waiting for the user).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/panel_settings.hpp"
#include "runtime/app.hpp"

namespace kelvo {

// The part of the built-in panel address that makes a remote-desktop build.
inline constexpr std::string_view REMOTE_DESKTOP_PANEL_PATH = "/app/remote-desktop";

// Whether `panel_url` is the remote-desktop panel's; for this build:
// is_remote_desktop_panel(DEFAULT_PANEL_URL).
constexpr bool is_remote_desktop_panel(std::string_view panel_url) {
  return panel_url.find(REMOTE_DESKTOP_PANEL_PATH) != std::string_view::npos;
}

// The remote-desktop gate: nothing in a remote-desktop build, else the error
// "not the remote-desktop app".
rt::Status remote_desktop_gate(std::string_view panel_url = DEFAULT_PANEL_URL);

// The engine locations in the order they are tried: "engine/kelvoremotedesktop"
// beside the running executable (when its path is known and has a parent),
// then /opt/kelvo-remote-desktop/, then /usr/bin/.
std::vector<std::filesystem::path> rd_engine_candidates(const std::optional<std::filesystem::path>& executable);

// The first candidate that is a regular file (links followed); a path that
// cannot be examined counts as absent.
std::optional<std::filesystem::path> first_rd_engine(const std::vector<std::filesystem::path>& candidates);

// The engine program of this machine, or none.
std::optional<std::filesystem::path> find_rd_engine();

// Runs the engine with one argument, APPDIR set to its folder, standard input
// from the null device; answers what it wrote on standard output until it
// ended, as UTF-8 (invalid sequences replaced by U+FFFD, a NUL kept as
// U+0000) without white space at either end, or the operating system's error
// text.
rt::Result<std::string> run_rd_engine(const std::filesystem::path& engine, std::string_view argument);

std::string make_engine_missing_error();  // "engine not installed"

// The password rule: at least 8 characters, at most 128 bytes of UTF-8, and no
// double or single quote.
bool is_acceptable_rd_password(std::string_view password);

// EngineInfo from the engine's "--kelvo-info" output: the first line that
// begins with '{' (after leading white space), parsed as JSON (an empty
// object when it is not JSON or there is none), `installed` set to true and
// `id` set to null unless `service` is true.
rt::Json engine_info_from_output(std::string_view output);

// The command bodies after the gate (and, for the password, the rule), run to
// their end on the calling thread. Exposed for tests.
rt::Result<rt::Json> rd_start();
rt::Result<rt::Json> rd_set_password(const std::string& password);
rt::Result<rt::Json> rd_new_password();
rt::Result<rt::Json> rd_info();

// The page commands.
void kelvo_rd_start(rt::Invoke call);
void kelvo_rd_set_password(rt::Invoke call);
void kelvo_rd_new_password(rt::Invoke call);
void kelvo_rd_info(rt::Invoke call);

}  // namespace kelvo
