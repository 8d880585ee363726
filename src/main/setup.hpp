// The setup routine: slots, the main window and its bootstrap.
#pragma once

#include <string>

#include "parts.hpp"
#include "runtime/app.hpp"

namespace kelvo {

inline constexpr double MAIN_WIDTH = 1280, MAIN_HEIGHT = 800;
inline constexpr double MAIN_MIN_WIDTH = 480, MAIN_MIN_HEIGHT = 360;

// The main window's settings: made with no page (main_page_address gives its
// first).
rt::WindowSettings main_window_settings(const std::string& title, const std::string& start_url,
                                        const std::string& boot_lang);

// The page the main window opens for the hand-off's answer `address`.
rt::PageAddress main_page_address(const std::string& address);

// The address the main window opens: the answer of the hand-off that
// `handoff` began, once it has ended (its last seen sign-out is taken over),
// or, when none was begun or it did not run, hand_off_shared_session run here.
std::string handoff_address(BegunHandoff* handoff, const std::string& start_url);

// `handoff`: the hand-off begun beside the window part's start (null: the
// routine runs the hand-off itself). The main window is made and shown at
// once; its first load and the sign-out checks follow the hand-off's answer,
// from the event loop when it comes after the routine has returned.
rt::Status setup_app(rt::App& app, const std::string& title, const std::string& start_url,
                     BegunHandoff* handoff = nullptr);

}  // namespace kelvo
