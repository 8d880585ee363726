// The manifests that grant the layer's default command set.
#include <algorithm>

#include "runtime/default_commands.hpp"

namespace rt {

namespace {

std::string_view group_of(std::string_view name) { return name.substr(0, name.find('|')); }

std::string permission_suffix(std::string_view name) {
  std::string suffix(name.substr(name.find('|') + 1));
  std::replace(suffix.begin(), suffix.end(), '_', '-');
  return suffix;
}

}  // namespace

std::vector<Manifest> default_manifests() {
  std::vector<Manifest> manifests;
  Manifest core{"core", {}, {}};
  for (std::string_view name : kDefaultCommandNames) {
    const std::string group(group_of(name));
    if (manifests.empty() || manifests.back().name != group) {
      manifests.push_back(Manifest{group, {}, {}});
      core.default_set.push_back(group + ":default");
    }
    Manifest& m = manifests.back();
    const std::string suffix = permission_suffix(name);
    m.permissions.push_back(Permission{"allow-" + suffix, {std::string(name)}, {}});
    m.permissions.push_back(Permission{"deny-" + suffix, {}, {std::string(name)}});
    m.default_set.push_back("allow-" + suffix);
  }
  manifests.push_back(std::move(core));
  return manifests;
}

const std::vector<std::string_view>& default_command_names() {
  static const std::vector<std::string_view> names(kDefaultCommandNames.begin(), kDefaultCommandNames.end());
  return names;
}

}  // namespace rt
