#include <gtest/gtest.h>

#include "dispatcher.hpp"
#include "extra_windows.hpp"
#include "window_commands.hpp"

using namespace kelvo;

TEST(CommandNames, MatchWholeNamesExactly) {
  int matched = 0;
  for (std::size_t i = 0; i < COMMAND_COUNT; ++i) {
    auto c = static_cast<Command>(i);
    auto back = match_command(command_name(c));
    ASSERT_TRUE(back.has_value()) << command_name(c);
    EXPECT_EQ(*back, c);
    ++matched;
  }
  EXPECT_EQ(matched, 27);
  for (const char* miss : {"TTS_STOP", "tts_stop ", "tts_stopx", "tts_sto", "lumo_devtools", "lumo_private_window",
                           "lumo_set_options", "", "kelvo_signin_forget_here_", "Kelvo_window_ctl"})
    EXPECT_FALSE(match_command(miss).has_value()) << miss;
}

TEST(CommandNames, SyncAndAsyncSplit) {
  int async = 0;
  for (std::size_t i = 0; i < COMMAND_COUNT; ++i) async += is_async(static_cast<Command>(i)) ? 1 : 0;
  EXPECT_EQ(async, 12);
  EXPECT_FALSE(is_async(Command::kelvo_signin_state));
  EXPECT_FALSE(is_async(Command::kelvo_open_app_window));
  EXPECT_TRUE(is_async(Command::kelvo_window_ctl));
  EXPECT_TRUE(is_async(Command::kelvo_tervik_install));
}

TEST(OwnPage, Table) {
  struct Case {
    const char* label;
    rt::Result<std::string> url;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"main", std::string("https://app.kelvo.com/app/vireo?x#y"), true},
      {"main", std::string("https://app.kelvo.com/"), true},
      {"main", std::string("https://app.kelvo.com:8443/other"), true},
      {"main", std::string("https://APP.KELVO.com/"), true},
      {"main", std::string("http://app.kelvo.com/"), false},
      {"main", std::string("https://sub.kelvo.com/"), false},
      {"main", std::string("https://panel.kelvo.com/"), false},
      {"main", std::string("app://localhost/index.html"), false},
      {"main", std::string("not a url"), false},
      {"main", rt::Result<std::string>(std::unexpected(std::string("gone"))), false},
      {"Main", std::string("https://app.kelvo.com/"), false},
      {"private-x", std::string("https://app.kelvo.com/"), false},
      {"kelvo-battle-1", std::string("https://app.kelvo.com/"), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_own_page_url(c.label, c.url), c.expected) << c.label << " " << c.url.value_or("<error>");
}

TEST(WindowCtl, SizeDefaultsAndLimits) {
  struct Case {
    std::optional<double> w, h;
    double ew, eh;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, 1280, 800}, {100, 100, 320, 240},       {10000, 9000, 7680, 4320},
      {1000.5, 700.25, 1000.5, 700.25},        {std::nullopt, 600, 1280, 600},
  };
  for (const auto& c : cases) {
    auto s = ctl_size(c.w, c.h);
    EXPECT_EQ(s.width, c.ew);
    EXPECT_EQ(s.height, c.eh);
  }
}

TEST(PanelAddress, ChecksAndTexts) {
  const auto check = [](const char* url, const char* prefix) {
    auto r = check_panel_address(url, "no panel", prefix);
    return r ? r->url : "error: " + r.error();
  };
  EXPECT_EQ(check("https://app.kelvo.com", ""), "https://app.kelvo.com/");
  EXPECT_EQ(check("HTTPS://APP.KELVO.COM/Game?x=1", ""), "https://app.kelvo.com/Game?x=1");
  EXPECT_EQ(check("https://u:p@app.kelvo.com:444/", ""), "https://u:p@app.kelvo.com:444/");
  EXPECT_EQ(check("http://app.kelvo.com/", ""), "error: foreign host refused");
  EXPECT_EQ(check("https://sub.kelvo.com/", "kelvo_open_window: "), "error: kelvo_open_window: foreign host refused");
  EXPECT_EQ(check("/relative", ""), "error: bad address");
  EXPECT_EQ(check("https://exa mple.com/", "kelvo_open_window: "), "error: kelvo_open_window: bad address");
}

TEST(ExtraWindow, TitleDefault) {
  EXPECT_EQ(resolve_window_title(std::nullopt), EXTRA_DEFAULT_TITLE);
  EXPECT_EQ(resolve_window_title(std::string()), "");
  EXPECT_EQ(resolve_window_title(std::string("Room")), "Room");
}

#include "media_policy.hpp"

TEST(MediaPolicy, AllowsOnlyTheBoundHost) {
  const std::optional<std::string> bound = std::string("app.kelvo.com");
  struct Case {
    const char* uri;
    std::optional<std::string> bound;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"https://app.kelvo.com/app/vireo", bound, true},
      {"http://app.kelvo.com/", bound, true},  // the scheme and port are not looked at
      {"https://app.kelvo.com:8443/x", bound, true},
      {"https://APP.kelvo.com/", bound, true},
      {"https://sub.app.kelvo.com/", bound, false},
      {"https://kelvo.com/", bound, false},
      {"https://other.org/", bound, false},
      {"app://localhost/index.html", bound, false},
      {"not a url", bound, false},
      {nullptr, bound, false},
      {"https://app.kelvo.com/", std::nullopt, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(media_request_allowed(c.uri, c.bound), c.expected) << (c.uri ? c.uri : "<none>");
}
