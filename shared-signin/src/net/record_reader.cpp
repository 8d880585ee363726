// The strict reader of stored record texts (declared in signin/record.hpp).
//
// A plain DOM parse is not enough here: it keeps the last of two equal
// member names and has no nesting limit of its own. The reader below sees
// every event, so a repeated member of the record is refused and nesting is
// bounded while the text is read.
#include <array>
#include <limits>

#include <nlohmann/json.hpp>

#include "signin/net/json.hpp"
#include "signin/record.hpp"

namespace kelvo::signin {
namespace {

using json = nlohmann::json;

enum Field : int { kV, kUserId, kRefreshToken, kUpdatedAt, kFieldCount, kSkipped = -1 };

int field_index(std::string_view name) {
  if (name == "v") return kV;
  if (name == "user_id") return kUserId;
  if (name == "refresh_token") return kRefreshToken;
  if (name == "updated_at") return kUpdatedAt;
  return kSkipped;
}

class RecordReader final : public nlohmann::json_sax<json> {
 public:
  // The record, when the whole text had the right shape and types.
  std::optional<SharedRecord> result() const {
    for (const bool s : seen_) {
      if (!s) return std::nullopt;
    }
    return record_;
  }

  bool null() override { return scalar_of_wrong_type(); }
  bool boolean(bool) override { return scalar_of_wrong_type(); }
  bool number_float(number_float_t, const string_t&) override { return scalar_of_wrong_type(); }
  bool binary(binary_t&) override { return scalar_of_wrong_type(); }

  bool number_integer(number_integer_t value) override { return integer(value, value >= 0); }
  bool number_unsigned(number_unsigned_t value) override {
    if (value > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      return scalar_of_wrong_type();
    }
    return integer(static_cast<std::int64_t>(value), true);
  }

  bool string(string_t& value) override {
    if (depth_ != 1) return depth_ > 1;
    const int slot = next_slot();
    if (slot == kSkipped) return true;
    if (slot != kUserId && slot != kRefreshToken) return false;
    (slot == kUserId ? record_.user_id : record_.refresh_token) = std::move(value);
    return true;
  }

  bool start_object(std::size_t) override { return start_container(Top::kObject); }
  bool start_array(std::size_t) override { return start_container(Top::kArray); }
  bool end_object() override { return end_container(); }
  bool end_array() override { return end_container(); }

  bool key(string_t& name) override {
    if (depth_ != 1) return true;  // inside a skipped member
    current_ = field_index(name);
    if (current_ == kSkipped) return true;
    if (seen_[static_cast<std::size_t>(current_)]) return false;  // the same member twice
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Top { kNone, kObject, kArray };

  // The field the value arriving at depth 1 belongs to; kSkipped for an
  // unknown member, and an out-of-range index for a fifth array element.
  int next_slot() {
    if (top_ == Top::kObject) {
      if (current_ != kSkipped) seen_[static_cast<std::size_t>(current_)] = true;
      return current_;
    }
    const int slot = elements_++;
    if (slot < kFieldCount) seen_[static_cast<std::size_t>(slot)] = true;
    return slot < kFieldCount ? slot : kFieldCount;
  }

  bool integer(std::int64_t value, bool non_negative) {
    if (depth_ != 1) return depth_ > 1;
    const int slot = next_slot();
    if (slot == kSkipped) return true;
    if (slot == kUpdatedAt) {
      record_.updated_at = value;
      return true;
    }
    if (slot == kV && non_negative && value <= 255) {
      record_.v = static_cast<std::uint8_t>(value);
      return true;
    }
    return false;
  }

  // A value that no field of the record can hold; fine only where skipped.
  bool scalar_of_wrong_type() {
    if (depth_ != 1) return depth_ > 1;
    return next_slot() == kSkipped;
  }

  bool start_container(Top kind) {
    if (depth_ == 0) {
      top_ = kind;
    } else if (depth_ == 1 && next_slot() != kSkipped) {
      return false;  // no field of the record is a container
    }
    return ++depth_ <= JSON_DEPTH_LIMIT;
  }

  bool end_container() {
    --depth_;
    if (depth_ == 0 && top_ == Top::kArray) return elements_ == kFieldCount;
    return true;
  }

  SharedRecord record_;
  std::array<bool, kFieldCount> seen_{};
  Top top_ = Top::kNone;
  std::size_t depth_ = 0;
  int current_ = kSkipped;
  int elements_ = 0;
};

}  // namespace

std::optional<SharedRecord> parse_shared_record(std::string_view text) {
  if (detail::starts_with_bom(text)) return std::nullopt;
  RecordReader reader;
  if (!json::sax_parse(text.begin(), text.end(), &reader)) return std::nullopt;
  auto record = reader.result();
  if (!record || record->v != 1 || !is_valid_user_id(record->user_id) ||
      !is_valid_refresh_token(record->refresh_token)) {
    return std::nullopt;
  }
  return record;
}

}  // namespace kelvo::signin
