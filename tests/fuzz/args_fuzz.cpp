// Reading a page call's arguments, whatever JSON the page sends: every
// reader on every member of the object (and on names it does not have).
//
// Properties: a read either gives a value or an error that names the command
// and the key, is never longer than a fixed bound whatever the value's size,
// and agrees with the value's JSON type.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "runtime/args.hpp"

namespace {

constexpr std::string_view kCommand = "fuzz_cmd";
// The error names the command and the key and quotes at most a cut of the value.
constexpr std::size_t kErrorOverhead = 512;

template <class R>
void check_error(const R& result, std::string_view key) {
  if (result) return;
  const std::string& error = result.error();
  FUZZ_CHECK(error.find(kCommand) != std::string::npos);
  FUZZ_CHECK(error.find(key) != std::string::npos);
  FUZZ_CHECK(error.size() <= kErrorOverhead + 2 * key.size());
}

// An optional read fails only where the member is there and its required
// read fails.
template <class Opt, class Req>
void check_optional(const Opt& optional, const Req& required, bool present, std::string_view key) {
  check_error(optional, key);
  FUZZ_CHECK(optional.has_value() == (!present || required.has_value()));
}

void read_all(const rt::Args& args, const std::string& key) {
  const rt::Json& object = args.json();
  if (!object.is_object() && !object.is_null()) {  // not an argument object: every read fails
    FUZZ_CHECK(!args.text(kCommand, key) && !args.number(kCommand, key) && !args.u64(kCommand, key));
    FUZZ_CHECK(!args.f32(kCommand, key) && !args.opt_text(kCommand, key) && !args.opt_number(kCommand, key));
    FUZZ_CHECK(!args.opt_u64(kCommand, key) && !args.opt_f32(kCommand, key));
    check_error(args.opt_text(kCommand, key), key);
    return;
  }
  const rt::Json* value = nullptr;
  if (object.is_object()) {
    const auto it = object.find(key);
    if (it != object.end()) value = &*it;
  }
  const bool present = value && !value->is_null();

  const auto text = args.text(kCommand, key);
  check_error(text, key);
  FUZZ_CHECK(text.has_value() == (present && value->is_string()));

  const auto number = args.number(kCommand, key);
  check_error(number, key);
  FUZZ_CHECK(number.has_value() == (present && value->is_number()));

  const auto u64 = args.u64(kCommand, key);
  check_error(u64, key);
  if (u64) {
    FUZZ_CHECK(present && value->is_number());
    FUZZ_CHECK(static_cast<double>(*u64) == value->get<double>() || value->is_number_unsigned());
  }

  const auto f32 = args.f32(kCommand, key);
  check_error(f32, key);
  FUZZ_CHECK(f32.has_value() == number.has_value());

  check_optional(args.opt_text(kCommand, key), text, present, key);
  check_optional(args.opt_number(kCommand, key), number, present, key);
  check_optional(args.opt_u64(kCommand, key), u64, present, key);
  check_optional(args.opt_f32(kCommand, key), f32, present, key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0 && data[0] == 0xFF) {  // a raw byte payload: every read fails
    const rt::Args raw = rt::Args::raw(std::vector<std::uint8_t>(data + 1, data + size));
    FUZZ_CHECK(!raw.text(kCommand, "k") && !raw.opt_u64(kCommand, "k"));
    return 0;
  }
  rt::Json json = rt::Json::parse(data, data + size, nullptr, false);
  if (json.is_discarded()) return 0;
  std::vector<std::string> keys{"missing", ""};
  if (json.is_object()) {
    for (const auto& [key, value] : json.items()) keys.push_back(key);
  }
  const rt::Args args(std::move(json));
  for (const std::string& key : keys) read_all(args, key);
  return 0;
}
