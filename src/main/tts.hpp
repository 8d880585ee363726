// Speech output through speech-dispatcher's command-line client "spd-say".
// The shell links no speech library: it only starts the client with fixed
// command lines, each program started directly with separate arguments.
//
// The three command bodies run on the main thread (they are synchronous page
// commands); the probe and the cancel line are waited for there.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/app.hpp"

namespace kelvo {

// Most characters (Unicode scalar values) of a text handed to the speech client.
inline constexpr std::size_t kMaxSpeechChars = 400;
// The page's rate when it gives none (or null).
inline constexpr float kDefaultSpeechRate = 1.0f;

// Command bodies (see command_registry.hpp).
rt::Result<rt::Json> tts_stop(rt::Invoke& call);       // null
rt::Result<rt::Json> tts_speak(rt::Invoke& call);      // text, lang?, rate?; null
rt::Result<rt::Json> tts_available(rt::Invoke& call);  // boolean

// Whether "spd-say" is on the search path. Probed at the first call and
// cached for the life of the process (main thread only).
bool speech_available();

// Stops what is being spoken and speaks `text` (its first 400 characters) in
// the background. A text that is blank after the cut starts nothing. Errors:
// "no tts backend" when "spd-say" is not found, or the operating-system error
// text when the speak line cannot be started.
std::expected<void, std::string> speech_speak(std::string_view text, std::optional<std::string_view> lang,
                                              float rate = kDefaultSpeechRate);

// Cancels what is being spoken when "spd-say" is there. Never fails; the
// result type matches the other steps.
std::expected<void, std::string> speech_stop();

// "spd-say" when `which spd-say` succeeds, else none. Asked afresh each call.
std::optional<std::string> probe_speech_backend();

// Pure steps of `tts_speak`, exposed for tests.

// The spd-say rate (-100..100) for a speed factor: limited to 0.1..2.0, then
// (factor - 1) * 100 in single precision, halves away from zero.
int speech_rate_arg(float rate);

// The language code of a tag: the part before the first '-' or '_'.
std::string_view speech_language_code(std::string_view lang);

// The first kMaxSpeechChars scalar values of a UTF-8 text.
std::string_view cut_speech_text(std::string_view text);

// Whether a UTF-8 text holds nothing but Unicode white space.
bool is_blank_speech_text(std::string_view text);

}  // namespace kelvo
