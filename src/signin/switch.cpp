// The shared sign-in switch, apart from the watcher so that the start-up
// hand-off links without the window code.
#include <cstdlib>
#include <string_view>

#include "signin.hpp"
#include "signin/text.hpp"

namespace kelvo {

bool is_shared_signin_enabled() {
  const char* value = std::getenv("KELVO_SHARED_SIGNIN");
  if (value == nullptr) return true;
  const std::string_view text(value);
  if (!signin::is_valid_utf8(text)) return true;
  return signin::trim_unicode_space(text) != "0";
}

}  // namespace kelvo
