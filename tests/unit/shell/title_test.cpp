/*
 * Checks which main window title the environment selects and which locale names count as Persian.
 * The title rows go through the fake environment map, which is replaced for each row and emptied
 * at the end.
 */
#include <gtest/gtest.h>

#include "fake_env.hpp"
#include "signin/locale.hpp"
#include "title.hpp"

using namespace kelvo;

TEST(MainTitle, ChosenByLocaleAndLanguage) {
  const std::string en(ENGLISH_TITLE), fa(PERSIAN_TITLE);
  struct Case {
    std::map<std::string, std::string> env;
    std::string expected;
  };
  // The first of LC_ALL, LC_MESSAGES and LANG that is not blank gives the locale. Unless that is a
  // C or POSIX one, the first entry of LANGUAGE that is not blank then decides: en:fa gives
  // English, :fa gives Persian. The lower-case posix is not treated as POSIX.
  const std::vector<Case> cases = {
      {{{"LANGUAGE", "fa"}}, en},  // LANGUAGE counts only beside a locale
      {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "fa"}}, en},
      {{{"LANG", "POSIX"}, {"LANGUAGE", "fa"}}, en},
      {{{"LANG", "C"}, {"LANGUAGE", "fa"}}, en},
      {{{"LANG", "posix"}, {"LANGUAGE", "fa"}}, fa},
      {{{"LC_ALL", " \t "}, {"LANG", "fa_IR.UTF-8"}}, fa},
      {{{"LC_ALL", "en_US.UTF-8"}, {"LANG", "fa_IR.UTF-8"}}, en},
      {{{"LC_MESSAGES", "fa_IR"}, {"LANG", "en_US"}}, fa},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fa:en"}}, fa},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "en:fa"}}, en},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", ":fa"}}, fa},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "  : fa : en"}}, fa},
      {{{"LANG", "fa_IR"}, {"LANGUAGE", "   "}}, fa},
      {{{"LANG", "fa_IR"}, {"LANGUAGE", "\xff"}}, fa},  // not UTF-8: absent
      {{}, en},
  };
  for (const auto& c : cases) {
    fake_env() = c.env;
    std::string label;
    for (const auto& [k, v] : c.env) label += k + "=" + v + " ";
    EXPECT_EQ(choose_main_title(fake_lookup), c.expected) << label;
  }
  fake_env().clear();
}

// The em dash (U+2014) spelled out as its bytes: an en dash or a hyphen
// written in its place does not pass, whatever the length.
TEST(MainTitle, EnglishTitleKeepsItsDash) {
  const std::string em_dash_title = "Sonavera \xE2\x80\x94 Sound Studio";
  EXPECT_EQ(std::string(ENGLISH_TITLE), em_dash_title);
  // With no variables at all the choice falls to English, so this also checks the constant as the
  // chooser returns it.
  fake_env().clear();
  EXPECT_EQ(choose_main_title(fake_lookup), em_dash_title);
}

// The name is trimmed, its case is ignored, and the part before the separator must equal a whole
// code. That is why far and persian fail although both contain a Persian code's letters or name.
TEST(PersianLocale, Table) {
  for (const char* yes : {"fa", "FA_ir", "  fa_IR.UTF-8 ", "fa-AF", "fa@latin", "pes_IR", "prs", "PER", "fas"})
    EXPECT_TRUE(signin::is_persian_locale(yes)) << yes;
  for (const char* no : {"", "_IR", "far", "f", "persian", "en_US", "   "})
    EXPECT_FALSE(signin::is_persian_locale(no)) << no;
}
