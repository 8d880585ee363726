/*
 * Checks UTF-8 byte by byte and converts text to and from percent-encoding, with ASCII-only
 * character tests beside it. utf8_sequence measures one sequence, and repair_utf8 walks the text
 * by the lengths it returns. in_encode_set decides per byte what percent_encode_append must
 * escape, while hex_value serves both the decoder and the hex digit test. No function here keeps
 * state between calls.
 */
#include "text.hpp"

#include <cstdint>

#include "url/utf8.hpp"

namespace url {

// `text` must not be empty, since the first byte is read unchecked. For an ill-formed sequence the
// length counts the bytes that were still valid as a prefix, at least 1: E2 82 41 gives {2,
// false}, and 41 is left for the next call.
Utf8Sequence utf8_sequence(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, true};
  std::size_t needed = 0;
  unsigned char lower = 0x80;  // the range of the byte after the lead
  unsigned char upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    // The narrowed bounds refuse overlong forms (E0, F0), surrogates (ED) and values above
    // U+10FFFF (F4).
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    return {1, false};
  }
  std::size_t j = 1;
  for (std::size_t k = 0; k < needed; ++k, ++j) {
    if (j >= text.size() || byte(j) < lower || byte(j) > upper) return {j, false};
    // Only the first continuation byte has a narrowed range; later ones take the full 80 to BF.
    lower = 0x80;
    upper = 0xBF;
  }
  return {j, true};
}

}  // namespace url

namespace url::detail {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  // The sets build on each other from query to path to userinfo to component. The fragment set
  // stands apart: it has the backtick but not '#'.
  switch (set) {
    case EncodeSet::kC0Control:
      return false;
    case EncodeSet::kFragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::kQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::kSpecialQuery:
      return in_encode_set(c, EncodeSet::kQuery) || c == '\'';
    case EncodeSet::kPath:
      return in_encode_set(c, EncodeSet::kQuery) || c == '?' || c == '^' || c == '`' ||
             c == '{' || c == '}';
    case EncodeSet::kUserinfo:
      return in_encode_set(c, EncodeSet::kPath) || c == '/' || c == ':' || c == ';' ||
             c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
    case EncodeSet::kComponent:
      return in_encode_set(c, EncodeSet::kUserinfo) || (c >= '$' && c <= '&') || c == '+' ||
             c == ',';
  }
  return true;
}

// '%' is in no set but kComponent, so with the others an existing "%41" passes through unchanged
// instead of becoming "%2541".
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set) {
  for (char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_encode_set(c, set)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
}

// Decodes in one pass, so "%2541" gives "%41" and no more. An incomplete or non-hex escape such as
// "%4" is copied as it stands, and the result may be ill-formed UTF-8.
std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && hex_value(input[i + 1]) >= 0 &&
        hex_value(input[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}

std::string repair_utf8(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size();) {
    const Utf8Sequence sequence = utf8_sequence(input.substr(i));
    if (sequence.well_formed) {
      out.append(input.substr(i, sequence.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += sequence.length;  // a failing byte starts the next sequence
  }
  return out;
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex_digit(char c) { return hex_value(c) >= 0; }
bool is_ascii_alphanumeric(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

void ascii_lowercase(std::string& s) {
  for (char& c : s) c = ascii_lower(c);
}

// Folds A to Z only; bytes of non-ASCII characters must match exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

}  // namespace url::detail
