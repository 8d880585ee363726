// Reading one page message of the channel, whatever arrives: the head text,
// the key in front of it, the command name, the arguments with their long
// strings and byte payloads put back, and every argument reader on what
// comes out; and the form an answer text takes on its way back.
//
// Input: one flag byte (bit 0: the message was an array), then the head text
// and the slots, separated by the byte 0xFE.
//
// Properties: nothing crashes or overflows the stack; a head nested past the
// limit never yields arguments; arguments that are read are no deeper than
// the limit and can be written out again; a byte payload has at most as many
// bytes as its text; a read either gives a value or an error naming the
// command and the key.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "runtime/args.hpp"
#include "runtime/page_call.hpp"

namespace {

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";

// Depth of a JSON value, walked without recursion.
std::size_t depth_of(const rt::Json& root) {
  std::vector<std::pair<const rt::Json*, std::size_t>> stack{{&root, 1}};
  std::size_t deepest = 0;
  while (!stack.empty()) {
    auto [value, depth] = stack.back();
    stack.pop_back();
    if (!value->is_structured()) continue;
    if (depth > deepest) deepest = depth;
    for (const auto& child : *value) stack.emplace_back(&child, depth + 1);
  }
  return deepest;
}

template <class R>
void check_read(const R& result, std::string_view command, std::string_view key) {
  if (result) return;
  FUZZ_CHECK(result.error().find(command) != std::string::npos);
  FUZZ_CHECK(result.error().find(key) != std::string::npos);
}

void read_every_way(const rt::Args& args, std::string_view command, std::string_view key) {
  check_read(args.text(command, key), command, key);
  check_read(args.number(command, key), command, key);
  check_read(args.u64(command, key), command, key);
  check_read(args.f32(command, key), command, key);
  check_read(args.opt_text(command, key), command, key);
  check_read(args.opt_number(command, key), command, key);
  check_read(args.opt_u64(command, key), command, key);
  check_read(args.opt_f32(command, key), command, key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool split = (data[0] & 1) != 0;
  std::vector<std::string> pieces(1);
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0xFE)
      pieces.emplace_back();
    else
      pieces.back().push_back(static_cast<char>(data[i]));
  }

  for (std::size_t i = 1; i < pieces.size(); ++i) {
    auto bytes = rt::decode_byte_string(pieces[i]);
    if (bytes) FUZZ_CHECK(bytes->size() <= pieces[i].size());
  }
  // Answers: a text goes as itself or as the JSON text JSON would write.
  for (const std::string& piece : pieces) {
    FUZZ_CHECK(rt::utf16_units(piece) <= 2 * piece.size());  // at most one unit per byte when well formed
    auto answer = rt::page_answer(rt::Json(piece));
    FUZZ_CHECK(!answer.text.empty());
    if (answer.text[0] == 's') FUZZ_CHECK(answer.text.compare(1, std::string::npos, piece) == 0);
    else FUZZ_CHECK(answer.text.compare(1, std::string::npos, rt::Json(piece).dump(-1, ' ', false, rt::Json::error_handler_t::replace)) == 0);
    auto error = rt::page_error(piece);
    FUZZ_CHECK(error.error_path == (error.text[0] == 'e'));
  }
  std::string repaired = pieces[0];
  if (!rt::repair_lone_surrogates(repaired)) FUZZ_CHECK(repaired == pieces[0]);

  // A head text with the key in front is read after it; any other as it is.
  auto after_key = rt::call_json_after_key(pieces[0], kKey);
  if (after_key) FUZZ_CHECK(after_key->size() + kKey.size() == pieces[0].size());
  auto head = rt::decode_call_head(after_key ? *after_key : std::string_view(pieces[0]));
  if (!head) return 0;
  FUZZ_CHECK(head->json.is_object());
  const bool too_deep = head->too_deep;
  auto command = rt::take_call_command(*head);
  const std::string name = command ? *command : std::string("fuzz_cmd");
  if (command) FUZZ_CHECK(!command->empty());

  rt::SlotReader slots = [&pieces](std::size_t index, bool) -> std::optional<std::string> {
    if (index >= pieces.size()) return std::nullopt;
    return pieces[index];
  };
  auto args = rt::take_call_args(*head, name, split, slots);
  if (too_deep) FUZZ_CHECK(!args);
  if (!args) {
    FUZZ_CHECK(args.error().starts_with("invalid page call: "));
    return 0;
  }
  const rt::Json& json = args->json();
  FUZZ_CHECK(depth_of(json) <= rt::kMaxCallDepth);
  (void)json.dump(-1, ' ', false, rt::Json::error_handler_t::replace);  // recursive: safe below the limit
  if (json.is_object())
    for (const auto& [key, value] : json.items()) read_every_way(*args, name, key);
  read_every_way(*args, name, "missing");
  return 0;
}
