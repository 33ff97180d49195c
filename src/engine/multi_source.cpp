#include "engine/multi_source.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <utility>

#include "engine/exclusions.h"
#include "engine/planner.h"
#include "engine/quoted_path.h"
#include "engine/reserved_names.h"
#include "engine/time_resolution.h"
#include "engine/white_space.h"
#include "platform/canonical.h"
#include "platform/file_stat.h"
#include "platform/paths.h"

namespace kova::sync_engine {

namespace {

using models::ActionKind;
using models::PlannedItem;
using models::SyncPreview;

bool is_drive_letter_form(std::string_view text) {
  return (text.size() == 2 && text[1] == ':') || (text.size() == 3 && text[1] == ':' && text[2] == '/');
}

}  // namespace

std::string destination_folder_name(const std::string& root) {
  const std::string_view name = platform::final_name(root);
  if (!name.empty()) return std::string(name);
  if (root.empty() || platform::is_separator(root.front())) return "Drive_root";
  // The first character, not just its first byte.
  std::size_t length = 1;
  const auto lead = static_cast<unsigned char>(root.front());
  if (lead >= 0xF0) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = 3;
  } else if (lead >= 0xC0) {
    length = 2;
  }
  std::string drive = "Drive_";
  drive.append(platform::lossy_utf8(std::string_view(root).substr(0, std::min(length, root.size()))));
  return drive;
}

namespace {

// The destination keys planned so far in one call. Holds item indices into
// the merged plan and reads each key from its item, so a key is never copied.
class SeenSet {
 public:
  SeenSet(const std::vector<PlannedItem>& items, const std::vector<std::string>& sub_names)
      : items_(items), sub_names_(sub_names) {}

  // The key of an item: its destination path, or for an item without one
  // the name of its source's sub-folder, '/' and its relative path.
  static std::string_view key_of(const PlannedItem& item, const std::string& sub_name, std::string& scratch) {
    if (item.dest_path) return *item.dest_path;
    scratch.assign(sub_name);
    scratch.push_back('/');
    scratch.append(item.relative_path);
    return scratch;
  }

  // Records the key unless it is there already; false when it was. index is
  // the position the item takes in the merged plan (every item before it is
  // already in its final place), sub_name_index the sub-folder name of its
  // root.
  bool insert(std::string_view key, std::uint32_t index, std::uint32_t sub_name_index) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    // Where names ignore letter case, "Docs\\a.txt" and "docs\\A.TXT" are one
    // place, so keys are hashed and compared as the file system takes them.
    const std::uint64_t hash = platform::names_ignore_case() ? std::hash<std::string>{}(name_for_comparison(key))
                                                             : std::hash<std::string_view>{}(key);
    std::size_t slot = hash & (slots_.size() - 1);
    for (;; slot = (slot + 1) & (slots_.size() - 1)) {
      Slot& s = slots_[slot];
      if (s.index == kEmpty) {
        s = {index, sub_name_index, static_cast<std::uint32_t>(hash)};
        ++count_;
        return true;
      }
      if (s.hash == static_cast<std::uint32_t>(hash) && same_name(stored_key(s), key)) return false;
    }
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
  struct Slot {
    std::uint32_t index = kEmpty;
    std::uint32_t sub_name = 0;
    std::uint32_t hash = 0;
  };

  std::string_view stored_key(const Slot& s) {
    return key_of(items_[s.index], sub_names_[s.sub_name], scratch_);
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(16, old.size() * 2), Slot{});
    for (const Slot& s : old) {
      if (s.index == kEmpty) continue;
      std::size_t slot = s.hash & (slots_.size() - 1);
      while (slots_[slot].index != kEmpty) slot = (slot + 1) & (slots_.size() - 1);
      slots_[slot] = s;
    }
  }

  const std::vector<PlannedItem>& items_;
  const std::vector<std::string>& sub_names_;
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
  std::string scratch_;
};

