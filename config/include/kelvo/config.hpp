// Build-time configuration of the shell, generated from the files in config/
// and dist-stub/. Read-only data; nothing here is read from disk at run time.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "kelvo/panel_settings.hpp"

namespace kelvo::config {

struct PackageInfo {
  std::string_view name;
  std::string_view version;
  std::string_view authors;
  std::string_view description;
  std::string_view internal_name;
};

struct OriginSpec {
  bool local = false;
  std::string_view scheme;
  std::string_view host;  // may hold '*'
};

extern const std::string_view PRODUCT_NAME;
extern const std::string_view VERSION;
extern const std::string_view IDENTIFIER;
extern const std::string_view FRONTEND_DIST;
extern const std::array<std::string_view, 5> BUNDLE_ICONS;
extern const PackageInfo PACKAGE;

// The placeholder page "/index.html", brotli-compressed, and its decompressed size.
extern const std::span<const std::uint8_t> INDEX_HTML_BR;
extern const std::size_t INDEX_HTML_SIZE;

// Default window icon: 32 x 32 pixels of 8-bit RGBA, rows top to bottom.
inline constexpr int WINDOW_ICON_SIZE = 32;
extern const std::span<const std::uint8_t> WINDOW_ICON_RGBA;

// Whether every page gets the webview layer's global page API object.
extern const bool WITH_GLOBAL_PAGE_API;

// The one grant: window label patterns, page origins and the permissions of
// the layer's own commands. The application's commands are declared, and
// their permissions made and granted, by the shell's command registry.
extern const std::string_view GRANT_IDENTIFIER;
extern const std::span<const std::string_view> GRANT_PERMISSIONS;
extern const std::span<const std::string_view> GRANT_WINDOWS;
extern const std::span<const OriginSpec> GRANT_ORIGINS;

}  // namespace kelvo::config
