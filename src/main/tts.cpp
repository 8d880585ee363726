#include "tts.hpp"

#include "os_error.hpp"
#include "../tervik/spawn.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <system_error>
#include <vector>

extern char** environ;

namespace kelvo {
namespace {

constexpr const char* kSpeechClient = "spd-say";
constexpr const char* kProbeProgram = "which";

// The cached answer of `tts_available`. Touched only on the main thread.
struct SpeechAvailability {
  bool computed = false;
  bool available = false;
};
SpeechAvailability SPEECH_AVAILABLE;

// Runs a program to its end; its outcome is ignored.
void run_and_ignore(const std::vector<std::string>& args, Output output) {
  if (auto pid = start_program(args, output)) wait_program(*pid);
}


bool is_continuation_byte(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes the scalar value at text[i] and advances i; none for a malformed sequence.
std::optional<char32_t> next_scalar(std::string_view text, std::size_t& i) {
  auto lead = static_cast<unsigned char>(text[i]);
  std::size_t len = 0;
  char32_t cp = 0;
  if (lead < 0x80) {
    len = 1;
    cp = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    len = 2;
    cp = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3;
    cp = lead & 0x0Fu;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4;
    cp = lead & 0x07u;
  } else {
    return std::nullopt;
  }
  if (i + len > text.size()) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(text[i + k]);
    if (!is_continuation_byte(c)) return std::nullopt;
    cp = (cp << 6) | (c & 0x3Fu);
  }
  i += len;
  return cp;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

int speech_rate_arg(float rate) {
  // Comparisons rather than std::clamp: a NaN passes both and ends as 0 below.
  if (rate < 0.1f) rate = 0.1f;
  if (rate > 2.0f) rate = 2.0f;
  // Single precision throughout; std::round takes halves away from zero.
  const float scaled = std::round((rate - 1.0f) * 100.0f);
  // Within -90..100 for every limited factor, so the conversion cannot overflow.
  const int n = std::isnan(scaled) ? 0 : static_cast<int>(scaled);
  return n < -100 ? -100 : (n > 100 ? 100 : n);
}

std::string_view speech_language_code(std::string_view lang) {
  return lang.substr(0, lang.find_first_of("-_"));
}

std::string_view cut_speech_text(std::string_view text) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation_byte(static_cast<unsigned char>(text[i]))) continue;
    if (chars == kMaxSpeechChars) return text.substr(0, i);
    ++chars;
  }
  return text;
}

bool is_blank_speech_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = next_scalar(text, i);
    if (!c || !is_white_space(*c)) return false;
  }
  return true;
}

std::optional<std::string> probe_speech_backend() {
  auto pid = start_program({kProbeProgram, kSpeechClient}, Output::Null);
  if (!pid) return std::nullopt;
  if (wait_program(*pid) != 0) return std::nullopt;
  return std::string(kSpeechClient);
}

bool tts_available() {
  if (!SPEECH_AVAILABLE.computed) {
    SPEECH_AVAILABLE.available = probe_speech_backend().has_value();
    SPEECH_AVAILABLE.computed = true;
  }
  return SPEECH_AVAILABLE.available;
}

std::expected<void, std::string> tts_stop() {
  if (auto client = probe_speech_backend()) run_and_ignore({*client, "-C"}, Output::Inherit);
  return {};
}

std::expected<void, std::string> tts_speak(std::string_view text, std::optional<std::string_view> lang,
                                           float rate) {
  auto client = probe_speech_backend();
  if (!client) return std::unexpected(std::string("no tts backend"));

  const std::string_view cut = cut_speech_text(text);
  if (is_blank_speech_text(cut)) return {};

  // Every new text stops what is being spoken.
  run_and_ignore({*client, "-C"}, Output::Inherit);

  std::vector<std::string> args{*client, "-r", std::to_string(speech_rate_arg(rate))};
  if (lang) {
    args.emplace_back("-l");
    args.emplace_back(speech_language_code(*lang));
  }
  args.emplace_back("--");
  args.emplace_back(cut);
  for (const auto& a : args) {
    // A program argument ends at its first NUL; refuse rather than speak a cut text.
    if (a.find('\0') != std::string::npos) {
      return std::unexpected(std::string("speech text or language contains a NUL character"));
    }
  }

  auto pid = start_program(args, Output::Null);
  if (!pid) return std::unexpected(os_error_text(pid.error()));
  reap_in_background(*pid);
  return {};
}

}  // namespace kelvo
