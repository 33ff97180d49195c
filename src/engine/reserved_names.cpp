#include "engine/reserved_names.h"
#include "engine/two_way_record.h"

#include <algorithm>
#include <utility>

#include "engine/file_versions.h"
#include "engine/log_report.h"
#include "engine/multi_source.h"
#include "engine/quoted_path.h"
#include "engine/text_case.h"
#include "engine/white_space.h"
#include "platform/canonical.h"
#include "platform/file_stat.h"
#include "platform/paths.h"
#include "platform/unicode.h"

namespace kova::sync_engine {

namespace {

constexpr std::string_view kTempPrefix = ".kova_tmp_";

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A name as a file system that ignores letter case compares it: each
// character by its simple lower-case mapping, bytes that are not UTF-8 as
// they are.
std::string folded(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t start = i;
    const std::int32_t c = unicode::decode_utf8(name, i);
    if (c < 0)
      out.append(name.substr(start, i - start));
    else
      unicode::append_utf8(out, unicode::simple_lowercase(static_cast<char32_t>(c)));
  }
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::vector<std::string_view> split_names(std::string_view path) {
  std::vector<std::string_view> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !platform::is_separator(path[end])) ++end;
    const std::string_view name = path.substr(start, end - start);
    if (!name.empty() && name != ".") names.push_back(name);
    start = end + 1;
  }
  return names;
}

std::string join_names(const std::vector<std::string_view>& names, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < names.size(); ++i) {
    if (!out.empty()) out.push_back(platform::native_separator());
    out.append(names[i]);
  }
  return out;
}

bool holds_dot_dot(const std::vector<std::string_view>& names) {
  return std::find(names.begin(), names.end(), std::string_view("..")) != names.end();
}

// path's key below root by the texts alone; nothing when the texts do not
// say (another spelling, or ".." whose meaning only the file system knows).
std::optional<std::string> place_by_text(std::string_view root, std::string_view path) {
  const bool root_rooted = !root.empty() && platform::is_separator(root.front());
  const bool path_rooted = !path.empty() && platform::is_separator(path.front());
  if (root_rooted != path_rooted) return std::nullopt;
  const auto root_names = split_names(root);
  const auto path_names = split_names(path);
  if (holds_dot_dot(root_names) || holds_dot_dot(path_names)) return std::nullopt;
  if (path_names.size() < root_names.size()) return std::nullopt;
  if (!std::equal(root_names.begin(), root_names.end(), path_names.begin(),
                  [](std::string_view a, std::string_view b) { return same_name(a, b); }))
    return std::nullopt;
  return join_names(path_names, root_names.size());
}

std::string parent_text(std::string_view path) {
  while (path.size() > 1 && platform::is_separator(path.back())) path.remove_suffix(1);
  std::size_t slash = path.size();
  while (slash > 0 && !platform::is_separator(path[slash - 1])) --slash;
  if (slash == 0) return ".";
  if (slash == 1) return std::string(path.substr(0, 1));
  return std::string(path.substr(0, slash - 1));
}

bool same_folder(const platform::FileStat& a, const platform::FileStat& b) {
  return a.device == b.device && a.inode == b.inode;
}

}  // namespace

std::string name_for_comparison(std::string_view name) {
  return platform::names_ignore_case() ? folded(name) : std::string(name);
}

bool same_name(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (!platform::names_ignore_case()) return false;
  // Most names are ASCII: compared in place, without folding copies (the
  // planner asks this of every name on the way of every key).
  if (text::is_ascii(a) && text::is_ascii(b)) return equals_ignoring_ascii_case(a, b);
  return folded(a) == folded(b);
}

bool is_versions_folder_name(std::string_view name) { return same_name(name, kVersionsFolderName); }

bool is_temp_copy_name(std::string_view name) {
  // The prefix is ASCII, so where names ignore letter case it is compared in
  // any ASCII case; the digits after it never change.
  if (name.size() < kTempPrefix.size()) return false;
  const std::string_view prefix = name.substr(0, kTempPrefix.size());
  if (platform::names_ignore_case() ? !equals_ignoring_ascii_case(prefix, kTempPrefix) : prefix != kTempPrefix)
    return false;
  name.remove_prefix(kTempPrefix.size());
  const auto underscore = name.find('_');
  return underscore != std::string_view::npos && all_digits(name.substr(0, underscore)) &&
         all_digits(name.substr(underscore + 1));
}

