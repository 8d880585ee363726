// The layer's default command set over a fake toolkit side.
#include "runtime/default_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using rt::Json;

class FakeHost final : public rt::DefaultCommandHost {
 public:
  rt::AppContext app;
  rt::PageListeners page;
  std::vector<std::string> windows = {"extra-1", "main"};
  std::vector<std::string> emitted;  // "<target or *> <event> <payload>"
  std::vector<rt::WindowQuery> queries;

  const rt::AppContext& context() const override { return app; }
  rt::PageListeners& listeners() override { return page; }
  std::vector<std::string> labels() const override { return windows; }
  bool emit(const std::string* target, const std::string& event, const std::string& payload) override {
    if (target && std::find(windows.begin(), windows.end(), *target) == windows.end()) return false;
    emitted.push_back((target ? *target : std::string("*")) + " " + event + " " + payload);
    return true;
  }
  rt::Result<Json> window(rt::WindowQuery query) override {
    queries.push_back(query);
    if (query == rt::WindowQuery::Title) return Json("a title");
    return rt::fail("window `main` is closed");
  }
};

rt::Result<Json> run(FakeHost& host, const std::string& command, Json args = Json::object()) {
  rt::Invoke call{command, rt::Args(std::move(args)), {}, {}, {}};
  auto answer = rt::run_default_command(host, call);
  EXPECT_TRUE(answer.has_value()) << command;
  return answer ? *answer : rt::fail("not a default command");
}

TEST(DefaultCommands, OnlyItsOwnNames) {
  FakeHost host;
  for (const char* name : {"echo", "core:app|nope", "core:", "core:window|set_title", "xcore:app|name"}) {
    rt::Invoke call{name, {}, {}, {}, {}};
    EXPECT_FALSE(rt::run_default_command(host, call)) << name;
  }
  EXPECT_EQ(rt::default_command_names().size(), 21u);
}

TEST(DefaultCommands, ApplicationAndWindowReads) {
  FakeHost host;
  host.app.product_name = "P";
  host.app.version = "1.0.0";
  host.app.identifier = "io.example.p";
  EXPECT_EQ(run(host, "core:app|name").value(), "P");
  EXPECT_EQ(run(host, "core:app|version").value(), "1.0.0");
  EXPECT_EQ(run(host, "core:app|identifier").value(), "io.example.p");
  EXPECT_EQ(run(host, "core:app|runtime_version").value(), std::string(rt::kRuntimeVersion));
  EXPECT_EQ(run(host, "core:webview|labels").value(), Json({"extra-1", "main"}));
  EXPECT_EQ(run(host, "core:window|title").value(), "a title");
  EXPECT_EQ(run(host, "core:window|is_focused").error(), "window `main` is closed");
  EXPECT_EQ(run(host, "core:window|toggle_maximize").error(), "window `main` is closed");
  EXPECT_EQ(host.queries, (std::vector<rt::WindowQuery>{rt::WindowQuery::Title, rt::WindowQuery::IsFocused,
                                                        rt::WindowQuery::ToggleMaximize}));
}

TEST(DefaultCommands, Events) {
  FakeHost host;
  EXPECT_EQ(run(host, "core:event|listen", {{"event", "e2e:a"}, {"id", 3}}).value(), nullptr);
  EXPECT_TRUE(host.page.listens("e2e:a"));
  EXPECT_EQ(run(host, "core:event|unlisten", {{"event", "e2e:a"}, {"id", 3}}).value(), nullptr);
  EXPECT_FALSE(host.page.listens("e2e:a"));

  EXPECT_EQ(run(host, "core:event|emit", {{"event", "e"}, {"payload", {{"n", 1}}}}).value(), nullptr);
  EXPECT_EQ(run(host, "core:event|emit", {{"event", "e"}}).value(), nullptr);
  EXPECT_EQ(run(host, "core:event|emit_to", {{"target", "main"}, {"event", "e"}, {"payload", "x"}}).value(), nullptr);
  EXPECT_EQ(host.emitted, (std::vector<std::string>{"* e {\"n\":1}", "* e null", "main e \"x\""}));

  EXPECT_EQ(run(host, "core:event|emit_to", {{"target", "gone"}, {"event", "e"}}).error(),
            "core:event|emit_to: no window with label `gone`");
  EXPECT_EQ(run(host, "core:event|listen", {{"event", "bad name"}, {"id", 1}}).error(),
            "core:event|listen: invalid event name (1 to 256 of A-Z a-z 0-9 - / : _)");
  EXPECT_EQ(run(host, "core:event|listen", {{"event", "e"}}).error(),
            "invalid args `id` for command `core:event|listen`: command core:event|listen missing required key id");
  for (std::uint64_t id = 0; host.page.size() < rt::PageListeners::kMaxPageListeners; ++id) host.page.add("f", id);
  EXPECT_EQ(run(host, "core:event|listen", {{"event", "g"}, {"id", 1}}).error(), "core:event|listen: too many listeners");
}

}  // namespace
