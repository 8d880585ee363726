// Result type used at every boundary whose error text may reach a page.
#pragma once

#include <expected>
#include <string>

namespace rt {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace rt
