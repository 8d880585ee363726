// Event names and the listeners a page's document has registered, with no
// toolkit in it. Event names: 1 to 256 characters of A-Z a-z 0-9 '-' '/' ':' '_'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "runtime/result.hpp"

namespace rt {

bool valid_event_name(std::string_view name);

// The listeners of one document, by event name; at most kMaxPageListeners.
class PageListeners {
 public:
  static constexpr std::size_t kMaxPageListeners = 10000;

  // False when the document already has the most listeners it may have.
  bool add(const std::string& event, std::uint64_t id);
  void remove(std::string_view event, std::uint64_t id);
  bool listens(std::string_view event) const;
  std::size_t size() const { return count_; }
  void clear();

 private:
  std::map<std::string, std::set<std::uint64_t>, std::less<>> by_event_;
  std::size_t count_ = 0;
};

}  // namespace rt
