// Event names and a document's listeners.
#include "runtime/events.hpp"

namespace rt {

bool valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > 256) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool PageListeners::add(const std::string& event, std::uint64_t id) {
  if (count_ >= kMaxPageListeners) return false;
  if (by_event_[event].insert(id).second) ++count_;
  return true;
}

void PageListeners::remove(std::string_view event, std::uint64_t id) {
  auto it = by_event_.find(event);
  if (it == by_event_.end() || it->second.erase(id) == 0) return;
  --count_;
  if (it->second.empty()) by_event_.erase(it);
}

bool PageListeners::listens(std::string_view event) const {
  auto it = by_event_.find(event);
  return it != by_event_.end() && !it->second.empty();
}

void PageListeners::clear() {
  by_event_.clear();
  count_ = 0;
}

}  // namespace rt
