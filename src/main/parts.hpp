// The parts of the shell kept apart from the executable.
//
// The executable holds the start-up and the state mode and links neither GTK,
// WebKit nor the HTTP client. It loads a part, a shared library built with it
// and kept in its own folder, only when it needs one:
// - the window part (setup, dispatcher, command bodies over GTK and WebKit)
//   when it opens windows: it hands over the context it built and the
//   argument list, and the part never returns;
// - the sign-out part (the sign-in client) for "--kelvo-signout".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "runtime/app.hpp"

namespace kelvo {

inline constexpr const char* WINDOW_PART = "libkelvo-vireo-window.so";
inline constexpr const char* WINDOW_ENTRY = "kelvo_window_main";
inline constexpr const char* SIGNOUT_PART = "libkelvo-vireo-signout.so";
inline constexpr const char* SIGNOUT_ENTRY = "kelvo_signout_main";

struct WindowStart {
  // sizeof(WindowStart) as the executable sees it: a part from another build
  // with another layout refuses to run instead of misreading it.
  std::size_t size = sizeof(WindowStart);
  rt::AppContext context;
  std::vector<std::string> args;  // the whole argument list, program name first
};

// The window part: chooses the start URL and the title, runs the event loop
// and ends the process; a failure to start is fatal.
using WindowEntry = void (*)(WindowStart* start);
// The sign-out part: runs the sign-out mode and gives its exit status.
using SignoutEntry = int (*)();

// Loads the window part and runs it. A part that cannot be loaded is the
// fatal "error while running kelvo desktop shell".
[[noreturn]] void run_window_part(WindowStart start);

}  // namespace kelvo
