/*
 * Runs the shell's small text and environment helpers against tables of inputs and exact expected
 * results. Locale lookups read a map that the tests fill and clear, while the WebKit switches are
 * checked in the real process environment, under a guard that puts the old values back. Quoted
 * strings are checked by their exact spelling and by letting JavaScriptCore evaluate them, so a
 * literal must both look right and read back as the same text. The bootstrap tests pass their
 * quoted assignment through that same evaluator.
 */
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include "fake_env.hpp"
#include "kelvo/panel_settings.hpp"
#include "shell_text.hpp"
#include "url/url.hpp"

#include <cstdlib>

using namespace kelvo;

TEST(StartUrl, OnlyHttpsOnThePanelHostAtPositionOne) {
  const std::string panel(DEFAULT_PANEL_URL);
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  // Element 0 is the program name, so a list of none or one gives the default panel. The host is
  // compared whole and without regard to case: evilapp.kelvo.com and sub.app.kelvo.com both end in
  // the right text and still fall back, as does the form with a trailing dot. User info and a port
  // do not change the choice.
  const std::vector<Case> cases = {
      {{}, panel},
      {{"kelvo-vireo"}, panel},
      {{"kelvo-vireo", "https://app.kelvo.com/app/other?x=1"}, "https://app.kelvo.com/app/other?x=1"},
      {{"kelvo-vireo", "HTTPS://APP.Kelvo.COM/x"}, "HTTPS://APP.Kelvo.COM/x"},  // kept as typed
      {{"kelvo-vireo", "https://user:pw@app.kelvo.com:8443/"}, "https://user:pw@app.kelvo.com:8443/"},
      {{"kelvo-vireo", "http://app.kelvo.com/app/vireo"}, panel},
      {{"kelvo-vireo", "https://panel.kelvo.com/"}, panel},
      {{"kelvo-vireo", "https://app.kelvo.com./"}, panel},
      {{"kelvo-vireo", "https://evilapp.kelvo.com/"}, panel},
      {{"kelvo-vireo", "https://sub.app.kelvo.com/"}, panel},
      {{"kelvo-vireo", "not a url"}, panel},
      {{"kelvo-vireo", "--kelvo-signout=1"}, panel},
      {{"kelvo-vireo", "--flag", "https://app.kelvo.com/x"}, panel},  // only position 1 counts
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(choose_start_url(c.args), c.expected) << joined;
  }
}

TEST(BootLanguage, FirstVariableWithATwoByteLanguagePart) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string expected;
  };
  // The language part ends at the first underscore, dot, hyphen or at sign, and its bytes are
  // counted after lower-casing. LC_MESSAGES=C leaves one byte and is passed over, then
  // LANG=fa_IR.UTF-8 leaves fa, which is taken.
  const std::vector<Case> cases = {
      {{{"LC_MESSAGES", "C"}, {"LANG", "fa_IR.UTF-8"}}, "fa"},
      {{{"LC_ALL", "EN_us"}}, "en"},
      {{{"LANG", "pt-BR"}}, "pt"},
      {{{"LANG", "sr@latin"}}, "sr"},
      {{{"LANG", "eng_GB"}}, ""},
      {{{"LANG", "POSIX"}}, ""},
      {{}, ""},
      {{{"LC_ALL", ""}, {"LANG", "de_DE"}}, "de"},
      {{{"LC_ALL", "Ω"}}, "ω"},         // one 2-byte letter, lower-cased
      {{{"LC_ALL", "\xff\xfe"}, {"LANG", "it"}}, "it"},  // not UTF-8: skipped
      {{{"LC_ALL", " en"}}, ""},         // no white space removed: 3 bytes
      {{{"LC_ALL", "İ"}}, ""},           // full mapping gives i + combining dot: 3 bytes
      {{{"LC_ALL", "fr.UTF-8"}, {"LANG", "de"}}, "fr"},
  };
  for (const auto& c : cases) {
    // Replacing the whole map drops the previous row's variables, which could otherwise win the
    // lookup.
    fake_env() = c.env;
    EXPECT_EQ(boot_language(fake_lookup), c.expected) << (c.env.empty() ? "" : c.env.begin()->second);
  }
  fake_env().clear();
}

