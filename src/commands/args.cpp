// Argument decoding. Each decoder checks the JSON type of one value and
// describes a mismatch the way the JSON reader does ("invalid type: ...,
// expected ..."), so every rejection the page sees has one shape whatever
// the argument's type.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "engine/models_json.h"

namespace kova::commands {
namespace {

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + models::describe_unexpected(value) + ", expected " + std::string(expected);
}

// An integer outside the target type's range: the JSON reader's "invalid
// value" form, which names the number as it was sent.
std::string invalid_integer(const nlohmann::json& value, std::string_view expected) {
  std::string number = value.is_number_unsigned() ? std::to_string(value.get<std::uint64_t>())
                                                  : std::to_string(value.get<std::int64_t>());
  return "invalid value: integer `" + number + "`, expected " + std::string(expected);
}

std::optional<std::string> decode_unsigned(const nlohmann::json& value, std::uint64_t maximum,
                                           std::string_view type_name, std::uint64_t& out) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > maximum) return invalid_integer(value, type_name);
    out = number;
    return std::nullopt;
  }
  if (value.is_number_integer()) {  // a signed integer: negative, or built in code as signed
    const auto number = value.get<std::int64_t>();
    if (number < 0 || static_cast<std::uint64_t>(number) > maximum) return invalid_integer(value, type_name);
    out = static_cast<std::uint64_t>(number);
    return std::nullopt;
  }
  return invalid_type(value, type_name);
}

// Arguments whose text is handed to the system as a C string, which ends at
// the first NUL: a path or address holding one would name something other
// than what is compared, joined and shown, so it is refused while decoded.
// Keys mean the same in every command. Exclusion patterns are only matched as
// text, and update file names are filtered character by character, so
// neither is refused.
std::optional<std::string_view> system_text_kind(std::string_view key) {
  static constexpr std::string_view kPathKeys[] = {"path",        "paths",      "sourceDir", "destDir",
                                                   "defaultPath", "customPath", "filePath"};
  for (const std::string_view path_key : kPathKeys) {
    if (key == path_key) return "a path";
  }
  if (key == "url") return "an address";
  return std::nullopt;
}

std::string holds_nul(std::string_view expected, std::string_view field = {}) {
  std::string detail = "invalid value: string with a NUL character";
  if (!field.empty()) detail += " in field `" + std::string(field) + "`";
  return detail + ", expected " + std::string(expected);
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Decoding helpers return the detail text of a failure, or nothing. A string
// of a kind handed to the system must hold no NUL.
std::optional<std::string> decode_string(const nlohmann::json& value,
                                         std::optional<std::string_view> system_kind, std::string& out) {
  if (!value.is_string()) return invalid_type(value, "a string");
  out = value.get<std::string>();
  if (system_kind && has_nul(out)) return holds_nul(*system_kind);
  return std::nullopt;
}

// The fields of a profile that name files or folders.
std::optional<std::string> profile_nul_detail(const models::BackupProfile& profile) {
  for (const std::string& source : profile.sources) {
    if (has_nul(source)) return holds_nul("a path", "sources");
  }
  if (has_nul(profile.destination)) return holds_nul("a path", "destination");
  if (has_nul(profile.log_path)) return holds_nul("a path", "log_path");
  return std::nullopt;
}

}  // namespace

Args::Args(std::string_view command, const Payload& payload) : command_(command), payload_(payload) {}

// Every key lookup goes through here, so a bytes payload is refused the same
// way whether the key is required or optional.
const nlohmann::json* Args::find(std::string_view key) const {
  if (payload_.is_bytes) {
    fail(key, "command " + command_ + " expected a value for key " + std::string(key) +
                  " but the IPC call used a bytes payload");
  }
  if (!payload_.json.is_object()) return nullptr;
  const auto it = payload_.json.find(key);
  if (it == payload_.json.end() || it->is_null()) return nullptr;
  return &*it;
}

void Args::fail(std::string_view key, std::string_view detail) const {
  throw ArgError("invalid args `" + std::string(key) + "` for command `" + command_ +
                 "`: " + std::string(detail));
}

template <typename T>
T Args::required(std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr) fail(key, "command " + command_ + " missing required key " + std::string(key));
  return decode<T>(key, *value);
}

template <typename T>
std::optional<T> Args::optional(std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr) return std::nullopt;
  return decode<T>(key, *value);
}

template <>
std::string Args::decode<std::string>(std::string_view key, const nlohmann::json& value) const {
  std::string out;
  if (auto detail = decode_string(value, system_text_kind(key), out)) fail(key, *detail);
  return out;
}

template <>
bool Args::decode<bool>(std::string_view key, const nlohmann::json& value) const {
  if (!value.is_boolean()) fail(key, invalid_type(value, "a boolean"));
  return value.get<bool>();
}

template <>
std::uint64_t Args::decode<std::uint64_t>(std::string_view key, const nlohmann::json& value) const {
  std::uint64_t out = 0;
  if (auto detail = decode_unsigned(value, UINT64_MAX, "u64", out)) fail(key, *detail);
  return out;
}

template <>
std::vector<std::string> Args::decode<std::vector<std::string>>(std::string_view key,
                                                                const nlohmann::json& value) const {
  if (!value.is_array()) fail(key, invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.size());
  const auto kind = system_text_kind(key);
  for (const auto& element : value) {
    std::string text;
    if (auto detail = decode_string(element, kind, text)) fail(key, *detail);
    out.push_back(std::move(text));
  }
  return out;
}

template <>
std::vector<std::uint8_t> Args::decode<std::vector<std::uint8_t>>(std::string_view key,
                                                                  const nlohmann::json& value) const {
  if (!value.is_array()) fail(key, invalid_type(value, "a sequence"));
  std::vector<std::uint8_t> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    std::uint64_t byte = 0;
    if (auto detail = decode_unsigned(element, UINT8_MAX, "u8", byte)) fail(key, *detail);
    out.push_back(static_cast<std::uint8_t>(byte));
  }
  return out;
}

template <>
models::SyncMode Args::decode<models::SyncMode>(std::string_view key, const nlohmann::json& value) const {
  auto mode = models::read_sync_mode(value);
  if (!mode) fail(key, mode.error());
  return *mode;
}

template <>
models::MissingFilePolicy Args::decode<models::MissingFilePolicy>(std::string_view key,
                                                                  const nlohmann::json& value) const {
  auto policy = models::read_missing_policy(value);
  if (!policy) fail(key, policy.error());
  return *policy;
}

template <>
models::BackupProfile Args::decode<models::BackupProfile>(std::string_view key,
                                                          const nlohmann::json& value) const {
  auto profile = models::read_profile_value(value);
  if (!profile) fail(key, profile.error());
  if (const auto detail = profile_nul_detail(*profile)) fail(key, *detail);
  return std::move(profile).value();
}

#define KOVA_ARG_TYPE(T)                                    \
  template T Args::required<T>(std::string_view key) const; \
  template std::optional<T> Args::optional<T>(std::string_view key) const;

KOVA_ARG_TYPE(std::string)
KOVA_ARG_TYPE(bool)
KOVA_ARG_TYPE(std::uint64_t)
KOVA_ARG_TYPE(std::vector<std::string>)
KOVA_ARG_TYPE(std::vector<std::uint8_t>)
KOVA_ARG_TYPE(models::SyncMode)
KOVA_ARG_TYPE(models::MissingFilePolicy)
KOVA_ARG_TYPE(models::BackupProfile)

#undef KOVA_ARG_TYPE

}  // namespace kova::commands
