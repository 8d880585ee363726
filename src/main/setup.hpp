// The setup routine: slots, the main window and its bootstrap.
#pragma once

#include <string>

#include "runtime/app.hpp"

namespace kelvo {

inline constexpr double MAIN_WIDTH = 1280, MAIN_HEIGHT = 800;
inline constexpr double MAIN_MIN_WIDTH = 480, MAIN_MIN_HEIGHT = 360;

// The main window's settings for a given address to open.
rt::WindowSettings main_window_settings(const std::string& title, const std::string& address,
                                        const std::string& start_url, const std::string& boot_lang);

rt::Status setup_app(rt::App& app, const std::string& title, const std::string& start_url);

}  // namespace kelvo
