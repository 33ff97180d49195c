// JSON forms of the records: the compact writer (every command reply and event
// payload), the indented writer (profile files), and the readers for the only
// values ever read from JSON: BackupProfile, SyncMode and MissingFilePolicy.
// Error texts of the readers are part of the command surface and exact.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "engine/models.h"
#include "platform/result.h"

namespace kova::models {

// Compact JSON text of one record; no whitespace outside strings.
std::string to_json(const BackupProfile& profile);
std::string to_json(const PlannedItem& item);
std::string to_json(const SyncPreview& preview);
std::string to_json(const BackupProgress& progress);
std::string to_json(const BackupSummary& summary);
std::string to_json(const TreeNode& node);
std::string to_json(const PathStats& stats);
std::string to_json(const DriveInfo& drive);
std::string to_json(const CommonFolder& folder);

template <typename Record>
std::string to_json(const std::vector<Record>& records) {
  std::string out = "[";
  for (size_t i = 0; i < records.size(); ++i) {
    if (i != 0) out.push_back(',');
    out += to_json(records[i]);
  }
  out.push_back(']');
  return out;
}

// The indented form of a profile file: two spaces per level, no final newline.
std::string to_json_indented(const BackupProfile& profile);

// A JSON string literal with the system's escapes (quotation mark, backslash,
// \b \t \n \f \r, other controls as \u00xx; everything else raw UTF-8).
std::string json_string(std::string_view text);

// Shortest text that reads back as the same value at the field's own width;
// ".0" kept on whole numbers; "null" when not finite.
std::string json_number(float value);
std::string json_number(double value);

// Compact text of an already parsed value (command replies that are not
// records: strings, arrays of strings, null, true).
std::string to_json(const nlohmann::json& value);

// Reads a profile file's text. Errors end with " at line L column C".
Result<BackupProfile> read_profile_text(std::string_view text);

// Reads an already parsed value (the argument `profile`). Errors carry no position.
Result<BackupProfile> read_profile_value(const nlohmann::json& value);

Result<SyncMode> read_sync_mode(const nlohmann::json& value);
Result<MissingFilePolicy> read_missing_policy(const nlohmann::json& value);

// How a type mismatch names the value it found: string "text", integer `5`,
// floating point `1.5`, boolean `true`, null, a sequence, a map. Used by the
// readers above and by the dispatcher's argument decoder.
std::string describe_unexpected(const nlohmann::json& value);

}  // namespace kova::models
