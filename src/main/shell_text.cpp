#include "shell_text.hpp"

#include <cstdlib>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "bridge/bridge_script.hpp"
#include "context.hpp"
#include "kelvo/panel_settings.hpp"
#include "signin/text.hpp"
#include "url/url.hpp"

namespace kelvo {

std::optional<std::string> read_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

namespace {

// Full Unicode lower-case mapping (root locale), UTF-8 in and out.
std::string lower_full(std::string_view s) {
  UErrorCode err = U_ZERO_ERROR;
  std::u16string wide(s.size() + 1, u'\0');
  int32_t wide_len = 0;
  u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &wide_len, s.data(), static_cast<int32_t>(s.size()), &err);
  if (U_FAILURE(err)) return {};
  wide.resize(static_cast<std::size_t>(wide_len));
  std::u16string lowered(wide.size() * 3 + 1, u'\0');
  err = U_ZERO_ERROR;
  int32_t lowered_len = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), wide.data(),
                                     static_cast<int32_t>(wide.size()), "", &err);
  if (U_FAILURE(err)) return {};
  std::string out(static_cast<std::size_t>(lowered_len) * 3 + 1, '\0');
  int32_t out_len = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, lowered.data(), lowered_len, &err);
  if (U_FAILURE(err)) return {};
  out.resize(static_cast<std::size_t>(out_len));
  return out;
}

}  // namespace

std::string boot_language(EnvLookup env) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = env(name);
    if (!value || !signin::is_valid_utf8(*value)) continue;
    std::string_view part(*value);
    part = part.substr(0, part.find_first_of("_.-@"));
    std::string lowered = lower_full(part);
    if (lowered.size() == 2) return lowered;
  }
  return {};
}

namespace {

bool needs_code_point_escape(UChar32 c) {
  if (c == 0x20) return false;
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:          // Cc
    case U_FORMAT_CHAR:           // Cf
    case U_SURROGATE:             // Cs
    case U_PRIVATE_USE_CHAR:      // Co
    case U_UNASSIGNED:            // Cn
    case U_LINE_SEPARATOR:        // Zl
    case U_PARAGRAPH_SEPARATOR:   // Zp
    case U_SPACE_SEPARATOR:       // Zs
      return true;
    default:
      return false;
  }
}

void append_code_point_escape(std::string& out, UChar32 c) {
  static constexpr char digits[] = "0123456789abcdef";
  char buf[8];
  int n = 0;
  auto v = static_cast<uint32_t>(c);
  do {
    buf[n++] = digits[v & 0xf];
    v >>= 4;
  } while (v != 0);
  out += "\\u{";
  while (n > 0) out += buf[--n];
  out += '}';
}

}  // namespace

std::string quote_js_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, n, c);
    if (c < 0) {
      // Not UTF-8: the value cannot hold the byte, so it stands as U+FFFD.
      out += "\\u{fffd}";
      continue;
    }
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (needs_code_point_escape(c))
      append_code_point_escape(out, c);
    else
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  out += '"';
  return out;
}

std::string main_bootstrap(std::string_view start_url, std::string_view boot_lang) {
  std::string s = "window.__KV_PANEL_URL=";
  s += quote_js_string(start_url);
  s += ";\nwindow.__KV_BOOT_LANG=";
  s += quote_js_string(boot_lang);
  s += ";\n";
  s += BRIDGE_SCRIPT;
  return s;
}

std::string extra_window_bootstrap(std::string_view panel_url) {
  // Quoted like the main window's values: a serialised URL can still hold a
  // backslash in its query or fragment.
  std::string s = "window.__KV_PANEL_URL=";
  s += quote_js_string(panel_url);
  s += ";\n";
  s += BRIDGE_SCRIPT;
  return s;
}

bool is_web_address(std::string_view address) { return address.size() >= 4 && address.substr(0, 4) == "http"; }

std::string filter_window_label(const std::optional<std::string>& wanted) {
  static constexpr std::string_view fallback = "kelvo-game";
  std::string label;
  if (wanted) {
    for (char ch : *wanted) {
      if (label.size() == 48) break;
      const bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
      if (keep) label += ch;
    }
  }
  return label.empty() ? std::string(fallback) : label;
}

double limit(double v, double lo, double hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

}  // namespace kelvo
