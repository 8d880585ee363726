#include "title.hpp"

#include "signin/locale.hpp"
#include "signin/text.hpp"

namespace kelvo {

namespace {

std::optional<std::string> text_var(EnvLookup env, const char* name) {
  auto v = env(name);
  if (v && !signin::is_valid_utf8(*v)) return std::nullopt;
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
