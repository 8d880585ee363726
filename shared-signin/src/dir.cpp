#include "signin/dir.hpp"

#include <cstdio>
#include <cstdlib>

#include "signin/text.hpp"

namespace kelvo::signin {
namespace {

// The value of an environment variable, or nothing when unset or empty.
std::string_view non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

}  // namespace

std::uint32_t fnv1a_low32(std::string_view bytes) {
  std::uint32_t hash = 0x84222325u;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x1b3u;
  }
  return hash;
}

std::string signin_dir_suffix(std::string_view home) {
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(fnv1a_low32(home)));
  return std::string(digits, 8);
}

std::filesystem::path resolve_signin_dir() {
  if (const auto own = non_empty_env("KELVO_SIGNIN_DIR"); !own.empty()) return std::filesystem::path(own);

  std::filesystem::path base;
  if (const auto runtime = non_empty_env("XDG_RUNTIME_DIR"); !runtime.empty()) {
    base = runtime;
  } else if (const char* tmp = std::getenv("TMPDIR")) {
    base = tmp;
  } else {
    base = "/tmp";
  }

  std::string_view home = non_empty_env("HOME");
  if (!is_valid_utf8(home)) home = {};
  return base / ("kelvo-signin-" + signin_dir_suffix(home));
}

}  // namespace kelvo::signin
