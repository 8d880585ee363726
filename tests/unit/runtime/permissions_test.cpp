/*
 * Builds permission manifests and grants, resolves them into a table, and checks which commands
 * that table allows for a given window label and page origin. The helpers at the top make one
 * shared setup: four manifests and one grant that most table tests start from, while tests of
 * errors, denials or default sets build their own. Resolution happens once and yields either a
 * table or an error text, so a test looks at the result before it queries the table. The glob
 * matcher is tested on its own first, because window labels and remote hosts are both expected to
 * follow its rules.
 */
#include "runtime/permissions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using rt::Grant;
using rt::Manifest;
using rt::OriginPattern;
using rt::PageOrigin;
using rt::Permission;
using rt::PermissionTable;

// The second member lists the commands a permission allows and the third those it denies, so this
// helper and the next differ only in which list they fill.
Permission allow(std::string id, std::string command) { return Permission{std::move(id), {std::move(command)}, {}}; }
Permission deny(std::string id, std::string command) { return Permission{std::move(id), {}, {std::move(command)}}; }

// Scheme and host stay empty here; only the kind tells this entry apart from a remote one.
OriginPattern local_origin() { return {PageOrigin::Kind::Local, {}, {}}; }
// The scheme is compared literally, while the host may hold `*` wildcards.
OriginPattern remote_origin(std::string scheme, std::string host) {
  return {PageOrigin::Kind::Remote, std::move(scheme), std::move(host)};
}

// An application manifest, two framework group manifests with defaults, and a
// "core" manifest whose default set gathers theirs, like the shell's own table.
std::vector<Manifest> shell_manifests() {
  // Bare ids in a grant are looked up in the manifest named "app", so that name matters:
  // "allow-tts-speak" means "app:allow-tts-speak". Its default list is empty, which the "app has
  // no default" error case relies on.
  Manifest app{"app",
               {allow("allow-tts-speak", "tts_speak"), deny("deny-tts-speak", "tts_speak"),
                allow("allow-kelvo-signin-mint", "kelvo_signin_mint"),
                deny("deny-kelvo-signin-mint", "kelvo_signin_mint")},
               {}};
  // The manifest name itself contains a colon, so a reference such as "core:window:default" has to
  // be split at its last colon. allow-close is left out of the defaults, which gives the tests a
  // command that is known but not granted.
  Manifest window{"core:window",
                  {allow("allow-title", "plugin:window|title"), allow("allow-close", "plugin:window|close")},
                  {"allow-title"}};
  Manifest event{"core:event", {allow("allow-listen", "plugin:event|listen")}, {"allow-listen"}};
  // Has no permissions of its own. Its defaults point at other manifests' default sets, so
  // resolving "core:default" takes two levels of expansion.
  Manifest core{"core", {}, {"core:window:default", "core:event:default"}};
  return {app, window, event, core};
}

// Takes only the permission references; windows and origins are fixed. The four origins are what
// make the entry count per command 4 in ResolvedShape.
Grant shell_grant(std::vector<std::string> permissions) {
  return Grant{std::move(permissions),
               {"main", "kelvo-battle-*", "private-*"},
               {local_origin(), remote_origin("https", "app.kelvo.com"), remote_origin("https", "panel.kelvo.com"),
                remote_origin("https", "*.kelvo.com")}};
}

PermissionTable shell_table() {
  // The three references cover the three forms: a bare id, an id qualified by its manifest, and a
  // default set.
  auto table = PermissionTable::resolve(
      shell_manifests(), {shell_grant({"allow-tts-speak", "app:allow-kelvo-signin-mint", "core:default"})});
  // The streamed part of a gtest assertion is evaluated only on failure, so error() is not called
  // on a result that holds a table.
  EXPECT_TRUE(table.has_value()) << table.error();
  return std::move(*table);
}

