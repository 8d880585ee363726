/*
 * Keeps the sign-out stamp as one decimal number in a file. Reading and writing both check the
 * directory first and then open the file relative to its descriptor, so the directory's path is
 * not resolved a second time. A failure comes back as 0 from the reader and as false from the
 * writer.
 */
#include "signin/stamp.hpp"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "signin/fs.hpp"
#include "signin/text.hpp"

namespace kelvo::signin {

std::int64_t parse_signed_out_at(std::string_view content) {
  if (!is_valid_utf8(content)) return 0;
  std::string_view text = trim_unicode_space(content);
  bool negative = false;
  // One sign at most is taken off: "+-5" still has its '-' at the digit test and gives 0.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
  }
  // Parse the digits with their sign so that the most negative value fits.
  const std::string signed_digits = (negative ? "-" : "") + std::string(text);
  std::int64_t value = 0;
  const char* end = signed_digits.data() + signed_digits.size();
  // from_chars accepts a leading '-' but no '+', so a plus sign is not put back.
  // 9223372036854775808 is one too large and gives 0.
  const auto [ptr, ec] = std::from_chars(signed_digits.data(), end, value);
  if (ec != std::errc() || ptr != end) return 0;
  return value;
}

std::string format_signed_out_at(std::int64_t stamp) { return std::to_string(stamp) + "\n"; }

std::int64_t read_signed_out_at(const std::filesystem::path& dir) {
  auto dirfd = detail::open_own_dir(dir);
  if (!dirfd || !detail::check_not_shared(dirfd->get())) return 0;
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the fstat below then
  // refuses it, looking at the very file that would be read.
  detail::UniqueFd fd(::openat(dirfd->get(), SIGNED_OUT_AT_FILE,
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return 0;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  const auto content = detail::read_all(fd.get());
  return content ? parse_signed_out_at(*content) : 0;
}

bool write_signed_out_at(const std::filesystem::path& dir, std::int64_t stamp) {
  auto dirfd = detail::open_own_dir(dir);
  if (!dirfd || !detail::check_not_shared(dirfd->get())) return false;
  // O_TRUNC clears the old digits, so a shorter number leaves no tail of a longer one.
  detail::UniqueFd fd(::openat(dirfd->get(), SIGNED_OUT_AT_FILE,
                               O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd) return false;
  return detail::write_all(fd.get(), format_signed_out_at(stamp));
}

}  // namespace kelvo::signin
