#include <string>
#include <unistd.h>

#include "signin_log.hpp"
#include "signin/log.hpp"

namespace kelvo {

void signin_log(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 16);
  line.append("[kelvo-signin] ").append(text).push_back('\n');
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n <= 0) return;  // a log line that cannot be written is not reported
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void install_signin_log() { signin::set_log_sink(&signin_log); }

}  // namespace kelvo