TEST(GlobMatch, Table) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // Text between stars must appear in order, and a run with no star at its outer side is tied to
  // that end of the text. For "a*b*c", "abcb" fails because it does not end in "c", while "abcbc"
  // passes because the last star can cover "cb" and leave the final "c".
  const Case cases[] = {
      {"", "", true},
      {"", "a", false},
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "mainx", false},
      {"main", "mai", false},
      {"*", "", true},
      {"*", "anything", true},
      {"**", "", true},
      {"a*", "a", true},
      {"a*", "ba", false},
      {"*a", "ba", true},
      {"*a", "ab", false},
      {"a*b*c", "abc", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "acb", false},
      {"a*b*c", "abcb", false},
      {"a*b*c", "abcbc", true},
      {"*ab*ab*", "abab", true},
      {"*ab*ab*", "aba", false},
      {"a*a", "a", false},  // the two anchored runs may not overlap
      {"a*a", "aa", true},
      {"*.kelvo.com", "kelvo.com", false},
      {"*.kelvo.com", ".kelvo.com", true},
      {"*.kelvo.com", "a.b.c.kelvo.com", true},
      {"*.kelvo.com", "evilkelvo.com", false},
      {"*.kelvo.com", "kelvo.com.evil.org", false},
      {"x*y*z*", "xyz", true},
      {"x*y*z*", "xzy", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rt::glob_match(c.pattern, c.text), c.match) << "pattern '" << c.pattern << "' text '" << c.text << "'";
    // The free function and the pattern object must agree on every row.
    EXPECT_EQ(rt::GlobPattern(c.pattern).matches(c.text), c.match) << c.pattern;
  }
  // A default-constructed pattern acts like the empty pattern: it matches empty text and nothing
  // else.
  EXPECT_TRUE(rt::GlobPattern().matches(""));
  EXPECT_FALSE(rt::GlobPattern().matches("x"));
}

