/*
 * Checks the permissions from manifest to answer. The command registry gives the manifest an allow
 * and a deny permission per command, and resolve_permissions yields a table that is asked whether
 * a command may run for a window label and page origin. Since the tests walk the registry, a new
 * command is covered at once, but the literal count of 30 must be raised with it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "command_registry.hpp"
#include "context.hpp"
#include "runtime/default_commands.hpp"
#include "kelvo/config.hpp"

using namespace kelvo;

namespace {

rt::PageOrigin remote(const char* scheme, const char* host) {
  return {rt::PageOrigin::Kind::Remote, scheme, host};
}

}  // namespace

TEST(PermissionTable, ManifestHasTwoPermissionsPerDeclaredCommand) {
  auto manifest = app_manifest();
  EXPECT_EQ(command_registry().size(), 30u);
  ASSERT_EQ(manifest.permissions.size(), 2 * command_registry().size());
  EXPECT_TRUE(manifest.default_set.empty());
  // The pair for one command sits side by side, allow first.
  EXPECT_EQ(manifest.permissions[0].id, "allow-kelvo-app-ready");
  EXPECT_EQ(manifest.permissions[1].id, "deny-kelvo-app-ready");
  for (const CommandSpec& spec : command_registry()) {
    const auto allow = std::find_if(manifest.permissions.begin(), manifest.permissions.end(),
                                    [&](const auto& p) { return p.id == allow_permission(spec.name); });
    const auto deny = std::find_if(manifest.permissions.begin(), manifest.permissions.end(),
                                   [&](const auto& p) { return p.id == deny_permission(spec.name); });
    ASSERT_NE(allow, manifest.permissions.end()) << spec.name;
    ASSERT_NE(deny, manifest.permissions.end()) << spec.name;
    // Each permission names its one command on its own side and leaves the other side empty, so an
    // allow can't also deny.
    EXPECT_EQ(allow->allow, std::vector<std::string>{std::string(spec.name)});
    EXPECT_TRUE(allow->deny.empty());
    EXPECT_TRUE(deny->allow.empty());
    EXPECT_EQ(deny->deny, std::vector<std::string>{std::string(spec.name)});
  }
}

TEST(PermissionTable, GrantsExactlyTheDeclaredCommandsAndTheDefaultSet) {
  auto table = resolve_permissions();
  ASSERT_TRUE(table) << table.error();
  // Comparing sets checks both directions: a command left ungranted and a grant nobody declared
  // each break equality.
  std::set<std::string> expected;
  for (const CommandSpec& spec : command_registry()) expected.emplace(spec.name);
  for (auto name : rt::default_command_names()) expected.emplace(name);
  const auto granted = table->granted_commands();
  EXPECT_EQ(std::set<std::string>(granted.begin(), granted.end()), expected);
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
  // The labels accepted are "main" exactly, or the beginnings "kelvo-battle-" and "private-",
  // where the rest may be empty but the dash may not be missing. Remote pages need https and a
  // host ending in ".kelvo.com" at any depth, so kelvo.com and evilkelvo.com both fail. A local
  // page passes too, though not under an unlisted label.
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
  for (const CommandSpec& spec : command_registry()) {
    const std::string_view command = spec.name;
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
  // More than the 30 app commands means the default set really adds some, so the loop covers both
  // kinds.
  EXPECT_GT(commands.size(), 30u);
  for (const auto& c : commands) {
    EXPECT_TRUE(table->allowed(c, "main", remote("https", "app.kelvo.com"))) << c;
    EXPECT_FALSE(table->allowed(c, "kelvo-game", remote("https", "app.kelvo.com"))) << c;
  }
}
