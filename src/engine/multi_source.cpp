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

// The key of an item: its destination path, or for an item without one
// the name of its source's sub-folder, '/' and its relative path.
std::string_view key_of(const PlannedItem& item, const std::string& sub_name, std::string& scratch) {
  if (item.dest_path) return *item.dest_path;
  scratch.assign(sub_name);
  scratch.push_back('/');
  scratch.append(item.relative_path);
  return scratch;
}

// The destination keys planned so far in one call. Holds a number per key
// (an item's index in the merged plan, say) and reads each key back through
// read_key(number, sub_name_index, scratch) only to compare, so a key is
// never copied.
template <typename ReadKey>
class SeenSet {
 public:
  explicit SeenSet(ReadKey read_key) : read_key_(std::move(read_key)) {}

  // Records the key unless it is there already; false when it was. number
  // is what read_key takes to give the key back, sub_name_index the
  // sub-folder name of its root.
  bool insert(std::string_view key, std::uint32_t number, std::uint32_t sub_name_index) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    // Where names ignore letter case, "Docs\\a.txt" and "docs\\A.TXT" are one
    // place, so keys are hashed and compared as the file system takes them.
    const std::uint64_t hash = platform::names_ignore_case() ? std::hash<std::string>{}(name_for_comparison(key))
                                                             : std::hash<std::string_view>{}(key);
    std::size_t slot = hash & (slots_.size() - 1);
    for (;; slot = (slot + 1) & (slots_.size() - 1)) {
      Slot& s = slots_[slot];
      if (s.number == kEmpty) {
        s = {number, sub_name_index, static_cast<std::uint32_t>(hash)};
        ++count_;
        return true;
      }
      if (s.hash == static_cast<std::uint32_t>(hash) && same_name(read_key_(s.number, s.sub_name, scratch_), key))
        return false;
    }
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
  struct Slot {
    std::uint32_t number = kEmpty;
    std::uint32_t sub_name = 0;
    std::uint32_t hash = 0;
  };

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(16, old.size() * 2), Slot{});
    for (const Slot& s : old) {
      if (s.number == kEmpty) continue;
      std::size_t slot = s.hash & (slots_.size() - 1);
      while (slots_[slot].number != kEmpty) slot = (slot + 1) & (slots_.size() - 1);
      slots_[slot] = s;
    }
  }

  ReadKey read_key_;
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
  std::string scratch_;
};

void count_item(SyncPreview& plan, ActionKind action, std::uint64_t size) {
  switch (action) {
    case ActionKind::CopyNew:
    case ActionKind::UpdateModified:
      plan.total_files_to_copy += 1;
      plan.total_bytes_to_copy += size;
      break;
    case ActionKind::DeleteTarget:
    case ActionKind::DeleteSource:
      plan.total_files_to_delete += 1;
      plan.total_bytes_to_delete += size;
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

namespace {

// Another backup's versions are said once per job, whichever source holds
// them; a folder's record of a two-way sync joins the job's.
void absorb_notes(SyncPreview& plan, SyncPreview& sub, bool& said_other_backups_versions) {
  // The sub-plan's own roots are not taken over: its destination is a
  // folder below the job's destination and is reached from there.
  for (auto& record : sub.two_way_records) plan.two_way_records.push_back(std::move(record));
  sub.two_way_records.clear();
  for (auto& problem : sub.problems) {
    if (is_other_backups_versions_line(problem)) {
      if (said_other_backups_versions) continue;
      said_other_backups_versions = true;
    }
    plan.problems.push_back(std::move(problem));
  }
  sub.problems.clear();
}

// Goes through the job's roots in the order of remove_nested_paths, notes in
// plan its roots and the problems of roots left out, and hands on what each
// root plans: on_file(item, sub_name_index) for a single file that needs
// copying, on_folder(decisions, sub_name_index) for a source folder.
// sub_names gets each root's sub-folder name (empty for a file).
template <typename OnFile, typename OnFolder>
void plan_roots(const std::vector<std::string>& sources, const std::string& destination, models::SyncMode mode,
                models::MissingFilePolicy policy, const std::vector<std::string>& exclusions,
                const PlanOptions& options, SyncPreview& plan, std::vector<std::string>& sub_names, OnFile on_file,
                OnFolder on_folder) {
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
  DestinationPlaces places;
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
      if (item) on_file(std::move(*item), sub_index);
      continue;
    }
    on_folder(decide_plan(root, platform::join_path(destination, sub_names[sub_index]), mode, policy, exclusions,
                          sub_options),
              sub_index);
  }
}

}  // namespace

