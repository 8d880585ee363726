/*
 * Ends the shared sign-in in a fixed order under the device lock, which is held until the function
 * returns. The token is read before the item is deleted because the server call needs it, and the
 * stamp comes last so that a failed deletion leaves it alone.
 */
#include "signin/signout.hpp"

#include <limits>
#include <system_error>

#include "signin/clock.hpp"
#include "signin/lock.hpp"
#include "signin/net/calls.hpp"
#include "signin/stamp.hpp"

namespace kelvo::signin {

std::int64_t next_signed_out_at(std::int64_t previous, std::int64_t now) {
  // Adding 1 to the largest value would overflow. With previous 1000, a clock set back to 900
  // gives 1001, and a clock at 5000 gives 5000.
  const std::int64_t after = previous == std::numeric_limits<std::int64_t>::max() ? previous : previous + 1;
  return std::max(now, after);
}

std::expected<bool, SigninError> sign_out_everywhere(const SigninContext& context) {
  const auto lock = acquire_device_lock(context.dir, context.lock_wait);
  if (!lock) return std::unexpected(SigninError::busy());

  const auto record = read_shared_record(context.identity);
  if (!record) return std::unexpected(SigninError::no_vault());
  if (*record) request_logout(context.client, (*record)->refresh_token);

  // Runs even when no valid record was read, so an item whose text does not parse goes too.
  if (!delete_vault_record(context.identity)) return std::unexpected(SigninError::no_vault());

  std::error_code ignored;
  std::filesystem::create_directories(context.dir, ignored);
  write_signed_out_at(context.dir, next_signed_out_at(read_signed_out_at(context.dir), now_ms()));
  return record->has_value();
}

}  // namespace kelvo::signin
