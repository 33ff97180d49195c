/*
 * Reads and writes a two-way sync record kept in the destination's versions folder: a header line,
 * a line naming the escaped source, then one tab-separated line per file with its key and the size
 * and modification time of its source and destination copies. Reading takes the whole file and
 * refuses it when it is too large, when its header or source differs, or when any line is
 * malformed; the accepted entries are then indexed by key for lookup. Finishing a run merges the
 * old record, the settled entries and the keys just copied, sorts them by key and writes the
 * result atomically.
 */
#include "engine/two_way_record.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "engine/atomic_copy.h"
#include "engine/file_versions.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/readable_file.h"

namespace kova::sync_engine {
namespace {

// Compared byte for byte with the start of the text, so a file of another format or record version
// is refused whole.
constexpr std::string_view kHeader = "KovaBackup two-way sync record 1";
// A record larger than this is not one of ours (a million files take about
// 80 MiB).
constexpr std::size_t kMaxRecordBytes = std::size_t{1} << 30;

// Names may hold any byte but '/' and NUL: tabs, line breaks and '%' are
// written as %XX so that every record is one line of tab-separated fields.
void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Control bytes, DEL and '%' become three characters, so a tab (0x09) is written as "%09" and
    // '%' as "%25"; bytes from 0x80 up pass unchanged.
    if (byte < 0x20 || byte == 0x7F || c == '%') {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    } else {
      out.push_back(c);
    }
  }
}

// Undoes append_escaped; returns nullopt when a '%' is not followed by two hex digits, so a
// damaged key fails the whole parse instead of being read as another name.
std::optional<std::string> unescaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    unsigned value = 0;
    // Fewer than two characters after the '%', as in a field ending "%2".
    if (i + 2 >= text.size()) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    if (error != std::errc() || end != text.data() + i + 3) return std::nullopt;
    out.push_back(static_cast<char>(value));
    // Skips the two digits just read.
    i += 2;
  }
  return out;
}

template <typename Number>
bool number_field(std::string_view field, Number& value) {
  // The whole field must be the number: an empty field or one with trailing characters fails.
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  return error == std::errc() && end == field.data() + field.size();
}

void append_state(std::string& out, const FileState& state) {
  // Each state adds three fields, each led by a tab, so a file's line has seven fields: key, then
  // source and destination states.
  out.push_back('\t');
  out += std::to_string(state.size);
  out.push_back('\t');
  out += std::to_string(state.modified.seconds);
  out.push_back('\t');
  out += std::to_string(state.modified.nanoseconds);
}

// Empty fields are kept ("a\t\tb" gives three) and a line without the separator gives one field,
// so a missing or extra tab shows up as a wrong count.
std::vector<std::string_view> split(std::string_view line, char separator) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = line.find(separator, start);
    fields.push_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return fields;
    start = end + 1;
  }
}

std::optional<FileState> state_of(std::string_view size, std::string_view seconds, std::string_view nanos) {
  FileState state;
  // A nanosecond part of a second or more is refused, keeping each time in normalised form.
  if (!number_field(size, state.size) || !number_field(seconds, state.modified.seconds) ||
      !number_field(nanos, state.modified.nanoseconds) || state.modified.nanoseconds >= 1'000'000'000U)
    return std::nullopt;
  return state;
}

std::optional<FileState> file_state(const std::string& path) {
  // Links are not followed: a link, folder or missing path gives nullopt, so only regular files
  // are ever recorded.
  const auto stat = platform::stat_path(path, /*follow_links=*/false);
  if (!stat || stat->kind != platform::FileKind::Regular) return std::nullopt;
  return FileState{stat->size, stat->mtime};
}

bool alike(const FileState& a, const FileState& b, TimeResolution resolution) {
  // Equal sizes and times within one step of the given resolution.
  return a.size == b.size && compare_modified(a.modified, b.modified, resolution) == 0;
}

}  // namespace

TwoWayRecord::TwoWayRecord(std::vector<RecordedFile> files) : files_(std::move(files)) {
  index_.reserve(files_.size());
  for (std::size_t i = 0; i < files_.size(); ++i) index_.emplace(files_[i].key, i);
}

const RecordedFile* TwoWayRecord::find(std::string_view key) const {
  const auto found = index_.find(key);
  return found == index_.end() ? nullptr : &files_[found->second];
}

std::string two_way_record_path(const std::string& destination) {
  return platform::join_path(platform::join_path(destination, kVersionsFolderName), kTwoWayRecordName);
}

