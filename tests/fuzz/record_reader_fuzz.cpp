// The strict reader of stored sign-in record texts, on any text.
//
// Properties: a record read back obeys the record's rules, and its own text
// reads back to the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "signin/record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto record = kelvo::signin::parse_shared_record(text);
  if (!record) return 0;
  FUZZ_CHECK(record->v == 1);
  FUZZ_CHECK(kelvo::signin::is_valid_user_id(record->user_id));
  FUZZ_CHECK(kelvo::signin::is_valid_refresh_token(record->refresh_token));
  const auto again = kelvo::signin::parse_shared_record(kelvo::signin::serialize_shared_record(*record));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *record);
  return 0;
}
