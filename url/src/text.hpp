// Byte-level helpers of the URL parser: UTF-8 repair, percent-encoding and
// percent-decoding. Everything works on UTF-8 text held in std::string.
#pragma once

#include <string>
#include <string_view>

namespace url::detail {

enum class EncodeSet {
  kC0Control,
  kFragment,
  kQuery,
  kSpecialQuery,
  kPath,
  kUserinfo,
  kComponent,
};

// True when byte `c` must be percent-encoded in `set`. Bytes of non-ASCII
// code points are in every set.
bool in_encode_set(unsigned char c, EncodeSet set);

// Appends `input` to `out`, percent-encoding every byte in `set`.
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set);

std::string percent_decode(std::string_view input);

// Replaces every ill-formed UTF-8 sequence by U+FFFD, one per maximal
// subpart, as a browser's decoder does.
std::string repair_utf8(std::string_view input);

bool is_ascii(std::string_view s);
bool is_ascii_alpha(char c);
bool is_ascii_digit(char c);
bool is_ascii_hex_digit(char c);
bool is_ascii_alphanumeric(char c);
char ascii_lower(char c);
void ascii_lowercase(std::string& s);
bool iequals(std::string_view a, std::string_view b);
bool istarts_with(std::string_view s, std::string_view prefix);

}  // namespace url::detail
