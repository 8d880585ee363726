// Managed state keyed by type: registered once for the life of the application,
// read from any thread.
#pragma once

#include <any>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

#include "runtime/result.hpp"

namespace rt {

class StateRegistry {
 public:
  // Registers a value under its type. When a value of that type is already
  // there it stays and this returns false.
  template <class T>
  bool manage(T value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = values_.try_emplace(std::type_index(typeid(T)));
    if (inserted) it->second = std::make_shared<T>(std::move(value));
    return inserted;
  }

  // The same, constructing the value in place (for types that cannot move,
  // such as those holding a mutex).
  template <class T, class... A>
  bool emplace(A&&... args) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = values_.try_emplace(std::type_index(typeid(T)));
    if (inserted) it->second = std::make_shared<T>(std::forward<A>(args)...);
    return inserted;
  }

  // The registered value, or an error text naming the type.
  template <class T>
  Result<std::shared_ptr<T>> get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end())
      return fail(std::string("state not managed for type ") + typeid(T).name());
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace rt
