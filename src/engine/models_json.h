// JSON forms of the records: the compact writer (every command reply and event
// payload), the indented writer (profile files), and the readers for the only
// values ever read from JSON: BackupProfile, SyncMode and MissingFilePolicy.
// Error texts of the readers are part of the command surface and exact.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/models.h"
#include "platform/result.h"

namespace kova::models {

// Appends the compact JSON text of one record to out; no whitespace outside
// strings. Writing into one buffer lets a large reply (a plan of a million
// items) be made in one pass, without a copy per item.
void append_json(std::string& out, const BackupProfile& profile);
void append_json(std::string& out, const PlannedItem& item);
void append_json(std::string& out, const SyncPreview& preview);
void append_json(std::string& out, const BackupProgress& progress);
void append_json(std::string& out, const BackupSummary& summary);
void append_json(std::string& out, const TreeNode& node);
void append_json(std::string& out, const PathStats& stats);
void append_json(std::string& out, const FolderSize& size);
void append_json(std::string& out, const DriveInfo& drive);
void append_json(std::string& out, const CommonFolder& folder);

// The compact JSON text of one record.
std::string to_json(const BackupProfile& profile);
std::string to_json(const PlannedItem& item);
std::string to_json(const BackupProgress& progress);
std::string to_json(const BackupSummary& summary);
std::string to_json(const TreeNode& node);
std::string to_json(const PathStats& stats);
std::string to_json(const FolderSize& size);
std::string to_json(const DriveInfo& drive);
std::string to_json(const CommonFolder& folder);

// A plan's text, written into a buffer reserved from json_size_estimate, so
// that it is neither moved nor copied while it grows.
std::string to_json(const SyncPreview& preview);

// A little more than the length of the plan's text, unless many of its texts
// need escapes; counted from the lengths of the items' texts.
std::size_t json_size_estimate(const SyncPreview& preview);

template <typename Record>
std::string to_json(const std::vector<Record>& records) {
  std::string out = "[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i != 0) out.push_back(',');
    append_json(out, records[i]);
  }
  out.push_back(']');
  return out;
}

// The indented form of a profile file: two spaces per level, no final newline.
std::string to_json_indented(const BackupProfile& profile);

// A JSON string literal with the system's escapes (quotation mark, backslash,
// \b \t \n \f \r, other controls as \u00xx; everything else raw UTF-8).
std::string json_string(std::string_view text);

// A text as the inside of a JSON string (no quotation marks), with the
// escapes and replacement characters of json_string: its exact length, and
// writing it at out (returns the end). For writers that lay out a large
// reply before filling it.
std::size_t json_string_body_length(std::string_view text);
char* write_json_string_body(char* out, std::string_view text);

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