TEST(PermissionTable, WindowPatterns) {
  PermissionTable table = shell_table();
  // This origin is one the grant accepts, so the label alone decides each case.
  const PageOrigin panel = PageOrigin::remote("https", "app.kelvo.com");
  struct Case {
    const char* label;
    bool granted;
  };
  // A star may match nothing, so "kelvo-battle-" is granted, but the hyphen before it is literal,
  // so "kelvo-battle" is not.
  const Case cases[] = {
      {"main", true},           {"Main", false},          {"mainx", false},    {"kelvo-battle-", true},
      {"kelvo-battle-7", true}, {"kelvo-battle", false},  {"private-x", true}, {"private", false},
      {"kelvo-game", false},    {"", false},              {"xmain", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(table.allowed("tts_speak", c.label, panel), c.granted) << c.label;
    // The first command is granted by a direct id, this one through the nested core defaults; both
    // must carry the grant's window patterns.
    EXPECT_EQ(table.allowed("plugin:window|title", c.label, panel), c.granted) << c.label;
  }
}

TEST(PermissionTable, OriginPatterns) {
  PermissionTable table = shell_table();
  struct Case {
    PageOrigin origin;
    bool granted;
  };
  // The star in "*.kelvo.com" also spans dots, so "a.b.c.kelvo.com" is granted. The dot after it
  // is literal, which rules out both "kelvo.com" and "evilkelvo.com".
  const Case cases[] = {
      {PageOrigin::remote("https", "app.kelvo.com"), true},
      {PageOrigin::remote("http", "app.kelvo.com"), false},
      {PageOrigin::remote("HTTPS", "app.kelvo.com"), false},  // schemes arrive lower case; no folding here
      {PageOrigin::remote("https", "panel.kelvo.com"), true},
      {PageOrigin::remote("https", "sub.kelvo.com"), true},
      {PageOrigin::remote("https", "a.b.c.kelvo.com"), true},
      {PageOrigin::remote("https", "kelvo.com"), false},
      {PageOrigin::remote("https", "evilkelvo.com"), false},
      {PageOrigin::remote("https", "app.kelvo.com.evil.org"), false},
      {PageOrigin::remote("wss", "app.kelvo.com"), false},
      {PageOrigin::local(), true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(table.allowed("kelvo_signin_mint", "main", c.origin), c.granted) << c.origin.scheme << "://"
                                                                              << c.origin.host;
}

TEST(PermissionTable, LocalOriginMatchesOnlyLocalEntries) {
  // The host pattern "*" accepts any https host, yet it must not reach the local origin.
  auto remote_only = PermissionTable::resolve(
      shell_manifests(), {Grant{{"allow-tts-speak"}, {"main"}, {remote_origin("https", "*")}}});
  ASSERT_TRUE(remote_only.has_value()) << remote_only.error();
  EXPECT_TRUE(remote_only->allowed("tts_speak", "main", PageOrigin::remote("https", "anything.example")));
  EXPECT_FALSE(remote_only->allowed("tts_speak", "main", PageOrigin::local()));

  auto local_only =
      PermissionTable::resolve(shell_manifests(), {Grant{{"allow-tts-speak"}, {"main"}, {local_origin()}}});
  ASSERT_TRUE(local_only.has_value()) << local_only.error();
  EXPECT_TRUE(local_only->allowed("tts_speak", "main", PageOrigin::local()));
  // A remote page whose host happens to be empty or "localhost" is still remote.
  EXPECT_FALSE(local_only->allowed("tts_speak", "main", PageOrigin::remote("app", "localhost")));
  // These strings equal the empty scheme and host of the local entry, so the kind has to be
  // compared too; comparing strings alone would grant this page.
  EXPECT_FALSE(local_only->allowed("tts_speak", "main", PageOrigin::remote("", "")));
}

TEST(PermissionTable, ResolvedShape) {
  PermissionTable table = shell_table();
  // The core default gathers the two group defaults but not allow-close.
  EXPECT_EQ(table.granted_commands(),
            (std::vector<std::string>{"kelvo_signin_mint", "plugin:event|listen", "plugin:window|title", "tts_speak"}));
  // Entries are counted per origin, not per window: one grant with 4 origins gives 4, although it
  // also has 3 window patterns.
  for (const std::string& command : table.granted_commands()) EXPECT_EQ(table.entry_count(command), 4u) << command;
  EXPECT_EQ(table.entry_count("plugin:window|close"), 0u);
  EXPECT_TRUE(table.denied_commands().empty());

  const PageOrigin panel = PageOrigin::remote("https", "app.kelvo.com");
  EXPECT_FALSE(table.allowed("plugin:window|close", "main", panel));
  EXPECT_FALSE(table.allowed("not_a_command", "main", panel));
  // Command names are compared exactly, with no case folding.
  EXPECT_FALSE(table.allowed("TTS_SPEAK", "main", panel));
  EXPECT_FALSE(table.allowed("", "main", panel));

  // Only commands some manifest names are gated; granted or not, they are known.
  EXPECT_TRUE(table.known("plugin:window|close"));
  EXPECT_TRUE(table.known("tts_speak"));
  EXPECT_FALSE(table.known("TTS_SPEAK"));
  EXPECT_FALSE(table.known("not_a_command"));
}

TEST(PermissionTable, DenyOverridesAllow) {
  // The denial comes from a second grant that would otherwise grant nothing.
  auto table = PermissionTable::resolve(
      shell_manifests(),
      {shell_grant({"allow-tts-speak", "allow-kelvo-signin-mint"}), Grant{{"deny-tts-speak"}, {"other"}, {}}});
  ASSERT_TRUE(table.has_value()) << table.error();
  const PageOrigin panel = PageOrigin::remote("https", "app.kelvo.com");
  // The denying grant names window "other" and no origins, yet "main" is refused: a denial applies
  // to the command as a whole, whatever windows or origins its grant lists.
  EXPECT_FALSE(table->allowed("tts_speak", "main", panel));
  EXPECT_FALSE(table->allowed("tts_speak", "main", PageOrigin::local()));
  EXPECT_TRUE(table->allowed("kelvo_signin_mint", "main", panel));
  EXPECT_EQ(table->denied_commands(), std::vector<std::string>{"tts_speak"});
  // The four entries that the first grant would have added are gone, not merely outvoted.
  EXPECT_EQ(table->entry_count("tts_speak"), 0u);

  // A permission that both allows and denies a command denies it.
  Manifest both{"app", {Permission{"allow-mixed", {"a", "b"}, {"b"}}}, {}};
  auto mixed = PermissionTable::resolve({both}, {Grant{{"allow-mixed"}, {"*"}, {local_origin()}}});
  ASSERT_TRUE(mixed.has_value()) << mixed.error();
  EXPECT_TRUE(mixed->allowed("a", "w", PageOrigin::local()));
  EXPECT_FALSE(mixed->allowed("b", "w", PageOrigin::local()));
}

TEST(PermissionTable, SeveralGrantsAddEntries) {
  auto table = PermissionTable::resolve(
      shell_manifests(), {Grant{{"allow-tts-speak"}, {"main"}, {local_origin()}},
                          Grant{{"allow-tts-speak"}, {"tool-*"}, {remote_origin("https", "tools.example")}}});
  ASSERT_TRUE(table.has_value()) << table.error();
  // Each grant has a single origin, so the entries add up as 1 + 1 = 2.
  EXPECT_EQ(table->entry_count("tts_speak"), 2u);
  EXPECT_TRUE(table->allowed("tts_speak", "main", PageOrigin::local()));
  EXPECT_TRUE(table->allowed("tts_speak", "tool-1", PageOrigin::remote("https", "tools.example")));
  // Windows of one grant do not combine with origins of another.
  EXPECT_FALSE(table->allowed("tts_speak", "tool-1", PageOrigin::local()));
  EXPECT_FALSE(table->allowed("tts_speak", "main", PageOrigin::remote("https", "tools.example")));
}

TEST(PermissionTable, ResolutionErrors) {
  struct Case {
    const char* name;
    std::vector<Manifest> manifests;
    std::vector<Grant> grants;
    // Only a part of the message is compared, so the wording around it may change.
    const char* error_part;
  };
  // The defaults of a, b and c form a ring, and the expected error spells out the whole path back
  // to its start.
  Manifest a{"a", {allow("allow-x", "x")}, {"b:default"}};
  Manifest b{"b", {allow("allow-y", "y")}, {"c:default"}};
  Manifest c{"c", {}, {"a:default"}};
  Manifest self{"self", {allow("allow-x", "x")}, {"allow-x", "self:default"}};
  // A bare id in a default list belongs to the manifest that holds the list, unlike one in a
  // grant, so the error names `d:allow-missing` and not an "app" id.
  Manifest dangling{"d", {allow("allow-x", "x")}, {"allow-missing"}};
  // An empty default list counts as having no default set, so referring to it is an error and not
  // a grant of nothing.
  Manifest empty_default{"e", {allow("allow-x", "x")}, {}};
  // "default" after the colon refers to a manifest's default set, so a permission cannot use it as
  // its id.
  Manifest reserved{"r", {allow("default", "x")}, {}};
  Manifest colon{"k", {allow("a:b", "x")}, {}};
  Manifest empty_command{"m", {allow("allow-x", "")}, {}};
  // Supplies valid windows and origins, so that the reference is the only thing that can fail.
  auto g = [](std::vector<std::string> refs) { return shell_grant(std::move(refs)); };
  // Cases with an empty grant list show that manifests are checked even when nothing refers to
  // them.
  const std::vector<Case> cases = {
      {"unknown bare id", shell_manifests(), {g({"allow-nothing"})}, "unknown permission `app:allow-nothing`"},
      {"unknown id", shell_manifests(), {g({"core:window:allow-nothing"})}, "unknown permission"},
      {"unknown manifest", shell_manifests(), {g({"nope:allow-x"})}, "unknown permission manifest `nope`"},
      {"malformed", shell_manifests(), {g({"app:"})}, "malformed"},
      {"malformed manifest", shell_manifests(), {g({":allow-tts-speak"})}, "malformed"},
      {"cycle", {a, b, c}, {g({"a:default"})}, "cycle: a:default -> b:default -> c:default -> a:default"},
      {"self cycle", {self}, {g({"self:default"})}, "cycle"},
      {"dangling default", {dangling}, {g({"d:default"})}, "unknown permission `d:allow-missing`"},
      {"empty default", {empty_default}, {g({"e:default"})}, "has no default set"},
      {"app has no default", shell_manifests(), {g({"default"})}, "has no default set"},
      {"reserved id", {reserved}, {}, "invalid permission id"},
      {"colon in id", {colon}, {}, "invalid permission id"},
      {"empty command", {empty_command}, {}, "empty command name"},
      {"duplicate manifest", {empty_default, empty_default}, {}, "duplicate permission manifest"},
      {"duplicate permission", {Manifest{"z", {allow("p", "x"), allow("p", "y")}, {}}}, {}, "duplicate permission"},
      {"empty window pattern", shell_manifests(), {Grant{{"allow-tts-speak"}, {""}, {local_origin()}}}, "window"},
      {"upper-case scheme", shell_manifests(), {Grant{{"allow-tts-speak"}, {"main"}, {remote_origin("HTTPS", "a.b")}}},
       "invalid remote origin pattern"},
      {"empty host", shell_manifests(), {Grant{{"allow-tts-speak"}, {"main"}, {remote_origin("https", "")}}},
       "invalid remote origin pattern"},
      {"host with path", shell_manifests(), {Grant{{"allow-tts-speak"}, {"main"}, {remote_origin("https", "a.b/x")}}},
       "invalid remote origin pattern"},
      {"upper-case host", shell_manifests(), {Grant{{"allow-tts-speak"}, {"main"}, {remote_origin("https", "A.b")}}},
       "invalid remote origin pattern"},
  };
  for (const Case& item : cases) {
    auto table = PermissionTable::resolve(item.manifests, item.grants);
    // Must be an ASSERT, since error() is read next and needs a failed result.
    ASSERT_FALSE(table.has_value()) << item.name;
    EXPECT_NE(table.error().find(item.error_part), std::string::npos) << item.name << ": " << table.error();
  }
}

TEST(PermissionTable, SharedDefaultIsNotACycle) {
  // Two defaults reaching the same third default form a diamond, not a cycle.
  Manifest base{"base", {allow("allow-x", "x")}, {"allow-x"}};
  Manifest left{"left", {}, {"base:default"}};
  Manifest right{"right", {}, {"base:default"}};
  Manifest top{"top", {}, {"left:default", "right:default"}};
  auto table = PermissionTable::resolve({base, left, right, top}, {Grant{{"top:default"}, {"*"}, {local_origin()}}});
  ASSERT_TRUE(table.has_value()) << table.error();
  // allow-x is reached through both left and right but counts once; adding an entry per path would
  // give 2.
  EXPECT_EQ(table->entry_count("x"), 1u);
  EXPECT_TRUE(table->allowed("x", "any", PageOrigin::local()));
}

TEST(PermissionTable, EmptyAndMovedFromTablesAllowNothing) {
  // A table that was never resolved refuses every command asked of it here, so a missing setup
  // does not open access.
  PermissionTable empty;
  EXPECT_FALSE(empty.allowed("tts_speak", "main", PageOrigin::local()));
  EXPECT_TRUE(empty.granted_commands().empty());

  PermissionTable table = shell_table();
  PermissionTable moved = std::move(table);
  EXPECT_TRUE(moved.allowed("tts_speak", "main", PageOrigin::local()));
  // The moved-from table is queried on purpose: its entries must have left with the move, so that
  // it falls back to refusing.
  EXPECT_FALSE(table.allowed("tts_speak", "main", PageOrigin::local()));  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(table.entry_count("tts_speak"), 0u);                          // NOLINT(bugprone-use-after-move)
}

}  // namespace
