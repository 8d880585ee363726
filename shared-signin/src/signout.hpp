// Sign-out everywhere: ends the shared sign-in of this user on this machine
// and at the server, and tells every running program through the stamp.
#pragma once

#include <expected>

#include "signin/context.hpp"
#include "signin/error.hpp"

namespace kelvo::signin {

// Under the device lock: reads the record, asks the server to sign out
// everywhere with its refresh token (outcome ignored), deletes the item,
// then writes the stamp max(now_ms, old stamp + 1). True when a valid record
// was stored and is now gone, false when there was none. Fails with Busy
// (lock not taken; nothing changed) or NoVault (the store could not be read
// or the item not deleted; the stamp is then not written).
std::expected<bool, SigninError> sign_out_everywhere(const SigninContext& context);

// The stamp that follows `previous` at time `now`: the larger of `now` and
// previous + 1 (previous itself when it is the largest value).
std::int64_t next_signed_out_at(std::int64_t previous, std::int64_t now);

}  // namespace kelvo::signin
