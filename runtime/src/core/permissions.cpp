// Permission table: reference resolution at build time, compiled matching at
// call time.
#include "runtime/permissions.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

namespace rt {

// ---------------------------------------------------------------------------
// Glob

GlobPattern::GlobPattern(std::string pattern) : pattern_(std::move(pattern)) {
  std::size_t start = 0;
  for (;;) {
    std::size_t star = pattern_.find('*', start);
    if (star == std::string::npos) {
      runs_.push_back({start, pattern_.size() - start});
      break;
    }
    runs_.push_back({start, star - start});
    start = star + 1;
  }
}

bool GlobPattern::matches(std::string_view text) const noexcept {
  if (runs_.size() <= 1) return text == pattern_;  // no '*' (or default-constructed)

  // Anchored first and last runs, the runs between found leftmost in order:
  // for '*'-only globs the leftmost choice never loses a match.
  std::string_view first = run(0);
  std::string_view last = run(runs_.size() - 1);
  if (text.size() < first.size() + last.size()) return false;
  if (!text.starts_with(first) || !text.ends_with(last)) return false;

  std::string_view middle = text.substr(first.size(), text.size() - first.size() - last.size());
  for (std::size_t i = 1; i + 1 < runs_.size(); ++i) {
    std::string_view literal = run(i);
    if (literal.empty()) continue;
    std::size_t at = middle.find(literal);
    if (at == std::string_view::npos) return false;
    middle.remove_prefix(at + literal.size());
  }
  return true;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  return GlobPattern(std::string(pattern)).matches(text);
}

// ---------------------------------------------------------------------------
// Table

namespace {

constexpr std::string_view kDefault = "default";
constexpr std::string_view kAppManifest = "app";

struct CompiledOrigin {
  PageOrigin::Kind kind = PageOrigin::Kind::Remote;
  std::string scheme;
  GlobPattern host;
};

struct CompiledGrant {
  std::vector<GlobPattern> windows;
  std::vector<CompiledOrigin> origins;
};

// One way to pass: origin `origin` of grant `grant`, with that grant's windows.
struct Entry {
  std::uint32_t grant = 0;
  std::uint32_t origin = 0;
};

std::string quoted(std::string_view text) { return "`" + std::string(text) + "`"; }

bool valid_scheme(std::string_view scheme) {
  if (scheme.empty() || scheme[0] < 'a' || scheme[0] > 'z') return false;
  return std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

bool valid_host_pattern(std::string_view host) {
  if (host.empty()) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '*' ||
           c == '[' || c == ']' || c == ':';
  });
}

// Expands references into the set of permissions they name.
class Resolver {
 public:
  static Result<Resolver> index(const std::vector<Manifest>& manifests) {
    Resolver r;
    for (const Manifest& m : manifests) {
      if (m.name.empty()) return fail("permission manifest with an empty name");
      auto [it, inserted] = r.manifests_.try_emplace(m.name);
      if (!inserted) return fail("duplicate permission manifest " + quoted(m.name));
      it->second.manifest = &m;
      for (const Permission& p : m.permissions) {
        if (p.id.empty() || p.id.find(':') != std::string::npos || p.id == kDefault)
          return fail("invalid permission id " + quoted(p.id) + " in manifest " + quoted(m.name));
        for (const auto* list : {&p.allow, &p.deny})
          for (const std::string& command : *list)
            if (command.empty())
              return fail("empty command name in permission " + quoted(m.name + ":" + p.id));
        if (!it->second.permissions.try_emplace(p.id, &p).second)
          return fail("duplicate permission " + quoted(m.name + ":" + p.id));
      }
    }
    return r;
  }

  // Adds the permissions `reference` names to `out`. A bare reference belongs
  // to `context_manifest`.
  Status expand(std::string_view reference, std::string_view context_manifest, std::set<const Permission*>& out) {
    std::string_view manifest_name = context_manifest;
    std::string_view id = reference;
    if (std::size_t colon = reference.rfind(':'); colon != std::string_view::npos) {
      manifest_name = reference.substr(0, colon);
      id = reference.substr(colon + 1);
    }
    if (manifest_name.empty() || id.empty()) return fail("malformed permission reference " + quoted(reference));

    auto m = manifests_.find(manifest_name);
    if (m == manifests_.end())
      return fail("unknown permission manifest " + quoted(manifest_name) + " in reference " + quoted(reference));
    Indexed& manifest = m->second;

    if (id != kDefault) {
      auto p = manifest.permissions.find(id);
      if (p == manifest.permissions.end())
        return fail("unknown permission " + quoted(std::string(manifest_name) + ":" + std::string(id)));
      out.insert(p->second);
      return {};
    }

    if (manifest.state == Indexed::State::Done) {
      out.insert(manifest.default_expansion.begin(), manifest.default_expansion.end());
      return {};
    }
    if (manifest.state == Indexed::State::InProgress) {
      std::string path;
      for (std::string_view step : stack_) path += std::string(step) + ":default -> ";
      return fail("permission default sets form a cycle: " + path + std::string(manifest_name) + ":default");
    }
    if (manifest.manifest->default_set.empty())
      return fail("permission manifest " + quoted(manifest_name) + " has no default set");

    manifest.state = Indexed::State::InProgress;
    stack_.push_back(manifest.manifest->name);
    std::set<const Permission*> gathered;
    for (const std::string& item : manifest.manifest->default_set) {
      if (auto ok = expand(item, manifest.manifest->name, gathered); !ok) return ok;
    }
    stack_.pop_back();
    manifest.state = Indexed::State::Done;
    manifest.default_expansion = gathered;
    out.insert(gathered.begin(), gathered.end());
    return {};
  }

