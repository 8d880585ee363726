// The application context: the build-time bundle the webview layer is given.
#pragma once

#include <memory>

#include "runtime/app.hpp"

namespace kelvo {

// The embedded asset table: "/index.html", the compressed placeholder page.
rt::AssetTable embedded_assets();

// Builds the context from the built-in configuration. A defect of the build
// data (a pattern that does not compile, a bad version) is fatal.
rt::AppContext build_app_context(rt::AssetTable assets);

// Builds the context on a thread with an 8 MiB stack and waits for it. Fatal
// when the thread cannot start; exit status 101 when it ends without a context.
rt::AppContext run_context_thread(rt::AssetTable assets);

// The application's permission manifest: allow-/deny- for each of its commands.
rt::Manifest app_manifest();

// The resolved permission table of the grant.
rt::Result<rt::PermissionTable> resolve_permissions();

[[noreturn]] void fatal(std::string_view message);

// The two WebKit switches, in this order.
inline constexpr const char* WEBKIT_SWITCHES[] = {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"};

// Sets the variable to "1", replacing any value; a failure is fatal.
void set_env_flag(const char* name);

// Sets each WebKit switch to "1" when it is absent from the environment; a
// present one, also empty or "0", stays as it is. Only while the process has
// a single thread. Failing to set one is fatal.
void prepare_webkit_switches();


}  // namespace kelvo
