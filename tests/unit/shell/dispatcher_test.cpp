/*
 * Checks the path of a command from its name to its body, and the small rules around it. The
 * registry is compared with a hand-written table, then looked up by name, and test bodies record
 * in one shared global whether and how run_command ran them. The remaining tests are mostly tables
 * of cases for pure decisions: which page counts as the app's own, how window sizes are bounded,
 * which panel addresses pass, and when media requests are allowed.
 */
#include <gtest/gtest.h>

#include <map>

#include "command_registry.hpp"
#include "dispatcher.hpp"
#include "extra_windows.hpp"
#include "runtime/origin.hpp"
#include "window_commands.hpp"

using namespace kelvo;

namespace {

// The command table, written out by hand: the registry must declare exactly
// these, each with this manner of running, and nothing else.
struct Declared {
  std::string_view name;
  bool async;
};
// Tests look entries up by name, so their order is free. A new command needs a row here as well as
// the new totals further down.
constexpr Declared HANDLED[] = {
    {"tts_stop", false},
    {"tts_speak", false},
    {"tts_available", false},
    {"kelvo_rd_info", true},
    {"kelvo_rd_start", true},
    {"kelvo_gate_open", false},
    {"kelvo_gate_show", false},
    {"kelvo_app_ready", false},
    {"kelvo_window_ctl", true},
    {"kelvo_open_window", true},
    {"kelvo_signin_mint", true},
    {"kelvo_update_begin", false},
    {"kelvo_update_chunk", false},
    {"kelvo_tervik_begin", false},
    {"kelvo_tervik_chunk", false},
    {"kelvo_signin_share", true},
    {"kelvo_signin_state", false},
    {"kelvo_tervik_cancel", false},
    {"kelvo_tervik_launch", false},
    {"kelvo_signin_forget", true},
    {"kelvo_update_install", false},
    {"kelvo_tervik_install", true},
    {"kelvo_open_app_window", false},
    {"kelvo_rd_new_password", true},
    {"kelvo_rd_set_password", true},
    {"kelvo_tervik_installed", true},
    {"kelvo_signin_forget_here", true},
};
// These names are declared in the registry, so permissions exist for them, but they have no body
// and find_command answers null.
constexpr std::string_view UNHANDLED[] = {"lumo_devtools", "lumo_private_window", "lumo_set_options"};

rt::Invoke invoke(std::string_view name, rt::Json args = rt::Json::object()) {
  rt::Invoke call;
  call.command = std::string(name);
  call.args = rt::Args(std::move(args));
  return call;
}

}  // namespace

TEST(Registry, DeclaresExactlyTheCommandTable) {
  std::map<std::string_view, const CommandSpec*> declared;
  for (const CommandSpec& spec : command_registry()) {
    // A repeated name makes emplace report false. The map keeps views and pointers into the
    // registry, so command_registry() has to return storage that outlives this loop.
    EXPECT_TRUE(declared.emplace(spec.name, &spec).second) << "declared twice: " << spec.name;
  }
  // With equal totals (27 + 3 = 30) and each listed name found below, the registry has no room for
  // an extra command.
  ASSERT_EQ(declared.size(), std::size(HANDLED) + std::size(UNHANDLED));
  int async = 0;
  for (const auto& d : HANDLED) {
    auto it = declared.find(d.name);
    ASSERT_NE(it, declared.end()) << "not declared: " << d.name;
    EXPECT_TRUE(it->second->handled()) << d.name;
    EXPECT_EQ(it->second->run == Run::async, d.async) << d.name;
    async += d.async ? 1 : 0;
  }
  // Literal totals catch a change made to the registry and the table alike, which the comparison
  // above would let through.
  EXPECT_EQ(std::size(HANDLED), 27u);
  EXPECT_EQ(async, 12);
  for (auto name : UNHANDLED) {
    auto it = declared.find(name);
    ASSERT_NE(it, declared.end()) << "not declared: " << name;
    EXPECT_FALSE(it->second->handled()) << name;
  }
}

TEST(Registry, FindsHandledNamesWholeAndExactly) {
  for (const auto& d : HANDLED) {
    const CommandSpec* spec = find_command(d.name);
    ASSERT_NE(spec, nullptr) << d.name;
    EXPECT_EQ(spec->name, d.name);
  }
  // Near misses of real names: other case, a trailing space, one character more or less, and
  // nothing at all. A lookup that compares only a prefix or a length would fail on one of them.
  for (std::string_view miss : {"TTS_STOP", "tts_stop ", "tts_stopx", "tts_sto", "", "kelvo_signin_forget_here_",
                                "Kelvo_window_ctl", "kelvo_rd_inf", "not_a_command_at_all_really"})
    EXPECT_EQ(find_command(miss), nullptr) << miss;
  // Declared for the permission table, answered by nothing.
  for (auto name : UNHANDLED) EXPECT_EQ(find_command(name), nullptr) << name;
  // The explicit length 9 keeps the NUL in the string. Without it the text would end after eight
  // characters and be the real name tts_stop, which is found.
  const std::string with_nul("tts_stop\0", 9);
  EXPECT_EQ(find_command(with_nul), nullptr);
}