bool is_kept_version_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".bak";
  if (!name.ends_with(kSuffix)) return false;
  name.remove_suffix(kSuffix.size());
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  // "{seconds}_{microseconds}" with an optional "_{n}" after it.
  const std::string_view stamp = name.substr(dot + 1);
  const auto first = stamp.find('_');
  if (first == std::string_view::npos || !all_digits(stamp.substr(0, first))) return false;
  const std::string_view rest = stamp.substr(first + 1);
  const auto second = rest.find('_');
  const std::string_view micros = rest.substr(0, second);
  if (micros.size() != 6 || !all_digits(micros)) return false;
  return second == std::string_view::npos || all_digits(rest.substr(second + 1));
}

bool is_system_folder_name(std::string_view name) {
  return equals_ignoring_ascii_case(name, "$RECYCLE.BIN") || equals_ignoring_ascii_case(name, "System Volume Information");
}

std::optional<std::string_view> versions_folder_of(std::string_view key) {
  if (platform::names_ignore_case()) {
    // Name by name: a spelling in another case may differ in length too.
    std::size_t start = 0;
    while (start < key.size()) {
      std::size_t end = start;
      while (end < key.size() && !platform::is_separator(key[end])) ++end;
      if (is_versions_folder_name(key.substr(start, end - start))) return key.substr(0, end);
      start = end + 1;
    }
    return std::nullopt;
  }
  // Cheap first: most keys do not hold the name at all.
  const std::string_view folder_name(kVersionsFolderName);
  for (std::size_t at = key.find(folder_name); at != std::string_view::npos; at = key.find(folder_name, at + 1)) {
    const std::size_t end = at + folder_name.size();
    const bool starts_name = at == 0 || platform::is_separator(key[at - 1]);
    const bool ends_name = end == key.size() || platform::is_separator(key[end]);
    if (starts_name && ends_name) return key.substr(0, end);
  }
  return std::nullopt;
}

bool is_kept_version_key(std::string_view versions_folder_key, std::string_view key, bool is_dir) {
  if (key == versions_folder_key) return is_dir;
  if (key.size() <= versions_folder_key.size() + 1) return false;
  const std::string_view below = key.substr(versions_folder_key.size() + 1);
  const std::string_view name = platform::final_name(below);
  // Folders named after deleted folders hold kept versions themselves; a
  // kept version is a file.
  if (is_dir) return !is_kept_version_name(name);
  if (is_kept_version_name(name)) return true;
  // A two-way pair's record lies beside the versions kept at the top.
  return name.size() == below.size() && name == kTwoWayRecordName &&
         versions_folder_key.find(platform::native_separator()) == std::string_view::npos;
}

std::optional<std::string> place_below(const std::string& root, const std::string& path) {
  if (auto by_text = place_by_text(root, path)) return by_text;
  const auto root_stat = platform::stat_path(root, /*follow_links=*/true);
  if (!root_stat || root_stat->kind != platform::FileKind::Directory) return std::nullopt;
  if (const auto own = platform::stat_path(path, true); own && same_folder(*own, *root_stat)) return std::string();

  // The nearest folder above path that exists, in its canonical form, and
  // the names below it that do not exist yet.
  std::vector<std::string> missing{std::string(platform::final_name(path))};
  if (missing.front().empty()) return std::nullopt;
  std::string folder = parent_text(path);
  std::optional<std::string> canonical;
  for (;;) {
    if (auto resolved = platform::canonical_path(folder)) {
      canonical = std::move(*resolved);
      break;
    }
    const std::string_view name = platform::final_name(folder);
    if (name.empty() || name == ".") return std::nullopt;
    missing.emplace(missing.begin(), name);
    folder = parent_text(folder);
  }
  if (std::any_of(missing.begin(), missing.end(), [](const std::string& n) { return n == ".." || n == "."; }))
    return std::nullopt;

  // Up from there, folder by folder, until one is root itself.
  std::string current = *canonical;
  for (;;) {
    const auto current_stat = platform::stat_path(current, true);
    if (current_stat && same_folder(*current_stat, *root_stat)) {
      std::string key;
      for (const auto& name : missing) {
        if (!key.empty()) key.push_back(platform::native_separator());
        key += name;
      }
      return key;
    }
    if (platform::final_name(current).empty()) return std::nullopt;  // the root folder
    missing.emplace(missing.begin(), platform::final_name(current));
    current = parent_text(current);
  }
}

ReservedPlace reserved_top_place(std::string_view name, const std::optional<std::string>& report_key) {
  if (is_versions_folder_name(name)) return ReservedPlace::VersionsFolder;
  if (is_temp_copy_name(name)) return ReservedPlace::TempCopy;
  if (is_system_folder_name(name)) return ReservedPlace::SystemFolder;
  if (report_key && same_name(*report_key, name)) return ReservedPlace::Report;
  return ReservedPlace::None;
}

