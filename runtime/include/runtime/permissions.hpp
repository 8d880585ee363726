// Permission table: manifests of allow-/deny- permissions and one grant of
// permissions to window-label patterns and page origins, resolved and compiled
// once, then read-only.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/result.hpp"

namespace rt {

// One permission of a manifest: the commands it allows and the commands it denies.
struct Permission {
  std::string id;  // e.g. "allow-tts-speak"
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// A named set of permissions.
//
// References. A permission is referred to as "<manifest>:<id>"; the id is the
// text after the LAST ':' and the manifest name everything before it, so
// manifest names may themselves contain ':' ("core:window") and permission ids
// may not. "<manifest>:default" names the manifest's default set ("default" is
// reserved and cannot be a permission id). A bare reference, without ':',
// means the manifest "app" inside a grant, and the manifest being expanded
// inside a default set.
//
// A default set lists references: bare ids of its own manifest, "<other>:<id>"
// or "<other>:default", so one manifest's default can gather the defaults of
// others (a "core" manifest whose default set is {"core:app:default",
// "core:event:default", ...}). A reference to an unknown manifest or
// permission, to the default of a manifest whose default set is empty, or a
// cycle of default sets, is a resolution error.
struct Manifest {
  std::string name;
  std::vector<Permission> permissions;
  std::vector<std::string> default_set;
};

// Where a page comes from. Local: served from the embedded assets through the
// layer's own URI scheme. Remote: anything else, carried as the page's URL parts.
struct PageOrigin {
  enum class Kind { Local, Remote } kind = Kind::Remote;
  std::string scheme;  // remote only, lower case as parsed
  std::string host;    // remote only, as parsed (ASCII, lower case for domains)

  static PageOrigin local() { return PageOrigin{Kind::Local, {}, {}}; }
  static PageOrigin remote(std::string scheme, std::string host) {
    return PageOrigin{Kind::Remote, std::move(scheme), std::move(host)};
  }
};

// An origin pattern of a grant: local pages, or remote pages whose scheme equals
// `scheme` and whose host matches `host` ('*' any run of characters, so
// "*.example.com" matches subdomains at any depth and not the bare domain).
// Port, path, query and fragment are never looked at. A remote pattern needs a
// lower-case scheme ([a-z][a-z0-9+.-]*) and a non-empty lower-case ASCII host
// pattern of [a-z0-9._-], '*', and '[' ']' ':' for IPv6 literals; anything else
// fails resolution. A local pattern's scheme and host are ignored.
struct OriginPattern {
  PageOrigin::Kind kind = PageOrigin::Kind::Remote;
  std::string scheme;
  std::string host;
};

struct Grant {
  std::vector<std::string> permissions;  // references as described for Manifest
  std::vector<std::string> windows;      // label patterns, whole label, case-sensitive, '*' any run; not empty
  std::vector<OriginPattern> origins;
};

// A glob compiled once: the pattern's literal runs between the '*'s. Matching
// allocates nothing. '*' stands for any run (the empty run included), every
// other byte for itself; the whole text must match.
class GlobPattern {
 public:
  GlobPattern() = default;  // the empty pattern: matches only the empty text
  explicit GlobPattern(std::string pattern);

  bool matches(std::string_view text) const noexcept;
  const std::string& pattern() const noexcept { return pattern_; }

 private:
  struct Run {
    std::size_t offset = 0;
    std::size_t length = 0;
  };
  std::string_view run(std::size_t i) const noexcept { return std::string_view(pattern_).substr(runs_[i].offset, runs_[i].length); }

  std::string pattern_;
  std::vector<Run> runs_;  // star count + 1 runs, possibly empty
};

// The resolved table: per command, one entry per origin pattern of each grant
// that allows it, each with that grant's window patterns. A command denied by
// any permission of any grant is refused whatever the grants say (it has no
// entries and is listed by denied_commands()).
class PermissionTable {
 public:
  // Resolves references and compiles every pattern. An unknown or malformed
  // reference, a cycle of default sets, a duplicate manifest or permission, an
  // invalid permission id, an empty window pattern or an invalid remote origin
  // pattern is an error naming the culprit (a defect of the build data).
  static Result<PermissionTable> resolve(const std::vector<Manifest>& manifests, const std::vector<Grant>& grants);

  PermissionTable();
  ~PermissionTable();
  PermissionTable(PermissionTable&&) noexcept;
  PermissionTable& operator=(PermissionTable&&) noexcept;

  // Hot path: no allocation, no pattern compilation. A command not in the
  // table is not allowed. Safe to call from any thread.
  bool allowed(std::string_view command, std::string_view window_label, const PageOrigin& origin) const;

  // Whether any manifest names the command (in an allow or a deny list). The
  // table gates only such commands; a name no manifest knows is left to the
  // command handlers, which answer it as not found.
  bool known(std::string_view command) const;

  // Introspection, for tests and diagnostics.
  std::vector<std::string> granted_commands() const;  // sorted
  std::size_t entry_count(std::string_view command) const;
  std::vector<std::string> denied_commands() const;  // sorted

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Matches a whole text against a pattern in which '*' stands for any run
// (the empty run included) and every other byte stands for itself. Compiles the
// pattern on each call; keep a GlobPattern where a pattern is used repeatedly.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace rt
