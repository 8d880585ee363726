#include "signin/log.hpp"

#include <atomic>

namespace kelvo::signin {
namespace {
std::atomic<LogSink> g_sink{nullptr};
}  // namespace

void set_log_sink(LogSink sink) noexcept { g_sink.store(sink, std::memory_order_release); }

namespace detail {
void log_note(std::string_view note) noexcept {
  if (const LogSink sink = g_sink.load(std::memory_order_acquire)) sink(note);
}
}  // namespace detail

}  // namespace kelvo::signin
