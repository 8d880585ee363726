#include "locale.hpp"

#include <array>
#include <string>

#include "text.hpp"

namespace kelvo::signin {

bool is_persian_locale(std::string_view text) {
  std::string_view t = trim_unicode_space(text);
  if (t.empty()) return false;
  t = t.substr(0, t.find_first_of("-.@_"));
  std::string code(t);
  for (char& ch : code)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  static constexpr std::array<std::string_view, 5> persian = {"fa", "fas", "per", "pes", "prs"};
  for (auto p : persian)
    if (code == p) return true;
  return false;
}

}  // namespace kelvo::signin
