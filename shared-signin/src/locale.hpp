// Whether a locale name or language entry names Persian.
#pragma once

#include <string_view>

namespace kelvo::signin {

// Trims Unicode white space, keeps what stands before the first '-', '.', '@'
// or '_', lower-cases ASCII letters and compares with fa, fas, per, pes, prs.
bool is_persian_locale(std::string_view text);

}  // namespace kelvo::signin