namespace {

// Evaluates the literal in JavaScriptCore and returns the string value it has.
std::string evaluate_literal(const std::string& literal) {
  JSCContext* ctx = jsc_context_new();
  JSCValue* value = jsc_context_evaluate(ctx, literal.c_str(), static_cast<gssize>(literal.size()));
  std::string out;
  // Checked before the type, so that a literal the engine rejects shows its error message in the
  // failed comparison.
  if (JSCException* e = jsc_context_get_exception(ctx)) {
    out = std::string("<exception: ") + jsc_exception_get_message(e) + ">";
  } else if (jsc_value_is_string(value)) {
    // Fetched as bytes with a length because a value may hold U+0000, where a C string would end
    // early.
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize n = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &n));
    // Copies the text while bytes still owns it; the unref below may free the data.
    out.assign(data, n);
    g_bytes_unref(bytes);
  } else {
    out = "<not a string>";
  }
  g_object_unref(value);
  g_object_unref(ctx);
  return out;
}

}  // namespace

TEST(QuoteJsString, RoundTripsThroughAScriptEngine) {
  // The NUL in the third value is added as a single char, since a string built from a plain
  // literal would stop there.
  const std::vector<std::string> values = {
      "https://app.kelvo.com/app/vireo?standalone=1&sv=1.0.0.11",
      "https://app.kelvo.com/a\"b\\c'd",
      std::string("tab\tcr\rlf\nnul") + '\0' + "end",
      "e\xcc\x81 combining",               // U+0301 after e
      "line\xe2\x80\xa8sep\xe2\x80\xa9para",  // U+2028, U+2029
      "nbsp\xc2\xa0 zwj\xe2\x80\x8d bom\xef\xbb\xbf",
      "\x01\x1f\x7f\xc2\x80",
      "فارسی and 日本語 and 🎵",
      "</script><script>alert(1)</script>",
      "",
  };
  for (const auto& v : values) {
    const std::string literal = quote_js_string(v);
    EXPECT_EQ(evaluate_literal(literal), v) << literal;
  }
}

TEST(QuoteJsString, EscapesExactlyAsRequired) {
  EXPECT_EQ(quote_js_string("a\\b\"c"), "\"a\\\\b\\\"c\"");
  EXPECT_EQ(quote_js_string("\t\r\n"), "\"\\t\\r\\n\"");
  EXPECT_EQ(quote_js_string(std::string(1, '\0')), "\"\\0\"");
  EXPECT_EQ(quote_js_string("a b'c"), "\"a b'c\"");
  EXPECT_EQ(quote_js_string("e\xcc\x81"), "\"e\\u{301}\"");
  EXPECT_EQ(quote_js_string("\xc2\xa0"), "\"\\u{a0}\"");
  EXPECT_EQ(quote_js_string("\x01"), "\"\\u{1}\"");
  EXPECT_EQ(quote_js_string("\xe2\x80\xa8"), "\"\\u{2028}\"");
  EXPECT_EQ(quote_js_string("\xee\x80\x80"), "\"\\u{e000}\"");  // private use
  EXPECT_EQ(quote_js_string("é"), "\"é\"");
}

TEST(Bootstrap, MainAndExtraWindowForms) {
  const std::string main = main_bootstrap("https://app.kelvo.com/x", "fa");
  EXPECT_TRUE(main.starts_with("window.__KV_PANEL_URL=\"https://app.kelvo.com/x\";\nwindow.__KV_BOOT_LANG=\"fa\";\n"));
  const std::string extra = extra_window_bootstrap("https://app.kelvo.com/app/vireo?standalone=1&sv=1.0.0.11");
  EXPECT_TRUE(extra.starts_with("window.__KV_PANEL_URL=\"https://app.kelvo.com/app/vireo?standalone=1&sv=1.0.0.11\";\n"));
  // The equals sign is part of the search, so what is ruled out is an assignment; the bare name
  // may still occur in the script.
  EXPECT_EQ(extra.find("__KV_BOOT_LANG="), std::string::npos);
}