std::string format_two_way_record(const std::string& source, const std::vector<RecordedFile>& files) {
  std::string text;
  text.reserve(64 + files.size() * 80);
  text += kHeader;
  text += "\nsource\t";
  append_escaped(text, source);
  text.push_back('\n');
  for (const RecordedFile& file : files) {
    append_escaped(text, file.key);
    append_state(text, file.source);
    append_state(text, file.dest);
    text.push_back('\n');
  }
  return text;
}

std::optional<std::vector<RecordedFile>> parse_two_way_record(std::string_view text, const std::string& source) {
  std::string expected_source;
  append_escaped(expected_source, source);
  const std::string head = std::string(kHeader) + "\nsource\t" + expected_source + "\n";
  // Requiring the trailing newline refuses a record cut short in its last line.
  if (!text.starts_with(head) || !text.ends_with('\n')) return std::nullopt;
  text.remove_prefix(head.size());
  std::vector<RecordedFile> files;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::vector<std::string_view> fields = split(text.substr(0, end), '\t');
    // The text ends with '\n', so find always succeeds here and end is never npos.
    text.remove_prefix(end + 1);
    if (fields.size() != 7) return std::nullopt;
    auto key = unescaped(fields[0]);
    auto source_state = state_of(fields[1], fields[2], fields[3]);
    auto dest_state = state_of(fields[4], fields[5], fields[6]);
    // An empty key is refused, as no file can have one.
    if (!key || key->empty() || !source_state || !dest_state) return std::nullopt;
    files.push_back({std::move(*key), *source_state, *dest_state});
  }
  return files;
}

std::optional<TwoWayRecord> read_two_way_record(const std::string& destination, const std::string& source) {
  // A missing file, a read error, an oversized file and a parse failure all give nullopt alike.
  auto file = platform::open_readable_file(two_way_record_path(destination));
  if (!file) return std::nullopt;
  std::string text;
  char buffer[65536];
  for (;;) {
    auto got = file->read(buffer, sizeof buffer);
    if (!got) return std::nullopt;
    if (*got == 0) break;
    text.append(buffer, *got);
    // Checked after each append, so reading stops at most one buffer past the limit.
    if (text.size() > kMaxRecordBytes) return std::nullopt;
  }
  auto files = parse_two_way_record(text, source);
  if (!files) return std::nullopt;
  return TwoWayRecord(std::move(*files));
}

Result<void, platform::OsError> finish_two_way_record(const PendingTwoWayRecord& pending) {
  std::vector<RecordedFile> files = pending.settled;
  std::unordered_map<std::string_view, const RecordedFile*> previous;
  for (const RecordedFile& file : pending.previous) previous.emplace(file.key, &file);
  for (const std::string& key : pending.copied) {
    const auto source = file_state(platform::join_path(pending.source, key));
    const auto dest = file_state(platform::join_path(pending.destination, key));
    // A copied key is recorded with its present states only when both sides are regular files that
    // now agree; otherwise its old entry is kept, and a key with no old entry is left out.
    if (source && dest && alike(*source, *dest, pending.resolution)) {
      files.push_back({key, *source, *dest});
    } else if (const auto old = previous.find(key); old != previous.end()) {
      files.push_back(*old->second);
    }
  }
  // What the old record had of files the run did not copy and that are not
  // alike now (changed on both sides) stays as it was.
  for (const RecordedFile& file : pending.previous) {
    // binary_search requires pending.copied to be sorted by the same '<' order on keys; old
    // entries for copied keys were already handled above.
    if (!std::binary_search(pending.copied.begin(), pending.copied.end(), file.key)) files.push_back(file);
  }
  std::sort(files.begin(), files.end(), [](const RecordedFile& a, const RecordedFile& b) { return a.key < b.key; });

  // The versions folder is made like the one kept versions go to: a link or
  // a file in its place is refused, never written through.
  const auto root = platform::Directory::open(pending.destination);
  if (!root) return Err{root.error()};
  // Creating the folder beneath an opened root refuses a link or file in its place.
  if (auto folder = root->make_beneath(kVersionsFolderName); !folder) return Err{folder.error()};
  const std::string path = two_way_record_path(pending.destination);
  // Written through a temporary path and renamed, so a crash leaves either the old record or the
  // new one.
  if (auto written = platform::write_file_atomically(path, next_temp_path(path),
                                                     format_two_way_record(pending.source, files));
      !written) {
    return Err{written.error()};
  }
  return {};
}

}  // namespace kova::sync_engine
