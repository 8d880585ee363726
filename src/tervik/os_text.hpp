// The operating system's text for an error number, as commands answer it.
#pragma once

#include <string>
#include <system_error>

namespace kelvo {

// "<description> (os error <n>)".
inline std::string os_error_text(int err) {
  return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

}  // namespace kelvo
