// Turning command outcomes into page answers.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "runtime/app.hpp"

namespace kelvo {

// null on success, else the failure's own text.
inline rt::Result<rt::Json> null_or_error(rt::Status status) {
  if (!status) return rt::fail(std::move(status.error()));
  return rt::Json(nullptr);
}

// Runs `job` as one job on the blocking pool; its value or error text answers
// the call, and no worker waits for it. A job that throws answers
// `unfinished`, followed for a standard exception by ": " and its text when
// `with_reason` is set.
inline void answer_from_blocking_job(rt::Invoke call, std::function<rt::Result<rt::Json>()> job,
                                     std::string unfinished, bool with_reason) {
  rt::App* app = rt::App::current();
  if (app == nullptr) {
    call.reply.reject("the application is not running");
    return;
  }
  app->blocking().submit([reply = std::move(call.reply), job = std::move(job), unfinished = std::move(unfinished),
                          with_reason]() mutable {
    rt::Result<rt::Json> result = rt::fail(unfinished);
    try {
      result = job();
    } catch (const std::exception& e) {
      if (with_reason) result = rt::fail(unfinished + ": " + e.what());
    } catch (...) {
    }
    if (result)
      reply.resolve(std::move(*result));
    else
      reply.reject(std::move(result.error()));
  });
}

}  // namespace kelvo