TEST(Registry, UnhandledNamesAreLeftToTheLayer) {
  // False means the command was not taken here. That holds both for a declared name without a
  // body, such as lumo_devtools, and for one the registry doesn't know.
  for (std::string_view name : {"lumo_devtools", "lumo_set_options", "TTS_STOP", "x"}) {
    auto call = invoke(name);
    EXPECT_FALSE(dispatch_command(call)) << name;
  }
}

TEST(Registry, BodiesReadArgumentsUnderTheCallsName) {
  // The call has lang but lacks text, so the body fails while reading its arguments. The error has
  // to name both the command and the missing key.
  auto call = invoke("tts_speak", {{"lang", "en"}});
  auto answer = find_command("tts_speak")->answer(call);
  ASSERT_FALSE(answer.has_value());
  EXPECT_NE(answer.error().find("`tts_speak`"), std::string::npos) << answer.error();
  EXPECT_NE(answer.error().find("text"), std::string::npos) << answer.error();

  // Here the key is present with the wrong type, a number where text is expected; the error must
  // still name this command and not another.
  auto app_call = invoke("kelvo_open_app_window", {{"url", 7}});
  auto app_answer = find_command("kelvo_open_app_window")->answer(app_call);
  ASSERT_FALSE(app_answer.has_value());
  EXPECT_NE(app_answer.error().find("`kelvo_open_app_window`"), std::string::npos) << app_answer.error();
}

namespace {

// What the test bodies below saw.
struct Seen {
  int runs = 0;
  std::string command;
  rt::Json args;
};
// Command bodies are plain function pointers and can't capture, so they report through this
// global. Reset it before each run that is to be counted.
Seen SEEN;

rt::Result<rt::Json> answering_body(rt::Invoke& call) {
  ++SEEN.runs;
  SEEN.command = call.command;
  SEEN.args = call.args.json();
  return rt::Json(nullptr);
}

// Takes the call by value, so it owns it and may move the name out; answering_body only borrows
// the call and must return a result instead.
void taking_body(rt::Invoke call) {
  ++SEEN.runs;
  SEEN.command = std::move(call.command);
  SEEN.args = call.args.json();
}

}  // namespace

TEST(Registry, BothBodyShapesRunWhereTheirEntrySays) {
  // Being constexpr, these entries prove that command() can build a table at compile time. The
  // type of the function passed picks the shape: one of answer and take is set and the other stays
  // null.
  constexpr CommandSpec answers = command("test_answers", kelvo::Run::sync, answering_body);
  constexpr CommandSpec takes = command("test_takes", kelvo::Run::sync, taking_body);
  static_assert(answers.handled() && answers.body == kelvo::Body::answer);
  static_assert(takes.handled() && takes.body == kelvo::Body::take);
  static_assert(!permission_only("test_none").handled());
  EXPECT_TRUE(answers.answer == &answering_body && answers.take == nullptr);
  EXPECT_TRUE(takes.take == &taking_body && takes.answer == nullptr);

  // A sync body runs inside the call, on this thread, with the call itself.
  for (const CommandSpec& spec : {answers, takes}) {
    SEEN = {};
    auto call = invoke(spec.name, {{"k", spec.name}});
    // The checks after this compare with spec.name and not with call, so they don't depend on what
    // a taking body leaves behind in it.
    run_command(spec, call);
    EXPECT_EQ(SEEN.runs, 1) << spec.name;
    EXPECT_EQ(SEEN.command, spec.name);
    EXPECT_EQ(SEEN.args, (rt::Json{{"k", spec.name}}));
  }

  // An async one never runs on the dispatching thread (here no application
  // runs, so there is no worker pool and the call is refused instead).
  SEEN = {};
  auto call = invoke("test_takes");
  run_command(command("test_takes", kelvo::Run::async, taking_body), call);
  auto other = invoke("test_answers");
  run_command(command("test_answers", kelvo::Run::async, answering_body), other);
  EXPECT_EQ(SEEN.runs, 0);
}

// The prefix is added and underscores become dashes, so tts_stop gives deny-tts-stop.
TEST(Registry, PermissionNames) {
  EXPECT_EQ(allow_permission("kelvo_signin_forget_here"), "allow-kelvo-signin-forget-here");
  EXPECT_EQ(deny_permission("tts_stop"), "deny-tts-stop");
}

// Two things must both hold: the label is exactly "main", and the committed page is https on
// app.kelvo.com. The host may be in any case, and port, path and query don't count; a sibling
// subdomain or a longer host that merely starts the same way is refused.
TEST(OwnPage, Table) {
  // The origin is the one the layer records when a document commits.
  struct Case {
    const char* label;
    const char* committed;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"main", "https://app.kelvo.com/app/vireo?x#y", true},
      {"main", "https://app.kelvo.com/", true},
      {"main", "https://app.kelvo.com:8443/other", true},
      {"main", "https://APP.KELVO.com/", true},
      {"main", "http://app.kelvo.com/", false},
      {"main", "https://sub.kelvo.com/", false},
      {"main", "https://panel.kelvo.com/", false},
      {"main", "https://app.kelvo.com.evil.test/", false},
      {"main", "app://localhost/index.html", false},
      {"main", "not a url", false},
      {"main", "", false},  // nothing committed yet
      {"Main", "https://app.kelvo.com/", false},
      {"private-x", "https://app.kelvo.com/", false},
      {"kelvo-battle-1", "https://app.kelvo.com/", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_own_page_origin(c.label, rt::page_origin_of(c.committed, "app")), c.expected)
        << c.label << " " << c.committed;
}

