// decode_base64 on one core, side by side with memcpy of the same input size:
// a chunk as the catalogue relay sends it (2 MiB of bytes, 2.8 MB of text)
// and a 64 MiB download's worth of text. The decoder's output buffer is
// reserved inside each call, as the chunk command does it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "downloads.hpp"

namespace {

std::string encode(const std::vector<std::uint8_t>& bytes) {
  static constexpr char A[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = unsigned{bytes[i]} << 16 | unsigned{bytes[i + 1]} << 8 | bytes[i + 2];
    out += {A[v >> 18], A[v >> 12 & 63], A[v >> 6 & 63], A[v & 63]};
  }
  if (bytes.size() - i == 1) {
    const unsigned v = unsigned{bytes[i]} << 16;
    out += {A[v >> 18], A[v >> 12 & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    const unsigned v = unsigned{bytes[i]} << 16 | unsigned{bytes[i + 1]} << 8;
    out += {A[v >> 18], A[v >> 12 & 63], A[v >> 6 & 63], '='};
  }
  return out;
}

template <class F>
double best_seconds(int rounds, F&& f) {
  double best = 1e9;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    best = std::min(best, d.count());
  }
  return best;
}

volatile std::uint8_t g_sink;

void run_case(const char* label, std::size_t bytes, int rounds) {
  std::vector<std::uint8_t> plain(bytes);
  std::mt19937_64 rng(1);
  for (auto& b : plain) b = static_cast<std::uint8_t>(rng());
  const std::string text = encode(plain);
  std::vector<std::uint8_t> target(text.size());

  const double copy = best_seconds(rounds, [&] {
    std::memcpy(target.data(), text.data(), text.size());
    g_sink = target[text.size() / 2];
  });
  const double decode = best_seconds(rounds, [&] {
    auto out = kelvo::decode_base64(text);
    if (!out || out->size() != bytes) std::abort();
    g_sink = (*out)[bytes / 2];
  });
  const double gb = static_cast<double>(text.size()) / 1e9;
  std::printf("%-28s %10zu %12.2f %12.2f %10.2f\n", label, text.size(), gb / copy, gb / decode, copy / decode);
}

// A 64 MiB download staged as the chunk command does it: decode, then one
// open, write and close of the staged file per chunk.
void run_staging(int rounds) {
  std::vector<std::uint8_t> plain(2u << 20);
  std::mt19937_64 rng(2);
  for (auto& b : plain) b = static_cast<std::uint8_t>(rng());
  const std::string text = encode(plain);
  kelvo::CatalogueSlot slot;
  const double staged = best_seconds(rounds, [&] {
    if (!kelvo::begin_download(slot, {}, "kelvo-bench", "bench.AppImage", std::nullopt)) std::abort();
    for (int i = 0; i < 32; ++i)
      if (!kelvo::append_download_chunk(slot, {}, text)) std::abort();
  });
  const double decoded = best_seconds(rounds, [&] {
    for (int i = 0; i < 32; ++i) {
      auto out = kelvo::decode_base64(text);
      g_sink = (*out)[1];
    }
  });
  (void)kelvo::cancel_download(slot, {});
  std::printf("\n64 MiB as 32 chunks: decoding %.1f ms, decoding and staging in %s %.1f ms (%.0f MiB/s)\n",
              decoded * 1e3, kelvo::temp_directory().c_str(), staged * 1e3, 64.0 / staged);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 30;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
  std::printf("%-28s %10s %12s %12s %10s\n", "input", "text bytes", "memcpy GB/s", "decode GB/s", "dec/memcpy");
  run_case("one chunk (2 MiB of bytes)", 2u << 20, rounds);
  run_case("64 MiB of bytes", 64u << 20, std::max(3, rounds / 10));
  run_staging(std::max(3, rounds / 10));
  return 0;
}