 private:
  struct Indexed {
    enum class State { Untouched, InProgress, Done };
    const Manifest* manifest = nullptr;
    std::unordered_map<std::string_view, const Permission*> permissions;
    State state = State::Untouched;
    std::set<const Permission*> default_expansion;
  };

  std::map<std::string, Indexed, std::less<>> manifests_;
  std::vector<std::string_view> stack_;  // default sets being expanded, outermost first
};

Result<CompiledGrant> compile_grant(const Grant& grant) {
  CompiledGrant out;
  for (const std::string& window : grant.windows) {
    if (window.empty()) return fail("empty window label pattern in a permission grant");
    out.windows.emplace_back(window);
  }
  for (const OriginPattern& origin : grant.origins) {
    if (origin.kind == PageOrigin::Kind::Local) {
      out.origins.push_back({PageOrigin::Kind::Local, {}, {}});
      continue;
    }
    if (!valid_scheme(origin.scheme) || !valid_host_pattern(origin.host))
      return fail("invalid remote origin pattern " + quoted(origin.scheme + "://" + origin.host));
    out.origins.push_back({PageOrigin::Kind::Remote, origin.scheme, GlobPattern(origin.host)});
  }
  return out;
}

}  // namespace

struct PermissionTable::Impl {
  std::vector<CompiledGrant> grants;
  std::map<std::string, std::vector<Entry>, std::less<>> commands;
  std::set<std::string, std::less<>> denied;
  std::set<std::string, std::less<>> known;  // every command any manifest names
};

Result<PermissionTable> PermissionTable::resolve(const std::vector<Manifest>& manifests,
                                                 const std::vector<Grant>& grants) {
  auto resolver = Resolver::index(manifests);
  if (!resolver) return fail(resolver.error());

  PermissionTable table;
  Impl& impl = *table.impl_;
  for (const Manifest& manifest : manifests)
    for (const Permission& permission : manifest.permissions) {
      impl.known.insert(permission.allow.begin(), permission.allow.end());
      impl.known.insert(permission.deny.begin(), permission.deny.end());
    }
  for (const Grant& grant : grants) {
    std::set<const Permission*> permissions;
    for (const std::string& reference : grant.permissions) {
      if (auto ok = resolver->expand(reference, kAppManifest, permissions); !ok) return fail(ok.error());
    }
    auto compiled = compile_grant(grant);
    if (!compiled) return fail(compiled.error());

    std::set<std::string_view> allowed;
    for (const Permission* p : permissions) {
      allowed.insert(p->allow.begin(), p->allow.end());
      impl.denied.insert(p->deny.begin(), p->deny.end());
    }

    auto grant_index = static_cast<std::uint32_t>(impl.grants.size());
    impl.grants.push_back(std::move(*compiled));
    auto origin_count = static_cast<std::uint32_t>(impl.grants.back().origins.size());
    for (std::string_view command : allowed) {
      auto [it, inserted] = impl.commands.try_emplace(std::string(command));
      for (std::uint32_t o = 0; o < origin_count; ++o) it->second.push_back({grant_index, o});
    }
  }

  // A denial wins over every grant.
  for (const std::string& command : impl.denied) {
    if (auto it = impl.commands.find(command); it != impl.commands.end()) impl.commands.erase(it);
  }
  // A command granted only through grants without origins can never pass.
  std::erase_if(impl.commands, [](const auto& item) { return item.second.empty(); });
  return table;
}

PermissionTable::PermissionTable() : impl_(std::make_unique<Impl>()) {}
PermissionTable::~PermissionTable() = default;
PermissionTable::PermissionTable(PermissionTable&&) noexcept = default;
PermissionTable& PermissionTable::operator=(PermissionTable&&) noexcept = default;

bool PermissionTable::allowed(std::string_view command, std::string_view window_label,
                              const PageOrigin& origin) const {
  if (!impl_) return false;
  auto it = impl_->commands.find(command);
  if (it == impl_->commands.end()) return false;
  for (const Entry& entry : it->second) {
    const CompiledGrant& grant = impl_->grants[entry.grant];
    const CompiledOrigin& pattern = grant.origins[entry.origin];
    if (pattern.kind != origin.kind) continue;
    if (pattern.kind == PageOrigin::Kind::Remote &&
        (pattern.scheme != origin.scheme || !pattern.host.matches(origin.host)))
      continue;
    for (const GlobPattern& window : grant.windows)
      if (window.matches(window_label)) return true;
  }
  return false;
}

bool PermissionTable::known(std::string_view command) const {
  return impl_ && impl_->known.find(command) != impl_->known.end();
}

std::vector<std::string> PermissionTable::granted_commands() const {
  std::vector<std::string> out;
  if (!impl_) return out;
  for (const auto& [command, entries] : impl_->commands) out.push_back(command);
  return out;
}

std::size_t PermissionTable::entry_count(std::string_view command) const {
  if (!impl_) return 0;
  auto it = impl_->commands.find(command);
  return it == impl_->commands.end() ? 0 : it->second.size();
}

std::vector<std::string> PermissionTable::denied_commands() const {
  if (!impl_) return {};
  return {impl_->denied.begin(), impl_->denied.end()};
}

}  // namespace rt
