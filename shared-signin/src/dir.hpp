// The sign-in directory: where the device lock and the signed-out stamp live.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelvo::signin {

// The sign-in directory, computed afresh on each call from the environment:
// KELVO_SIGNIN_DIR when set and not empty (verbatim); otherwise
// XDG_RUNTIME_DIR (or the system temporary directory) joined with
// "kelvo-signin-" and the 8-digit suffix of HOME. Never fails, creates nothing.
std::filesystem::path resolve_signin_dir();

// FNV-1a over `bytes`, kept to the low 32 bits of the 64-bit variant
// (offset basis 0x84222325, prime 0x1b3, arithmetic modulo 2^32).
std::uint32_t fnv1a_low32(std::string_view bytes);

// The 8 lower-case hexadecimal digits that follow "kelvo-signin-" for a home
// directory text; `home` must already be the text the rule uses (empty for an
// unset or non-UTF-8 HOME).
std::string signin_dir_suffix(std::string_view home);

}  // namespace kelvo::signin
