// The records and enumerations that cross the command bridge, and the one record
// (BackupProfile) that is also stored on disk. Plain value types; their JSON
// forms live in models_json.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/two_way_record.h"
#include "platform/file_stat.h"

namespace kova::models {

enum class SyncMode { SafeBackup, ExactMirror, TwoWaySync };

enum class MissingFilePolicy { RestoreToDestination, DeleteFromSource };

enum class ActionKind { CopyNew, UpdateModified, DeleteTarget, DeleteSource, SkipIdentical };

const char* to_string(SyncMode mode);
const char* to_string(MissingFilePolicy policy);
const char* to_string(ActionKind action);

struct BackupProfile {
  std::string id;
  std::string name;
  std::vector<std::string> sources;
  std::string destination;
  SyncMode mode = SyncMode::SafeBackup;
  MissingFilePolicy missing_policy = MissingFilePolicy::RestoreToDestination;
  std::vector<std::string> exclusions;
  bool keep_versions = false;
  bool verify_copy = false;
  bool auto_eject = false;
  bool shutdown_after = false;
  std::string log_level;
  std::string log_path;

  bool operator==(const BackupProfile&) const = default;
};

// What the plan saw at the place an item changes: the copy's target (nothing
// there for a new entry) or the entry a delete removes. A run compares it with
// what stands there at the item's turn, so an entry changed since the preview
// is never replaced or deleted. Not part of the JSON form.
struct SeenEntry {
  bool exists = false;
  bool is_dir = false;
  std::uint64_t size = 0;
  std::optional<platform::Timestamp> modified;

  bool operator==(const SeenEntry&) const = default;
};

struct PlannedItem {
  std::string relative_path;
  std::optional<std::string> source_path;
  std::optional<std::string> dest_path;
  ActionKind action = ActionKind::CopyNew;
  std::uint64_t size_bytes = 0;
  std::string reason;
  // Filled by the planners; absent on items made by hand (a run then has
  // nothing to compare with and goes ahead as planned).
  std::optional<SeenEntry> seen{};
  // The file this item replaces is kept as a version even where the run
  // keeps none (a two-way sync's first run, which cannot tell which side
  // changed). Not part of the JSON form.
  bool keep_replaced = false;

  bool operator==(const PlannedItem&) const = default;
};

struct SyncPreview {
  std::vector<PlannedItem> items;
  std::uint64_t total_files_to_copy = 0;
  std::uint64_t total_bytes_to_copy = 0;
  std::uint64_t total_files_to_delete = 0;
  std::uint64_t total_bytes_to_delete = 0;

  // What the run needs besides the items; not part of the JSON form.
  // The trees the items' paths lie in, as the planner was given them (the
  // destination and each source): a run reaches every entry from one of
  // them and never follows a link below one.
  std::vector<std::string> roots;
  // Problems met while planning (a folder that could not be listed, a source
  // left out); a run reports them among its errors.
  std::vector<std::string> problems;
  // Under two-way sync, what each folder pair's record becomes once the run
  // has gone through all its items.
  std::vector<sync_engine::PendingTwoWayRecord> two_way_records;

  bool operator==(const SyncPreview&) const = default;
};

struct BackupProgress {
  std::string current_file;
  std::uint64_t files_completed = 0;
  std::uint64_t total_files = 0;
  std::uint64_t bytes_completed = 0;
  std::uint64_t total_bytes = 0;
  float percent = 0.0F;
  double speed_mb_s = 0.0;
  bool is_finished = false;
  std::string message;
};

struct BackupSummary {
  bool success = false;
  std::uint64_t files_copied = 0;
  std::uint64_t files_deleted = 0;
  std::uint64_t bytes_transferred = 0;
  std::vector<std::string> errors;
  double elapsed_seconds = 0.0;
  std::string log_path;
};

struct TreeNode {
  std::string name;
  std::string path;
  bool is_dir = false;
  std::uint64_t size = 0;
  std::string formatted_size;
  std::optional<std::vector<TreeNode>> children;
};

// The recursive size of one folder of the tree, told on its own once it is
// known: `path` as it was asked for, `size` and `formatted_size` as a listing
// entry of that folder carries them.
struct FolderSize {
  std::string path;
  std::uint64_t size = 0;
  std::string formatted_size;
};

struct PathStats {
  std::uint64_t total_files = 0;
  std::uint64_t total_bytes = 0;
  std::string formatted_bytes;
};

struct DriveInfo {
  std::string name;
  std::string mount_point;
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
  bool is_removable = false;
  std::string formatted_total;
  std::string formatted_available;
};

struct CommonFolder {
  std::string name;
  std::string path;
  bool exists = false;
};

}  // namespace kova::models
