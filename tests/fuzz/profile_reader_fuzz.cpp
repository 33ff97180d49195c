// Fuzz target for the readers of outside JSON: profile file text (which a user
// may hand-edit or receive from anyone) and parsed command arguments. Every
// input must end in a record or a message, never a crash, and a record that
// was read must survive being written and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "engine/models_json.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// Text reader errors always name where reading stopped.
bool has_position(const std::string& message) {
  const auto at = message.rfind(" at line ");
  return at != std::string::npos && at > 0 && message.find(" column ", at) != std::string::npos;
}

void check_profile_text(std::string_view text) {
  auto profile = kova::models::read_profile_text(text);
  if (!profile) {
    require(has_position(profile.error()));
    return;
  }
  auto from_file = kova::models::read_profile_text(kova::models::to_json_indented(*profile));
  require(from_file.ok() && *from_file == *profile);
  auto from_reply = kova::models::read_profile_text(kova::models::to_json(*profile));
  require(from_reply.ok() && *from_reply == *profile);
}

void check_parsed_value(std::string_view text) {
  const auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return;
  auto profile = kova::models::read_profile_value(value);
  if (profile) {
    auto again = kova::models::read_profile_value(nlohmann::json::parse(kova::models::to_json(*profile)));
    require(again.ok() && *again == *profile);
  } else {
    require(!profile.error().empty());
  }
  (void)kova::models::read_sync_mode(value);
  (void)kova::models::read_missing_policy(value);
  // The generic writer's text is JSON that reads back as the same value.
  const std::string written = kova::models::to_json(value);
  const auto reread = nlohmann::json::parse(written, nullptr, false);
  require(!reread.is_discarded() && kova::models::to_json(reread) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_profile_text(text);
  check_parsed_value(text);
  return 0;
}