void count_item(SyncPreview& plan, const PlannedItem& item) {
  switch (item.action) {
    case ActionKind::CopyNew:
    case ActionKind::UpdateModified:
      plan.total_files_to_copy += 1;
      plan.total_bytes_to_copy += item.size_bytes;
      break;
    case ActionKind::DeleteTarget:
    case ActionKind::DeleteSource:
      plan.total_files_to_delete += 1;
      plan.total_bytes_to_delete += item.size_bytes;
      break;
    case ActionKind::SkipIdentical:
      break;
  }
}

// A file chosen on its own is copied one way, whatever the mode: when it is
// missing at the top of the destination, differs in length, or is older there.
std::optional<PlannedItem> plan_single_file(const std::string& root, const std::string& destination,
                                            const ExclusionList& exclusions, TimeResolution destination_resolution) {
  std::string name(platform::final_name(root));
  if (exclusions.excludes(root, name)) return std::nullopt;
  std::string target = platform::join_path(destination, name);
  const auto source = platform::stat_path(root, /*follow_links=*/true);
  const std::uint64_t size = source ? source->size : 0;
  const auto existing = platform::stat_path(target, /*follow_links=*/true);
  // Times no finer than the coarser file system keeps them.
  const bool needs_copy =
      !existing || existing->size != size ||
      (source && compare_modified(source->mtime, existing->mtime,
                                  std::max(time_resolution_of(root), destination_resolution)) > 0);
  if (!needs_copy) return std::nullopt;
  PlannedItem item;
  item.relative_path = std::move(name);
  item.source_path = root;
  item.dest_path = std::move(target);
  item.action = ActionKind::CopyNew;
  item.size_bytes = size;
  item.reason = "File in backup queue";
  models::SeenEntry seen;
  if (existing) {
    seen.exists = true;
    seen.is_dir = existing->kind == platform::FileKind::Directory;
    seen.size = existing->size;
    seen.modified = existing->mtime;
  }
  item.seen = seen;
  return item;
}

// The text before the first name of a '/'-written path: "/" for a rooted
// path, "//" where a path may begin with a share ("//server/share/x" on
// Windows, where one '/' would name a folder on the current drive), nothing
// for a relative path or a drive ("C:/x" keeps "C:" as its first name).
std::string_view lead_of(std::string_view path) {
  const bool shares = platform::is_separator('\\');
  if (shares && path.size() > 2 && path.starts_with("//") && path[2] != '/') return "//";
  return !path.empty() && path.front() == '/' ? "/" : "";
}

// The plain form of an extended-length path as Windows writes canonical
// paths: "//?/C:/x" is "C:/x" and "//?/UNC/server/share/x" is
// "//server/share/x", the texts by which sources are compared.
std::string plain_form(std::string path) {
  if (!platform::is_separator('\\')) return path;
  if (path.starts_with("//?/UNC/")) return "//" + path.substr(8);
  if (path.starts_with("//?/")) return path.substr(4);
  return path;
}

}  // namespace

