// The millisecond wall clock of all sign-in code.
#pragma once

#include <cstdint>

namespace kelvo::signin {

// Milliseconds since the Unix epoch on the wall clock (sub-millisecond part
// truncated); 0 when the clock reads a time before the epoch.
std::int64_t now_ms();

}  // namespace kelvo::signin
