// Where the library's few notes go. The library itself writes to no stream:
// a program that wants the notes installs a sink (the shell writes each as
// one "[kelvo-signin] " line on standard error). Without a sink they are
// dropped. No note carries a token, a ticket or a record.
#pragma once

#include <string_view>

namespace kelvo::signin {

// Receives one note, without a line feed. May be called from any thread.
using LogSink = void (*)(std::string_view note);

// Installs `sink` (nullptr: drop the notes). Thread-safe.
void set_log_sink(LogSink sink) noexcept;

namespace detail {
// Hands `note` to the installed sink, if any.
void log_note(std::string_view note) noexcept;
}  // namespace detail

}  // namespace kelvo::signin
