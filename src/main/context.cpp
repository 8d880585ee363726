/*
 * Builds the context the webview layer is given: names, assets, icon and permission table, from
 * the built-in configuration. run_context_thread hands the assets to a thread with a larger stack,
 * which runs build_app_context and leaves the result in a job shared with the waiting caller. The
 * permission table is resolved on the way from the default manifests, the application's own
 * manifest and one grant. Bad build data aborts the process from whichever thread finds it, while
 * an exception only leaves the job without a context.
 */
#include "context.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>

#include <algorithm>

#include "command_names.hpp"
#include "kelvo/config.hpp"
#include "os_error.hpp"
#include "runtime/default_commands.hpp"

namespace kelvo {

namespace {

constexpr std::size_t CONTEXT_STACK_SIZE = 8 * 1024 * 1024;

// The declared command names in byte order, so the manifest does not
// depend on the order of declaration.
std::vector<std::string_view> sorted_command_names() {
  std::vector<std::string_view> names;
  for (std::string_view name : COMMAND_NAMES) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

// Checks that the version text is a semantic version (major.minor.patch).
bool is_semver(std::string_view v) {
  int parts = 0;
  std::size_t i = 0;
  // The bound includes the end of the text, so an empty text or a trailing dot, as in "1.2.", gets
  // one more pass, finds no digit and is refused.
  while (i <= v.size()) {
    std::size_t start = i;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
    if (i == start || (v[start] == '0' && i - start > 1)) return false;
    ++parts;
    if (i == v.size()) break;
    if (v[i] != '.') return false;
    ++i;
  }
  return parts == 3;
}

}  // namespace

void fatal(std::string_view message) {
  // A string_view need not end in a NUL, so the length is passed as the precision.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

rt::AssetTable embedded_assets() {
  rt::AssetTable table;
  table.emplace("/index.html", rt::Asset{"text/html", {config::INDEX_HTML_BR.begin(), config::INDEX_HTML_BR.end()}});
  return table;
}

rt::Manifest app_manifest() {
  rt::Manifest manifest;
  manifest.name = "app";
  for (std::string_view command : sorted_command_names()) {
    // The first list of names is what the permission allows, the second what it denies; each
    // command gets one permission of either sort.
    manifest.permissions.push_back({allow_permission(command), {std::string(command)}, {}});
    manifest.permissions.push_back({deny_permission(command), {}, {std::string(command)}});
  }
  return manifest;
}

rt::Result<rt::PermissionTable> resolve_permissions() {
  std::vector<rt::Manifest> manifests = rt::default_manifests();
  // The application's manifest has to be in the list, since the grant below names the allow
  // permissions it defines.
  manifests.push_back(app_manifest());
  rt::Grant grant;
  for (auto p : config::GRANT_PERMISSIONS) grant.permissions.emplace_back(p);
  // Every declared command is granted to the same windows and origins.
  for (std::string_view command : sorted_command_names()) grant.permissions.push_back(allow_permission(command));
  for (auto w : config::GRANT_WINDOWS) grant.windows.emplace_back(w);
  for (const auto& o : config::GRANT_ORIGINS) {
    rt::OriginPattern pattern;
    pattern.kind = o.local ? rt::PageOrigin::Kind::Local : rt::PageOrigin::Kind::Remote;
    pattern.scheme = std::string(o.scheme);
    pattern.host = std::string(o.host);
    grant.origins.push_back(std::move(pattern));
  }
  return rt::PermissionTable::resolve(manifests, {grant});
}

rt::AppContext build_app_context(rt::AssetTable assets) {
  rt::AppContext context;
  context.product_name = std::string(config::PRODUCT_NAME);
  context.version = std::string(config::VERSION);
  context.identifier = std::string(config::IDENTIFIER);
  context.assets = std::move(assets);
  context.global_page_api = config::WITH_GLOBAL_PAGE_API;
  if (!is_semver(config::PACKAGE.version)) fatal("the package version is not a semantic version");
  context.default_icon = rt::Icon{config::WINDOW_ICON_SIZE, config::WINDOW_ICON_SIZE,
                                  {config::WINDOW_ICON_RGBA.begin(), config::WINDOW_ICON_RGBA.end()}};
  auto table = resolve_permissions();
  if (!table) fatal("the permission table does not resolve: " + table.error());
  context.permissions = std::move(*table);
  return context;
}

namespace {

struct ContextThread {
  rt::AssetTable assets;
  std::unique_ptr<rt::AppContext> context;
};

void* context_thread_main(void* arg) {
  auto* job = static_cast<ContextThread*>(arg);
  // An exception that left a thread's start function would end the process in std::terminate.
  // Caught here, it becomes an empty context, which the waiting thread turns into exit status 101.
  try {
    job->context = std::make_unique<rt::AppContext>(build_app_context(std::move(job->assets)));
  } catch (...) {
    job->context.reset();  // ends without a context
  }
  return nullptr;
}

}  // namespace

rt::AppContext run_context_thread(rt::AssetTable assets) {
  // The job lives on this stack frame and the thread writes to it, so the function must not return
  // or read the context before the join.
  ContextThread job{std::move(assets), nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, CONTEXT_STACK_SIZE);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  // pthread_create returns its error number and does not set errno, so the text is made from rc.
  if (rc != 0)
    fatal("unable to create thread with 8MiB stack: " + os_error_text(rc));
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fputs("failed to create the generated application context\n", stderr);
    std::exit(101);
  }
  return std::move(*job.context);
}

void set_env_flag(const char* name) {
  if (setenv(name, "1", 1) != 0) fatal(std::string("unable to set ") + name);
}

void prepare_webkit_switches() {
  // Only an absent variable gives a null pointer; an empty one gives an empty string and is kept.
  for (const char* name : WEBKIT_SWITCHES)
    if (std::getenv(name) == nullptr) set_env_flag(name);
}

}  // namespace kelvo
