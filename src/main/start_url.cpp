#include "start_url.hpp"

#include <optional>

#include "kelvo/panel_settings.hpp"

namespace kelvo {

const url::Url* panel_url() {
  static const std::optional<url::Url> parsed = [] {
    auto u = url::Url::parse(DEFAULT_PANEL_URL);
    return u ? std::optional<url::Url>(std::move(*u)) : std::nullopt;
  }();
  return parsed ? &*parsed : nullptr;
}

bool is_https_on_panel_host(const url::Url& u) {
  const url::Url* panel = panel_url();
  return panel != nullptr && u.scheme() == "https" && u.has_host() && panel->has_host() && u.host() == panel->host();
}

std::string choose_start_url(const std::vector<std::string>& args) {
  if (args.size() < 2) return std::string(DEFAULT_PANEL_URL);
  const std::string& candidate = args[1];
  if (auto given = url::Url::parse(candidate); given && is_https_on_panel_host(*given)) return candidate;
  return std::string(DEFAULT_PANEL_URL);
}

}  // namespace kelvo
