#include "commands/request_json.h"

namespace kova::commands {
namespace {

using nlohmann::json;

// The library's own value builder, fed through a gate that counts open
// containers and stops the reader at the first one too many. Returning false
// from an event ends the read at once; the builder keeps what it has so far.
class DepthLimitedBuilder {
 public:
  explicit DepthLimitedBuilder(json& root) : builder_(root, /*allow_exceptions_=*/false) {}

  bool null() { return builder_.null(); }
  bool boolean(bool value) { return builder_.boolean(value); }
  bool number_integer(json::number_integer_t value) { return builder_.number_integer(value); }
  bool number_unsigned(json::number_unsigned_t value) { return builder_.number_unsigned(value); }
  bool number_float(json::number_float_t value, const json::string_t& text) {
    return builder_.number_float(value, text);
  }
  bool string(json::string_t& value) { return builder_.string(value); }
  bool binary(json::binary_t& value) { return builder_.binary(value); }
  bool key(json::string_t& value) { return builder_.key(value); }

  bool start_object(std::size_t size) { return enter() && builder_.start_object(size); }
  bool end_object() {
    --depth_;
    return builder_.end_object();
  }
  bool start_array(std::size_t size) { return enter() && builder_.start_array(size); }
  bool end_array() {
    --depth_;
    return builder_.end_array();
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    error_ = error.what();
    return false;
  }

  const std::string& error() const { return error_; }
  bool too_deep() const { return too_deep_; }

 private:
  bool enter() {
    if (depth_ == kMaxRequestNesting) {
      too_deep_ = true;
      error_ = kRequestTooDeep;
      return false;
    }
    ++depth_;
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<json> builder_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
  std::string error_;
};

}  // namespace

ParsedRequest parse_request_json(std::string_view text) {
  ParsedRequest parsed;
  DepthLimitedBuilder builder(parsed.value);
  if (!json::sax_parse(text.begin(), text.end(), &builder)) {
    parsed.error = builder.error();
    parsed.too_deep = builder.too_deep();
    // A reader that stops without naming a reason still refuses the text.
    if (parsed.error.empty()) parsed.error = "invalid JSON";
  }
  return parsed;
}

}  // namespace kova::commands
