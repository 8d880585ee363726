// Turning command outcomes into page answers.
#pragma once

#include "runtime/app.hpp"

namespace kelvo {

// null on success, else the failure's own text.
inline rt::Result<rt::Json> null_or_error(rt::Status status) {
  if (!status) return rt::fail(std::move(status.error()));
  return rt::Json(nullptr);
}

}  // namespace kelvo
