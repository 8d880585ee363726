// Text helpers of the sign-in code, also for its users: UTF-8 checks and
// trimming of Unicode white space (the stamp reader, the address path, the
// shared sign-in switch and the blank-token tests all trim this way).
#pragma once

#include <string_view>

namespace kelvo::signin {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// True for the code points of the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// `text` without Unicode white space at either end. Bytes that are not part
// of a well-formed UTF-8 sequence count as non-space and stay.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace kelvo::signin
