// UTF-8 sequences as the URL parser reads them, for the project's other code
// that must tell well-formed text from ill-formed by the same rule.
#pragma once

#include <cstddef>
#include <string_view>

namespace url {

// The UTF-8 sequence at the start of `text` (not empty): its length in bytes
// and whether it is well formed (no surrogates, no overlong forms, nothing
// above U+10FFFF). An ill-formed sequence's length is its maximal subpart, at
// least one byte: where a decoder writes one U+FFFD and goes on.
struct Utf8Sequence {
  std::size_t length = 1;
  bool well_formed = false;
};
Utf8Sequence utf8_sequence(std::string_view text);

}  // namespace url
