#include "title.hpp"

#include "signin/locale.hpp"

namespace kelvo {

namespace {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xe ? 3 : (b0 >> 3) == 0x1e ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    i += len;
  }
  return true;
}

std::optional<std::string> text_var(EnvLookup env, const char* name) {
  auto v = env(name);
  if (v && !valid_utf8(*v)) return std::nullopt;
  return v;
}

}  // namespace

std::string choose_main_title(EnvLookup env) {
  std::optional<std::string> locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto v = text_var(env, name);
    if (!v) continue;
    auto trimmed = signin::trim_unicode_space(*v);
    if (!trimmed.empty()) {
      locale = std::string(trimmed);
      break;
    }
  }
  if (!locale) return std::string(ENGLISH_TITLE);
  if (*locale == "C" || *locale == "POSIX" || locale->starts_with("C.")) return std::string(ENGLISH_TITLE);

  std::string candidate = *locale;
  if (auto language = text_var(env, "LANGUAGE")) {
    std::string_view rest = signin::trim_unicode_space(*language);
    for (;;) {
      auto colon = rest.find(':');
      auto entry = signin::trim_unicode_space(rest.substr(0, colon));
      if (!entry.empty()) {
        candidate = std::string(entry);
        break;
      }
      if (colon == std::string_view::npos) break;
      rest = rest.substr(colon + 1);
    }
  }
  return std::string(signin::is_persian_locale(candidate) ? PERSIAN_TITLE : ENGLISH_TITLE);
}

}  // namespace kelvo
