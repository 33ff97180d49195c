// What two-way sync knows of the last run of a folder pair: for each file
// that both sides held alike when that run ended, its size and modification
// time on each side. Against it a run tells which side changed a file since:
// the changed side's content goes to the other side whatever the times say,
// and a file changed on both sides is a conflict that overwrites neither.
//
// The record lies in the destination's top versions folder, named
// kTwoWayRecordName, and belongs to the source it names: a record made with
// another source is no record. It is written in one step (a temporary file
// beside it, flushed and renamed) after a run that went through all its items;
// a file whose item failed keeps what the record said of it before.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/time_resolution.h"
#include "platform/file_stat.h"
#include "platform/os_error.h"
#include "platform/result.h"

namespace kova::sync_engine {

inline constexpr std::string_view kTwoWayRecordName = ".kova_two_way_record";

// One side's state of a file.
struct FileState {
  std::uint64_t size = 0;
  platform::Timestamp modified;
  bool operator==(const FileState&) const = default;
};

struct RecordedFile {
  std::string key;  // relative path, as the planner's keys
  FileState source;
  FileState dest;
  bool operator==(const RecordedFile&) const = default;
};

class TwoWayRecord {
 public:
  TwoWayRecord() = default;
  explicit TwoWayRecord(std::vector<RecordedFile> files);
  const RecordedFile* find(std::string_view key) const;
  const std::vector<RecordedFile>& files() const { return files_; }

 private:
  std::vector<RecordedFile> files_;
  std::unordered_map<std::string_view, std::size_t> index_;
};

// The record of the pair, or nothing when there is none for this source (a
// first run), or it cannot be read or is not of the record's form.
std::optional<TwoWayRecord> read_two_way_record(const std::string& destination, const std::string& source);

// The record text, and the files read back from it (nothing when the text is
// not a record of this source). Exposed for tests.
std::string format_two_way_record(const std::string& source, const std::vector<RecordedFile>& files);
std::optional<std::vector<RecordedFile>> parse_two_way_record(std::string_view text, const std::string& source);

// What a plan leaves for the end of its run, per folder pair.
struct PendingTwoWayRecord {
  std::string source;
  std::string destination;
  TimeResolution resolution;
  // Files alike on both sides as planned, which the run leaves alone.
  std::vector<RecordedFile> settled;
  // Files the run copies one way or the other: recorded as they stand after
  // the run when they are then alike on both sides, else as the old record
  // had them.
  std::vector<std::string> copied;
  // What the old record said of files the run leaves different on purpose
  // (changed on both sides) or fails to bring alike.
  std::vector<RecordedFile> previous;

  bool operator==(const PendingTwoWayRecord&) const = default;
};

// Writes the record after a run that went through all its items; the error
// of the write, if any.
Result<void, platform::OsError> finish_two_way_record(const PendingTwoWayRecord& pending);

// The record's path for a destination.
std::string two_way_record_path(const std::string& destination);

}  // namespace kova::sync_engine