TEST(Bootstrap, ExtraWindowQuotesThePanelUrl) {
  // A serialised URL keeps a backslash in its query and fragment.
  auto parsed = url::Url::parse("https://app.kelvo.com/app/vireo?a=\\b\";c#f\\");
  ASSERT_TRUE(parsed);
  const std::string panel = parsed->href();
  // Guards the test itself: without a backslash left in the serialised URL, the checks below would
  // pass without exercising the escape.
  ASSERT_NE(panel.find('\\'), std::string::npos) << panel;
  const std::string extra = extra_window_bootstrap(panel);
  // The semicolon inside the query is followed by c, not by a line feed, so the first match is the
  // end of the statement.
  const std::string first_line = extra.substr(0, extra.find(";\n"));
  ASSERT_TRUE(first_line.starts_with("window.__KV_PANEL_URL=")) << first_line;
  EXPECT_EQ(evaluate_literal(first_line.substr(std::string_view("window.__KV_PANEL_URL=").size())), panel);
  // A bare context has no window object, so the script declares one. Its last expression is the
  // value the evaluator returns.
  EXPECT_EQ(evaluate_literal("var window = {};\n" + first_line + ";\nwindow.__KV_PANEL_URL"), panel);
}

namespace {

// Sets or clears one variable for the length of a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied into a string at once, because the setenv below may invalidate the
    // pointer from getenv.
    if (const char* old = std::getenv(name)) old_ = old;
    // No value removes the variable, while an empty string sets it to empty. The switch table
    // depends on that difference.
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  // A copy would restore the variable a second time, at the end of its own scope.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the guard; the callers here pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

TEST(WebKitSwitches, OnlyAbsentOnesBecomeOne) {
  struct Case {
    std::optional<std::string> dmabuf, compositing;
    std::string want_dmabuf, want_compositing;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "1", "1"},
      {std::string(""), std::nullopt, "", "1"},  // empty counts as present
      {std::string("0"), std::string(""), "0", ""},
      {std::nullopt, std::string("0"), "1", "0"},
      {std::string("yes"), std::string("1"), "yes", "1"},
  };
  for (const auto& c : cases) {
    // Both guards end with each row, which also undoes whatever prepare_webkit_switches set.
    ScopedEnv dmabuf("WEBKIT_DISABLE_DMABUF_RENDERER", c.dmabuf);
    ScopedEnv compositing("WEBKIT_DISABLE_COMPOSITING_MODE", c.compositing);
    prepare_webkit_switches();
    const char* d = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    const char* m = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
    // Stops the test on a missing variable, since comparing a null pointer with a std::string is
    // undefined.
    ASSERT_NE(d, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(d, c.want_dmabuf) << c.dmabuf.value_or("<unset>");
    EXPECT_EQ(m, c.want_compositing) << c.compositing.value_or("<unset>");
  }
}

TEST(WindowLabel, FilterTable) {
  struct Case {
    std::optional<std::string> wanted;
    std::string expected;
  };
  const std::string sixty(60, 'a');
  const std::string noisy = std::string(100, ' ') + std::string(48, 'b') + "ccc";
  // ASCII letters, digits, hyphen and underscore survive, and the cut to 48 comes after the
  // filter: in noisy the 100 spaces do not count, so all 48 b's stay and ccc is dropped. A label
  // with nothing left becomes kelvo-game.
  const std::vector<Case> cases = {
      {std::nullopt, "kelvo-game"},
      {"", "kelvo-game"},
      {"  !!  ", "kelvo-game"},
      {"بازی", "kelvo-game"},
      {"Game #1!", "Game1"},
      {"kelvo-battle-7", "kelvo-battle-7"},
      {"private_x", "private_x"},
      {sixty, std::string(48, 'a')},
      {noisy, std::string(48, 'b')},
      {"main", "main"},
      {"é1", "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(filter_window_label(c.wanted), c.expected) << c.wanted.value_or("<none>");
}

TEST(Limit, ClampsWithoutRounding) {
  EXPECT_EQ(limit(100, 320, 7680), 320);
  EXPECT_EQ(limit(10000, 320, 7680), 7680);
  // A fraction inside the range must come back unchanged, and the bounds themselves are allowed
  // values.
  EXPECT_EQ(limit(1000.5, 320, 7680), 1000.5);
  EXPECT_EQ(limit(320, 320, 7680), 320);
}

// The prefix is compared byte by byte, so upper case fails, and http passes with nothing after it.
TEST(WebAddress, FourByteHttpPrefix) {
  EXPECT_TRUE(is_web_address("https://x"));
  EXPECT_TRUE(is_web_address("http"));
  EXPECT_FALSE(is_web_address("HTTPS://x"));
  EXPECT_FALSE(is_web_address("htt"));
  EXPECT_FALSE(is_web_address(""));
}