std::string reserved_place_reason(ReservedPlace place) {
  switch (place) {
    case ReservedPlace::VersionsFolder:
      return "that folder holds the kept versions of replaced files";
    case ReservedPlace::TempCopy:
      return "that name is kept for the backup's temporary copies";
    case ReservedPlace::SystemFolder:
      return "that folder belongs to the system";
    case ReservedPlace::Report:
      return "the run writes its report there";
    case ReservedPlace::None:
      break;
  }
  return {};
}

std::string left_out_as_versions_folder(std::string_view path) {
  return "Left out " + quoted_path(path) + ": the name " + kVersionsFolderName +
         " is kept for the folder of replaced versions";
}

std::string left_out_as_other_backups_versions(std::string_view path) {
  return "Left out " + quoted_path(path) + ": it holds kept versions of another backup";
}

bool is_other_backups_versions_line(std::string_view line) {
  return line.starts_with("Left out ") && line.ends_with(": it holds kept versions of another backup");
}

std::string left_out_as_temp_copy(std::string_view path) {
  return "Left out " + quoted_path(path) + ": the name has the form of the backup's temporary copies";
}

std::string left_out_for_report(std::string_view path, std::string_view report_path) {
  return "Left out " + quoted_path(path) + ": the run writes its report to " + quoted_path(report_path);
}

namespace {

// An entry at path that the report would land on and that is the user's:
// a folder, or a regular file that is not a report. Links, FIFOs and the
// like hold nothing of the user's that a report could replace.
bool is_users_entry(const std::string& path) {
  const auto stat = platform::stat_path(path, /*follow_links=*/false);
  if (!stat) return false;
  if (stat->kind == platform::FileKind::Directory) return true;
  return stat->kind == platform::FileKind::Regular && !is_backup_report(path);
}

std::string cannot_land(std::string_view source, std::string_view place, ReservedPlace why) {
  return "Source '" + std::string(source) + "' cannot be backed up into '" + std::string(place) +
         "': " + reserved_place_reason(why) + ".";
}

}  // namespace

std::optional<std::string> reserved_place_problem(const std::vector<std::string>& sources,
                                                  const std::string& destination, const ReservedPlaces& places) {
  std::optional<std::string> report;
  if (places.report_path && !text::is_blank(*places.report_path))
    report = std::string(text::trim_white_space(*places.report_path));
  if (report) {
    const auto stat = platform::stat_path(*report, false);
    if (stat && stat->kind == platform::FileKind::Regular && !is_backup_report(*report))
      return "The report '" + *report + "' would replace a file that is not a backup report.";
  }
  const std::optional<std::string> report_key = report ? place_below(destination, *report) : std::nullopt;

  if (!places.sources_in_sub_folders) {
    // The source is laid over the destination: its entry at the report's
    // key would be copied onto the report.
    for (const auto& source : sources) {
      if (!report_key || report_key->empty()) break;
      const std::string entry = platform::join_path(source, *report_key);
      if (is_users_entry(entry)) return cannot_land(entry, *report, ReservedPlace::Report);
    }
    return std::nullopt;
  }

  // Roots are taken as the planner takes them, and quoted as the caller
  // wrote them.
  auto spelling_of = [&](const std::string& root) -> std::string {
    for (const auto& source : sources)
      if (normalize_source_path(source) == root) return source;
    return root;
  };
  for (const std::string& root : remove_nested_paths(sources)) {
    const auto stat = platform::stat_path(root, /*follow_links=*/true);
    if (!stat) continue;
    const bool is_folder = stat->kind == platform::FileKind::Directory;
    if (!is_folder && stat->kind != platform::FileKind::Regular) continue;
    const std::string name = DestinationPlaces::name_of(root, is_folder);
    const std::string place = platform::join_path(destination, name);
    if (const ReservedPlace why = reserved_top_place(name, report_key); why != ReservedPlace::None)
      return cannot_land(spelling_of(root), place, why);
    // The report inside this source's sub-folder: the source's entry at the
    // same key would be copied onto it.
    if (!is_folder || !report_key) continue;
    const auto separator = static_cast<std::size_t>(
        std::find_if(report_key->begin(), report_key->end(), platform::is_separator) - report_key->begin());
    if (separator + 1 < report_key->size() && same_name(std::string_view(*report_key).substr(0, separator), name)) {
      const std::string entry = platform::join_path(spelling_of(root), report_key->substr(separator + 1));
      if (is_users_entry(entry)) return cannot_land(entry, *report, ReservedPlace::Report);
    }
  }
  return std::nullopt;
}

}  // namespace kova::sync_engine
