#include "signin/net/json.hpp"

namespace kelvo::signin {
namespace {

using json = nlohmann::json;

// Walks a text without building anything and stops at the first container
// nested deeper than the limit. nlohmann's parser keeps its own stack on the
// heap, so the walk itself cannot exhaust the thread's stack.
class DepthCheck final : public nlohmann::json_sax<json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return enter(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return leave(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool enter() { return ++depth_ <= JSON_DEPTH_LIMIT; }
  bool leave() {
    --depth_;
    return true;
  }
  std::size_t depth_ = 0;
};

}  // namespace

namespace detail {
bool starts_with_bom(std::string_view text) { return text.starts_with("\xEF\xBB\xBF"); }
}  // namespace detail

std::optional<json> parse_json_text(std::string_view text) {
  if (detail::starts_with_bom(text)) return std::nullopt;
  DepthCheck check;
  if (!json::sax_parse(text.begin(), text.end(), &check)) return std::nullopt;
  json value = json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string compact_json(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace kelvo::signin