std::string normalize_source_path(std::string_view text) {
  std::string out = plain_form(platform::to_forward_slashes(text));
  if (out.size() == 2 && out[1] == ':') {
    out.push_back('/');
    return out;
  }
  if (is_drive_letter_form(out) || out.empty()) return out;
  // "." and doubled or trailing separators carry no meaning and go, so
  // "/data/photos/." is the folder "photos" and plans into a sub-folder of
  // that name, not into the destination itself.
  std::string lead(lead_of(out));
  bool resolved_parent = false;
  std::vector<std::string> names;
  std::size_t last_parent = 0;  // one past the last "..", 0 when there is none
  const std::string_view whole(out);
  for (std::size_t start = 0; start <= whole.size();) {
    std::size_t end = whole.find('/', start);
    if (end == std::string_view::npos) end = whole.size();
    const std::string_view name = whole.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    names.emplace_back(name);
    if (name == "..") last_parent = names.size();
  }
  // ".." means what the file system makes of it: after a link it leads to the
  // parent of the link's target, not back to the folder that holds the link.
  // The part up to the last ".." is therefore resolved by the file system;
  // where it cannot be, the ".." stays, and the path names what the file
  // system would name (nothing, most likely), never a folder chosen by text.
  if (last_parent > 0) {
    std::string through = lead;
    for (std::size_t i = 0; i < last_parent; ++i) {
      if (i != 0) through.push_back('/');
      through.append(names[i]);
    }
    if (auto resolved = platform::canonical_path(platform::to_native_separators(through))) {
      const std::string canonical = plain_form(platform::to_forward_slashes(*resolved));
      std::vector<std::string> resolved_names;
      for (std::size_t start = 0; start <= canonical.size();) {
        std::size_t end = canonical.find('/', start);
        if (end == std::string::npos) end = canonical.size();
        if (end > start) resolved_names.push_back(canonical.substr(start, end - start));
        start = end + 1;
      }
      resolved_names.insert(resolved_names.end(), std::make_move_iterator(names.begin() + static_cast<std::ptrdiff_t>(last_parent)),
                            std::make_move_iterator(names.end()));
      names = std::move(resolved_names);
      lead = lead_of(canonical);
      resolved_parent = true;
    }
  }
  std::string normalized = lead;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) normalized.push_back('/');
    normalized.append(names[i]);
  }
  // A drive's root reached through ".." ("C:/x/..") stays the root: "C:"
  // alone would name the drive's current folder.
  if (resolved_parent && normalized.size() == 2 && normalized[1] == ':') normalized.push_back('/');
  return normalized.empty() ? std::string(".") : normalized;
}

std::string DestinationPlaces::name_of(const std::string& root, bool is_folder) {
  return is_folder ? destination_folder_name(root) : std::string(platform::final_name(root));
}

std::optional<std::string> DestinationPlaces::take(const std::string& root, bool is_folder) {
  std::string name = name_of(root, is_folder);
  for (const Place& place : places_) {
    if (same_name(place.name, name) && (place.is_folder || is_folder)) return place.root;
  }
  places_.push_back({std::move(name), root, is_folder});
  return std::nullopt;
}

std::vector<std::string> remove_nested_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> sorted;
  sorted.reserve(paths.size());
  for (const auto& path : paths) sorted.push_back(normalize_source_path(path));
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
  std::vector<std::string> kept;
  for (auto& path : sorted) {
    const bool inside = std::any_of(kept.begin(), kept.end(), [&path](const std::string& k) {
      // The '/' is added even after a trailing one, so a root ("/", "C:/")
      // absorbs no other source.
      return path == k || (path.size() > k.size() && path[k.size()] == '/' && path.compare(0, k.size(), k) == 0);
    });
    if (!inside) kept.push_back(std::move(path));
  }
  return kept;
}

models::SyncPreview generate_multi_source_preview(const std::vector<std::string>& sources,
                                                  const std::string& destination, models::SyncMode mode,
                                                  models::MissingFilePolicy policy,
                                                  const std::vector<std::string>& exclusions) {
  PlanOptions options;
  options.report_path = platform::join_path(destination, kDefaultReportName);
  return generate_multi_source_preview(sources, destination, mode, policy, exclusions, options);
}