models::SyncPreview generate_multi_source_preview(const std::vector<std::string>& sources,
                                                  const std::string& destination, models::SyncMode mode,
                                                  models::MissingFilePolicy policy,
                                                  const std::vector<std::string>& exclusions,
                                                  const PlanOptions& options) {
  SyncPreview plan;
  std::vector<std::string> sub_names;  // per root, for the keys of items without a destination
  // The keys are read from the items in the plan: the number is an item's index.
  const auto read_key = [&](std::uint32_t index, std::uint32_t sub_name, std::string& scratch) {
    return key_of(plan.items[index], sub_names[sub_name], scratch);
  };
  SeenSet<decltype(read_key)> seen(read_key);
  bool said_other_backups_versions = false;
  std::string scratch;
  const auto on_file = [&](PlannedItem&& item, std::uint32_t sub_index) {
    if (!seen.insert(*item.dest_path, static_cast<std::uint32_t>(plan.items.size()), sub_index)) return;
    count_item(plan, item.action, item.size_bytes);
    plan.items.push_back(std::move(item));
  };
  const auto on_folder = [&](DecidedPlan&& decided, std::uint32_t sub_index) {
    SyncPreview sub = std::move(decided).to_preview();
    absorb_notes(plan, sub, said_other_backups_versions);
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
    std::size_t kept = base;
    for (std::size_t k = base; k < plan.items.size(); ++k) {
      const std::string_view key = key_of(plan.items[k], sub_names[sub_index], scratch);
      if (!seen.insert(key, static_cast<std::uint32_t>(kept), sub_index)) continue;
      count_item(plan, plan.items[k].action, plan.items[k].size_bytes);
      if (kept != k) plan.items[kept] = std::move(plan.items[k]);
      ++kept;
    }
    plan.items.erase(plan.items.begin() + static_cast<std::ptrdiff_t>(kept), plan.items.end());
  };
  plan_roots(sources, destination, mode, policy, exclusions, options, plan, sub_names, on_file, on_folder);
  return plan;
}

DecidedJob decide_multi_source(const std::vector<std::string>& sources, const std::string& destination,
                               models::SyncMode mode, models::MissingFilePolicy policy,
                               const std::vector<std::string>& exclusions, const PlanOptions& options) {
  DecidedJob job;
  std::vector<std::string> sub_names;
  // Each kept item by its part, segment and index; the number a key is
  // held by is its place here.
  struct Ref {
    std::uint32_t part;
    std::uint32_t segment;
    std::uint32_t index;
  };
  std::vector<Ref> refs;
  const auto key_of_parts = [&](const models::PlannedItemParts& item, std::uint32_t sub_name,
                                std::string& scratch) -> std::string_view {
    if (item.dest_path) {
      platform::assign_joined_path(scratch, item.dest_path->root, item.dest_path->key);
    } else {
      scratch.assign(sub_names[sub_name]);
      scratch.push_back('/');
      scratch.append(item.relative_path);
    }
    return scratch;
  };
  const auto read_key = [&](std::uint32_t number, std::uint32_t sub_name, std::string& scratch) -> std::string_view {
    const Ref& ref = refs[number];
    const DecidedJob::Part& part = job.parts[ref.part];
    if (part.file) return *part.file->dest_path;
    return key_of_parts(part.folder.item(ref.segment, ref.index), sub_name, scratch);
  };
  SeenSet<decltype(read_key)> seen(read_key);
  bool said_other_backups_versions = false;
  std::string scratch;
  const auto on_file = [&](PlannedItem&& item, std::uint32_t sub_index) {
    const auto part = static_cast<std::uint32_t>(job.parts.size());
    refs.push_back({part, 0, 0});
    if (!seen.insert(*item.dest_path, static_cast<std::uint32_t>(refs.size() - 1), sub_index)) {
      refs.pop_back();
      return;
    }
    count_item(job.frame, item.action, item.size_bytes);
    job.parts.emplace_back().file = std::move(item);
  };
  const auto on_folder = [&](DecidedPlan&& decided, std::uint32_t sub_index) {
    absorb_notes(job.frame, decided.frame(), said_other_backups_versions);
    if (decided.item_count() == 0) return;  // its scans are let go at once
    const auto part_index = static_cast<std::uint32_t>(job.parts.size());
    job.parts.emplace_back().folder = std::move(decided);
    const DecidedPlan& plan = job.parts.back().folder;
    for (std::size_t segment = 0; segment < plan.segment_count(); ++segment) {
      for (std::size_t index = 0; index < plan.segment_size(segment); ++index) {
        const models::PlannedItemParts item = plan.item(segment, index);
        refs.push_back({part_index, static_cast<std::uint32_t>(segment), static_cast<std::uint32_t>(index)});
        if (!seen.insert(key_of_parts(item, sub_index, scratch), static_cast<std::uint32_t>(refs.size() - 1),
                         sub_index)) {
          refs.pop_back();
          job.parts[part_index].dropped.push_back((std::uint64_t{segment} << 32) | index);
          continue;
        }
        count_item(job.frame, item.action, item.size_bytes);
      }
    }
  };
  plan_roots(sources, destination, mode, policy, exclusions, options, job.frame, sub_names, on_file, on_folder);
  return job;
}

}  // namespace kova::sync_engine
