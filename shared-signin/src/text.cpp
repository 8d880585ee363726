/*
 * Decodes UTF-8 one sequence at a time and builds the validity check and the trimming on that. An
 * ill-formed sequence ends the check, whereas trimming steps over one byte and counts it as
 * non-space. The trimmed result is a view into the caller's text, so that text must outlive it.
 */
#include "signin/text.hpp"

#include <cstddef>
#include <optional>

namespace kelvo::signin {
namespace {

// The length is 1 to 4, never 0, which keeps the loops below moving forward.
struct Decoded {
  char32_t cp;
  std::size_t length;
};

// Decodes the sequence that starts at `at`; nothing when it is ill-formed.
std::optional<Decoded> decode_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // 0xC0 and 0xC1 could start nothing but overlong forms, so the range begins at 0xC2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1Fu;
    min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0Fu;
    min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07u;
    min = 0x10000;
  } else {
    return std::nullopt;
  }
  // Must come before the loop, which reads up to length - 1 bytes past the lead.
  if (text.size() - at < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char c = byte(at + i);
    if ((c & 0xC0u) != 0x80u) return std::nullopt;
    // Six bits are added per byte: E2 80 83 goes from 0x2 to 0x80 to 0x2003.
    cp = (cp << 6) | (c & 0x3Fu);
  }
  // The minimum catches overlong forms: E0 80 AF decodes to 0x2F, below 0x800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, length};
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto d = decode_at(text, at);
    if (!d) return false;
    at += d->length;
  }
  return true;
}

bool is_unicode_white_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_unicode_space(std::string_view text) {
  // While begin equals the size, no non-space has been seen; a text of white space alone ends that
  // way and gives an empty view.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto d = decode_at(text, at);
    const std::size_t length = d ? d->length : 1;
    if (!d || !is_unicode_white_space(d->cp)) {
      if (begin == text.size()) begin = at;
      // Moves with each non-space, so inner spaces stay: " a b " ends with begin 1 and end 4.
      end = at + length;
    }
    at += length;
  }
  if (begin >= end) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

}  // namespace kelvo::signin