// The window command's "size" and a new extra window have their own bounds:
// 100 x 100 gives 320 x 240 for the first and 480 x 360 for the second.
TEST(WindowSizes, DefaultsAndLimits) {
  using SizeRule = rt::Size (*)(std::optional<double>, std::optional<double>);
  struct Case {
    // Holding the rule as a function pointer lets both size functions share one table, so their
    // signatures have to stay the same.
    SizeRule rule;
    std::optional<double> w, h;
    double ew, eh;
  };
  // Each side is handled alone: a missing one takes its default (1280 or 800), and a given one is
  // held between its bounds without rounding. So 479.5 x 360.25 becomes 480 x 360.25 for an extra
  // window, as only the width is too small.
  const std::vector<Case> cases = {
      {ctl_size, std::nullopt, std::nullopt, 1280, 800},
      {ctl_size, 100, 100, 320, 240},
      {ctl_size, 10000, 9000, 7680, 4320},
      {ctl_size, 1000.5, 700.25, 1000.5, 700.25},
      {ctl_size, std::nullopt, 600, 1280, 600},
      {extra_window_size, std::nullopt, std::nullopt, 1280, 800},
      {extra_window_size, 200, 100, 480, 360},
      {extra_window_size, 100, 100, 480, 360},
      {extra_window_size, 10000, 5000, 7680, 4320},
      {extra_window_size, 479.5, 360.25, 480, 360.25},
      {extra_window_size, 900.5, std::nullopt, 900.5, 800},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    auto s = c.rule(c.w, c.h);
    EXPECT_EQ(s.width, c.ew) << "case " << i;
    EXPECT_EQ(s.height, c.eh) << "case " << i;
  }
}

TEST(PanelAddress, ChecksAndTexts) {
  // Folds both outcomes into one string, so a row can expect either the address as parsed or the
  // error with its prefix.
  const auto check = [](const char* url, const char* prefix) {
    auto r = check_panel_address(url, "no panel", prefix);
    return r ? r->url : "error: " + r.error();
  };
  EXPECT_EQ(check("https://app.kelvo.com", ""), "https://app.kelvo.com/");
  // Scheme and host come back in lower case, while path and query keep theirs.
  EXPECT_EQ(check("HTTPS://APP.KELVO.COM/Game?x=1", ""), "https://app.kelvo.com/Game?x=1");
  EXPECT_EQ(check("https://u:p@app.kelvo.com:444/", ""), "https://u:p@app.kelvo.com:444/");
  // The right host over plain http gets the same answer as a foreign host.
  EXPECT_EQ(check("http://app.kelvo.com/", ""), "error: foreign host refused");
  EXPECT_EQ(check("https://sub.kelvo.com/", "kelvo_open_window: "), "error: kelvo_open_window: foreign host refused");
  EXPECT_EQ(check("/relative", ""), "error: bad address");
  EXPECT_EQ(check("https://exa mple.com/", "kelvo_open_window: "), "error: kelvo_open_window: bad address");
}

TEST(ExtraWindow, TitleDefault) {
  EXPECT_EQ(resolve_window_title(std::nullopt), EXTRA_DEFAULT_TITLE);
  // An empty title is a choice and is kept; only an absent one gets the default.
  EXPECT_EQ(resolve_window_title(std::string()), "");
  EXPECT_EQ(resolve_window_title(std::string("Room")), "Room");
}

#include "media_policy.hpp"

// Only the parsed host is compared, and it must match whole, so neither a subdomain nor the parent
// domain passes. With no bound host, or no readable address, the answer is no.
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

TEST(MediaPolicy, AttachedOnlyForAStartUrlBeginningWithHttp) {
  struct Case {
    const char* start_url;
    bool attached;
    std::optional<std::string> host;
  };
  const std::vector<Case> cases = {
      {"https://app.kelvo.com/app/vireo?standalone=1", true, "app.kelvo.com"},
      {"https://APP.Kelvo.com:8443/x", true, "app.kelvo.com"},  // the host as parsed
      {"http://app.kelvo.com/", true, "app.kelvo.com"},
      {"http", true, std::nullopt},          // begins with "http" but does not parse
      {"httpx:opaque", true, std::nullopt},  // parses, without a host
      {"HTTPS://app.kelvo.com/", false, std::nullopt},
      {"app://localhost/index.html", false, std::nullopt},
      {"htt", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto binding = permission_policy_binding(c.start_url);
    EXPECT_EQ(binding.has_value(), c.attached) << c.start_url;
    // The host is compared only when a binding exists; in the other rows the host column is not
    // looked at.
    if (binding) {
      EXPECT_EQ(binding->host, c.host) << c.start_url;
    }
  }
}