models::SyncPreview generate_multi_source_preview(const std::vector<std::string>& sources,
                                                  const std::string& destination, models::SyncMode mode,
                                                  models::MissingFilePolicy policy,
                                                  const std::vector<std::string>& exclusions,
                                                  const PlanOptions& options) {
  SyncPreview plan;
  plan.roots.push_back(destination);
  const ExclusionList exclusion_list(exclusions);
  // Where the report lies below the destination, if it does: no source may
  // land there.
  std::optional<std::string> report_key;
  if (options.report_path && !text::is_blank(*options.report_path))
    report_key = place_below(destination, std::string(text::trim_white_space(*options.report_path)));
  PlanOptions sub_options = options;
  sub_options.backup_root = options.backup_root.value_or(destination);
  sub_options.name_other_backups_versions = true;
  std::vector<std::string> sub_names;  // per root, for the keys of items without a destination
  SeenSet seen(plan.items, sub_names);
  bool said_other_backups_versions = false;
  DestinationPlaces places;
  std::string scratch;
  std::optional<TimeResolution> destination_resolution;  // found once, when a single file needs it

  for (const std::string& root : remove_nested_paths(sources)) {
    const auto stat = platform::stat_path(root, /*follow_links=*/true);
    if (!stat) continue;
    const bool is_folder = stat->kind == platform::FileKind::Directory;
    if (!is_folder && stat->kind != platform::FileKind::Regular) continue;  // FIFOs, sockets, devices
    const std::string name = DestinationPlaces::name_of(root, is_folder);
    if (const ReservedPlace why = reserved_top_place(name, report_key); why != ReservedPlace::None) {
      plan.problems.push_back("Skipped source " + quoted_path(root) + ": " +
                              quoted_path(platform::join_path(destination, name)) + " is kept for the backup: " +
                              reserved_place_reason(why));
      continue;
    }
    if (auto holder = places.take(root, is_folder)) {
      plan.problems.push_back("Skipped source " + quoted_path(root) + ": " +
                              quoted_path(platform::join_path(destination, DestinationPlaces::name_of(root, is_folder))) +
                              " already receives source " + quoted_path(*holder));
      continue;
    }
    plan.roots.push_back(root);
    sub_names.push_back(is_folder ? destination_folder_name(root) : std::string());
    const auto sub_index = static_cast<std::uint32_t>(sub_names.size() - 1);

    if (stat->kind == platform::FileKind::Regular) {
      if (!destination_resolution) destination_resolution = time_resolution_of(destination);
      auto item = plan_single_file(root, destination, exclusion_list, *destination_resolution);
      if (!item) continue;
      if (!seen.insert(*item->dest_path, static_cast<std::uint32_t>(plan.items.size()), sub_index)) continue;
      count_item(plan, *item);
      plan.items.push_back(std::move(*item));
      continue;
    }

    SyncPreview sub = generate_preview_with_exclusions(
        root, platform::join_path(destination, sub_names[sub_index]), mode, policy, exclusions, sub_options);
    // The sub-plan's items join the plan where they stand (the first root's
    // vector is taken over whole) and are then compacted in place, so no
    // item is held twice.
    const std::size_t base = plan.items.size();
    if (base == 0) {
      plan.items = std::move(sub.items);
    } else {
      plan.items.reserve(base + sub.items.size());
      std::move(sub.items.begin(), sub.items.end(), std::back_inserter(plan.items));
    }
    sub.items = {};
    // The sub-plan's own roots are not taken over: its destination is a
    // folder below the job's destination and is reached from there.
    for (auto& record : sub.two_way_records) plan.two_way_records.push_back(std::move(record));
    for (auto& problem : sub.problems) {
      // Another backup's versions are said once per run, whichever source holds them.
      if (is_other_backups_versions_line(problem)) {
        if (said_other_backups_versions) continue;
        said_other_backups_versions = true;
      }
      plan.problems.push_back(std::move(problem));
    }
    std::size_t kept = base;
    for (std::size_t k = base; k < plan.items.size(); ++k) {
      const std::string_view key = SeenSet::key_of(plan.items[k], sub_names[sub_index], scratch);
      if (!seen.insert(key, static_cast<std::uint32_t>(kept), sub_index)) continue;
      count_item(plan, plan.items[k]);
      if (kept != k) plan.items[kept] = std::move(plan.items[k]);
      ++kept;
    }
    plan.items.erase(plan.items.begin() + static_cast<std::ptrdiff_t>(kept), plan.items.end());
  }
  return plan;
}

}  // namespace kova::sync_engine
