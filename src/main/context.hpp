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

}  // namespace kelvo
