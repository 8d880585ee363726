#include <gtest/gtest.h>

#include "context.hpp"
#include "kelvo/config.hpp"

using namespace kelvo;

namespace {

rt::PageOrigin remote(const char* scheme, const char* host) {
  return {rt::PageOrigin::Kind::Remote, scheme, host};
}

}  // namespace

TEST(PermissionTable, ManifestHasTwoPermissionsPerCommand) {
  auto manifest = app_manifest();
  EXPECT_EQ(config::APP_COMMANDS.size(), 30u);
  ASSERT_EQ(manifest.permissions.size(), 60u);
  EXPECT_EQ(manifest.permissions[0].id, "allow-kelvo-app-ready");
  bool found = false;
  for (const auto& p : manifest.permissions)
    if (p.id == "allow-kelvo-signin-forget-here") found = p.allow == std::vector<std::string>{"kelvo_signin_forget_here"};
  EXPECT_TRUE(found);
}

TEST(PermissionTable, WindowsAndOrigins) {
  auto table = resolve_permissions();
  ASSERT_TRUE(table) << table.error();
  EXPECT_TRUE(table->denied_commands().empty());
  const rt::PageOrigin local{rt::PageOrigin::Kind::Local, "", ""};
  const auto panel = remote("https", "app.kelvo.com");
  struct Case {
    const char* label;
    rt::PageOrigin origin;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"main", panel, true},
      {"Main", panel, false},
      {"mainx", panel, false},
      {"kelvo-battle-", panel, true},
      {"kelvo-battle-7", panel, true},
      {"private-x", panel, true},
      {"private", panel, false},
      {"kelvo-game", panel, false},
      {"main", remote("http", "app.kelvo.com"), false},
      {"main", remote("https", "panel.kelvo.com"), true},
      {"main", remote("https", "sub.kelvo.com"), true},
      {"main", remote("https", "a.b.c.kelvo.com"), true},
      {"main", remote("https", "kelvo.com"), false},
      {"main", remote("https", "evilkelvo.com"), false},
      {"main", local, true},
      {"kelvo-game", local, false},
  };
  for (const auto& command : config::APP_COMMANDS) {
    EXPECT_EQ(table->entry_count(command), 4u) << command;
    for (const auto& c : cases)
      EXPECT_EQ(table->allowed(command, c.label, c.origin), c.expected)
          << command << " " << c.label << " " << c.origin.scheme << "://" << c.origin.host;
  }
  EXPECT_FALSE(table->allowed("not_a_command", "main", panel));
}

TEST(PermissionTable, DefaultSetIsGrantedLikeTheAppCommands) {
  auto table = resolve_permissions();
  ASSERT_TRUE(table) << table.error();
  const auto commands = table->granted_commands();
  EXPECT_GT(commands.size(), 30u);
  for (const auto& c : commands) {
    EXPECT_TRUE(table->allowed(c, "main", remote("https", "app.kelvo.com"))) << c;
    EXPECT_FALSE(table->allowed(c, "kelvo-game", remote("https", "app.kelvo.com"))) << c;
  }
}
