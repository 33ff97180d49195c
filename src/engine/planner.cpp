#include "engine/planner.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "engine/exclusions.h"
#include "engine/quoted_path.h"
#include "engine/scanner.h"
#include "engine/work_pool.h"
#include "platform/paths.h"

namespace kova::sync_engine {

namespace {

using models::ActionKind;
using models::MissingFilePolicy;
using models::PlannedItem;
using models::SyncMode;
using scanner::ScanMap;

enum class Side : std::uint8_t { None, Source, Dest };

enum class Reason : std::uint8_t {
  NewerModifiedDate,
  SizeModified,
  DestinationNewer,
  SourceNewer,
  NewFolder,
  NewFile,
  RestoringFromSource,
  DeletingFromSource,
  OrphanFile,
  OrphanDirectory,
  NewInDestination,
};

std::string reason_text(Reason reason, std::uint64_t source_size, std::uint64_t dest_size) {
  switch (reason) {
    case Reason::NewerModifiedDate:
      return "Newer modified date";
    case Reason::SizeModified:
      return "File size modified (" + std::to_string(source_size) + " vs " + std::to_string(dest_size) + ")";
    case Reason::DestinationNewer:
      return "Destination is newer: updating source";
    case Reason::SourceNewer:
      return "Source is newer: updating destination";
    case Reason::NewFolder:
      return "New folder";
    case Reason::NewFile:
      return "New file to back up";
    case Reason::RestoringFromSource:
      return "Missing in destination: restoring from source";
    case Reason::DeletingFromSource:
      return "Missing in destination: deleting from source";
    case Reason::OrphanFile:
      return "Orphan file in destination (Exact Mirror)";
    case Reason::OrphanDirectory:
      return "Orphan directory in destination (Exact Mirror)";
    case Reason::NewInDestination:
      return "New file in destination: copying to source";
  }
  return {};
}

enum class Count : std::uint8_t { None, Copy, Delete };

// What the decision table says for one key, before any text is made.
struct Decision {
  ActionKind action = ActionKind::CopyNew;
  Side from = Side::None;
  Side to = Side::None;
  Reason reason = Reason::NewFolder;
  Count count = Count::None;
  bool orphan_folder = false;  // goes to the list appended at the end
  std::uint64_t size = 0;
};

constexpr std::uint32_t kAbsent = 0xFFFFFFFF;

// A key that yields an item: its entries' positions in the two maps.
struct Step {
  std::uint32_t source = kAbsent;
  std::uint32_t dest = kAbsent;
  Decision decision;
};

// The decision table, row by row; the first row that applies decides.
std::optional<Decision> decide(SyncMode mode, MissingFilePolicy policy, const std::optional<ScanMap::Entry>& s,
                               const std::optional<ScanMap::Entry>& d) {
  if (s && d) {
    if (s->is_dir && d->is_dir) return std::nullopt;
    const bool both_times = s->modified.has_value() && d->modified.has_value();
    const bool sizes_differ = s->size != d->size;
    if (mode != SyncMode::TwoWaySync) {
      // A destination copy of another size is replaced even when it is newer.
      if (!sizes_differ && !(both_times && *d->modified < *s->modified)) return std::nullopt;
      return Decision{ActionKind::UpdateModified, Side::Source, Side::Dest,
                      sizes_differ ? Reason::SizeModified : Reason::NewerModifiedDate, Count::Copy, false, s->size};
    }
    // Two-way: differing times decide alone; sizes only when the times are
    // equal or not both known, and then always towards the destination.
    if (both_times && *d->modified > *s->modified)
      return Decision{ActionKind::UpdateModified, Side::Dest, Side::Source, Reason::DestinationNewer, Count::Copy,
                      false, d->size};
    if (both_times && *s->modified > *d->modified)
      return Decision{ActionKind::UpdateModified, Side::Source, Side::Dest, Reason::SourceNewer, Count::Copy, false,
                      s->size};
    if (sizes_differ)
      return Decision{ActionKind::UpdateModified, Side::Source, Side::Dest, Reason::SizeModified, Count::Copy, false,
                      s->size};
    return std::nullopt;
  }
  if (s) {
    // Creating a folder moves no bytes and is not counted.
    if (s->is_dir) return Decision{ActionKind::CopyNew, Side::Source, Side::Dest, Reason::NewFolder, Count::None, false, 0};
    if (mode != SyncMode::TwoWaySync)
      return Decision{ActionKind::CopyNew, Side::Source, Side::Dest, Reason::NewFile, Count::Copy, false, s->size};
    if (policy == MissingFilePolicy::RestoreToDestination)
      return Decision{ActionKind::CopyNew, Side::Source, Side::Dest, Reason::RestoringFromSource, Count::Copy, false,
                      s->size};
    return Decision{ActionKind::DeleteSource, Side::Source, Side::None, Reason::DeletingFromSource, Count::Delete,
                    false, s->size};
  }
  if (!d) return std::nullopt;
  switch (mode) {
    case SyncMode::SafeBackup:
      return std::nullopt;
    case SyncMode::ExactMirror:
      if (d->is_dir)
        return Decision{ActionKind::DeleteTarget, Side::None, Side::Dest, Reason::OrphanDirectory, Count::None, true,
                        d->size};
      return Decision{ActionKind::DeleteTarget, Side::None, Side::Dest, Reason::OrphanFile, Count::Delete, false,
                      d->size};
    case SyncMode::TwoWaySync:
      return Decision{ActionKind::CopyNew, Side::Dest, Side::Source, Reason::NewInDestination, Count::Copy, false,
                      d->size};
  }
  return std::nullopt;
}

// What the other side's listing says about an entry missing there.
enum class Evidence : std::uint8_t {
  Absent,       // the folder that would hold it was listed completely
  RootMissing,  // that side's root does not exist yet (a first run)
  Unknown,      // that folder could not be listed: the entry may well be there
};

std::string_view parent_key(std::string_view key) {
  const auto slash = key.rfind(platform::native_separator());
  return slash == std::string_view::npos ? std::string_view() : key.substr(0, slash);
}

// The folder that would hold key on a side is the deepest of its ancestors
// that the side's scan holds as a folder (or the root); its listing decides.
Evidence evidence_of_absence(const ScanMap& side, std::string_view key) {
  if (side.root_listing() == scanner::Listing::Missing) return Evidence::RootMissing;
  if (side.root_listing() != scanner::Listing::Complete) return Evidence::Unknown;
  if (side.unlisted_folders().empty()) return Evidence::Absent;
  for (std::string_view folder = parent_key(key); !folder.empty(); folder = parent_key(folder)) {
    const auto entry = side.find(folder);
    if (entry && entry->is_dir) return side.listed_completely(folder) ? Evidence::Absent : Evidence::Unknown;
  }
  return Evidence::Absent;
}

// An entry found on one side only is deleted, or copied over to the other
// side, only when that side was seen to lack it: a folder that could not be
// listed (unreadable, a disk that is not there) proves nothing. A destination
// that does not exist yet is a first run: everything is copied, nothing is
// deleted. One-way copies into the destination need no such proof.
std::optional<Decision> confirm_one_sided(SyncMode mode, const Decision& decision, const ScanMap& source,
                                          const ScanMap& dest, std::string_view key) {
  switch (decision.action) {
    case ActionKind::DeleteTarget:
      if (evidence_of_absence(source, key) != Evidence::Absent) return std::nullopt;
      return decision;
    case ActionKind::DeleteSource:
      switch (evidence_of_absence(dest, key)) {
        case Evidence::Absent:
          return decision;
        case Evidence::RootMissing:
          return Decision{ActionKind::CopyNew, Side::Source, Side::Dest, Reason::RestoringFromSource, Count::Copy,
                          false, decision.size};
        case Evidence::Unknown:
          return std::nullopt;
      }
      return std::nullopt;
    case ActionKind::CopyNew:
      if (mode != SyncMode::TwoWaySync) return decision;
      if (evidence_of_absence(decision.to == Side::Source ? source : dest, key) == Evidence::Unknown)
        return std::nullopt;
      return decision;
    default:
      return decision;
  }
}

// Tests one side's entry against the patterns with its full path text,
// reusing one buffer for the path.
class SideFilter {
 public:
  SideFilter(const std::string& root_text, const ExclusionList& list) : root_(root_text), list_(list) {}

  bool excluded(std::string_view key) {
    if (list_.empty()) return false;
    path_.assign(root_);
    if (path_.empty() || !platform::is_separator(path_.back())) path_.push_back(platform::native_separator());
    path_.append(key);
    return list_.excludes(path_, key);
  }

 private:
  const std::string& root_;
  const ExclusionList& list_;
  std::string path_;
};

// One slice of the sorted key set: the keys in [first, end) of both maps.
struct Chunk {
  std::size_t source_begin = 0, source_end = 0;
  std::size_t dest_begin = 0, dest_end = 0;
  std::vector<Step> steps;  // keys that yield an item, in key order
  std::size_t main_items = 0;
  std::size_t first_item = 0;  // position of its first main item in the plan
  std::vector<PlannedItem> orphan_folders;
};

class Planner {
 public:
  Planner(const ScanMap& source, const ScanMap& dest, SyncMode mode, MissingFilePolicy policy,
          const ExclusionList& exclusions)
      : source_(source), dest_(dest), mode_(mode), policy_(policy), exclusions_(exclusions) {}

  // Walks the chunk's part of both maps side by side: sorted maps give the
  // sorted key set, and each key's entries in the full scans, in one pass.
  void decide_chunk(Chunk& chunk) const {
    SideFilter source_filter(source_.root(), exclusions_);
    SideFilter dest_filter(dest_.root(), exclusions_);
    std::size_t i = chunk.source_begin;
    std::size_t j = chunk.dest_begin;
    while (i < chunk.source_end || j < chunk.dest_end) {
      std::optional<ScanMap::Entry> s;
      std::optional<ScanMap::Entry> d;
      Step step;
      if (j == chunk.dest_end) {
        step.source = static_cast<std::uint32_t>(i);
        s = source_.at(i++);
      } else if (i == chunk.source_end) {
        step.dest = static_cast<std::uint32_t>(j);
        d = dest_.at(j++);
      } else {
        auto s_entry = source_.at(i);
        auto d_entry = dest_.at(j);
        const int order = s_entry.key.compare(d_entry.key);
        if (order <= 0) {
          s = s_entry;
          step.source = static_cast<std::uint32_t>(i++);
        }
        if (order >= 0) {
          d = d_entry;
          step.dest = static_cast<std::uint32_t>(j++);
        }
      }
      const std::string_view key = s ? s->key : d->key;
      // The key enters from whichever side keeps it; the decision then reads
      // both full scans, so an entry excluded on one side is still compared.
      // Under two-way sync the engine also writes kept versions and temporary
      // copies into the source; they are its own, not the user's, on both sides.
      const bool engine_own = mode_ == SyncMode::TwoWaySync && s && is_engine_working_path(key);
      const bool from_source = s && !engine_own && !source_filter.excluded(key);
      const bool from_dest = !from_source && d && !is_internal_reserved(key) && !dest_filter.excluded(key);
      if (!from_source && !from_dest) continue;
      auto decision = decide(mode_, policy_, s, d);
      if (decision && (!s || !d)) decision = confirm_one_sided(mode_, *decision, source_, dest_, key);
      if (!decision) continue;
      step.decision = *decision;
      chunk.steps.push_back(step);
      if (!decision->orphan_folder) ++chunk.main_items;
    }
  }

  // Writes the chunk's items into their places in the plan.
  void build_chunk(Chunk& chunk, std::vector<PlannedItem>& items) const {
    std::size_t next = chunk.first_item;
    for (const Step& step : chunk.steps) {
      PlannedItem& item = step.decision.orphan_folder ? chunk.orphan_folders.emplace_back() : items[next++];
      fill(item, step);
    }
  }

 private:
  std::optional<std::string> path_on(Side side, std::string_view key) const {
    if (side == Side::Source) return platform::join_path(source_.root(), key);
    if (side == Side::Dest) return platform::join_path(dest_.root(), key);
    return std::nullopt;
  }

  void fill(PlannedItem& item, const Step& step) const {
    const std::optional<ScanMap::Entry> s =
        step.source != kAbsent ? std::optional<ScanMap::Entry>(source_.at(step.source)) : std::nullopt;
    const std::optional<ScanMap::Entry> d =
        step.dest != kAbsent ? std::optional<ScanMap::Entry>(dest_.at(step.dest)) : std::nullopt;
    const std::string_view key = s ? s->key : d->key;
    const Decision& decision = step.decision;
    item.relative_path = std::string(key);
    item.source_path = path_on(decision.from, key);
    item.dest_path = path_on(decision.to, key);
    item.action = decision.action;
    item.size_bytes = decision.size;
    item.reason = reason_text(decision.reason, s ? s->size : 0, d ? d->size : 0);
  }

  const ScanMap& source_;
  const ScanMap& dest_;
  SyncMode mode_;
  MissingFilePolicy policy_;
  const ExclusionList& exclusions_;
};

// Splits the key set into about `count` slices of similar size (and of at
// least a few dozen keys), at keys of the larger map; each key falls into
// exactly one slice.
std::vector<Chunk> split(const ScanMap& source, const ScanMap& dest, std::size_t count) {
  const ScanMap& larger = source.size() >= dest.size() ? source : dest;
  count = std::max<std::size_t>(1, std::min(count, larger.size() / 64));
  std::vector<std::string_view> bounds;
  for (std::size_t c = 1; c < count; ++c) bounds.push_back(larger.at(c * larger.size() / count).key);
  auto position = [](const ScanMap& map, std::string_view key) {
    std::size_t low = 0;
    std::size_t high = map.size();
    while (low < high) {
      const std::size_t mid = low + (high - low) / 2;
      if (map.at(mid).key < key) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    return low;
  };
  std::vector<Chunk> chunks(count);
  for (std::size_t c = 0; c < count; ++c) {
    chunks[c].source_begin = c == 0 ? 0 : position(source, bounds[c - 1]);
    chunks[c].source_end = c + 1 == count ? source.size() : position(source, bounds[c]);
    chunks[c].dest_begin = c == 0 ? 0 : position(dest, bounds[c - 1]);
    chunks[c].dest_end = c + 1 == count ? dest.size() : position(dest, bounds[c]);
  }
  return chunks;
}

// One line per folder of either tree that could not be listed: what lies
// below it was neither backed up nor compared. Folders the run ignores
// anyway (excluded, the system's own) are left out, and so is a destination
// that does not exist yet.
void report_unlisted(const ScanMap& map, bool is_source, SyncMode mode, const ExclusionList& exclusions,
                     std::vector<std::string>& problems) {
  auto line = [&](std::string_view path, const platform::OsError& error) {
    problems.push_back("Failed to list folder " + quoted_path(path) + ": " + error.message());
  };
  if (map.root_listing() != scanner::Listing::Complete && map.root_error() &&
      !(map.root_listing() == scanner::Listing::Missing && !is_source)) {
    line(map.root(), *map.root_error());
  }
  SideFilter filter(map.root(), exclusions);
  for (const scanner::UnlistedFolder& folder : map.unlisted_folders()) {
    if (!folder.error || filter.excluded(folder.key)) continue;
    if (is_source ? mode == SyncMode::TwoWaySync && is_engine_working_path(folder.key)
                  : is_internal_reserved(folder.key))
      continue;
    line(platform::join_path(map.root(), folder.key), *folder.error);
  }
}

}  // namespace

models::SyncPreview generate_preview_with_exclusions(const std::string& source, const std::string& destination,
                                                     models::SyncMode mode, models::MissingFilePolicy policy,
                                                     const std::vector<std::string>& exclusions, unsigned threads) {
  engine::WorkPool pool(threads);
  // Both trees are scanned at once on one pool; each map is then put in key
  // order on a thread of its own.
  ScanMap source_map;
  ScanMap dest_map;
  {
    scanner::PendingScan source_scan(source, pool);
    scanner::PendingScan dest_scan(destination, pool);
    pool.wait();
    pool.submit([&] { source_map = source_scan.finish(); });
    pool.submit([&] { dest_map = dest_scan.finish(); });
    pool.wait();
  }

  const ExclusionList list(exclusions);
  const Planner planner(source_map, dest_map, mode, policy, list);
  models::SyncPreview preview;
  preview.roots = {source, destination};
  report_unlisted(source_map, true, mode, list, preview.problems);
  report_unlisted(dest_map, false, mode, list, preview.problems);
  std::vector<Chunk> chunks;
  {
    // The key set is cut into slices planned on several threads; the slices
    // are put together in key order, so the plan is the one a single pass
    // gives.
    chunks = split(source_map, dest_map, pool.threads() == 1 ? 1 : std::size_t{pool.threads()} * 4);
    for (auto& chunk : chunks) pool.submit([&planner, &chunk] { planner.decide_chunk(chunk); });
    pool.wait();

    std::size_t main_items = 0;
    std::size_t orphan_count = 0;
    for (auto& chunk : chunks) {
      chunk.first_item = main_items;
      main_items += chunk.main_items;
      orphan_count += chunk.steps.size() - chunk.main_items;
      for (const Step& step : chunk.steps) {
        if (step.decision.count == Count::Copy) {
          preview.total_files_to_copy += 1;
          preview.total_bytes_to_copy += step.decision.size;
        } else if (step.decision.count == Count::Delete) {
          preview.total_files_to_delete += 1;
          preview.total_bytes_to_delete += step.decision.size;
        }
      }
    }
    preview.items.reserve(main_items + orphan_count);
    preview.items.resize(main_items);
    for (auto& chunk : chunks) pool.submit([&planner, &chunk, &preview] { planner.build_chunk(chunk, preview.items); });
    pool.wait();
  }

  // Folders to remove from the destination come last, deepest first, so each
  // goes after the folders inside it; equal lengths keep key order.
  std::vector<PlannedItem> orphan_folders;
  for (auto& chunk : chunks) {
    for (auto& item : chunk.orphan_folders) orphan_folders.push_back(std::move(item));
  }
  std::stable_sort(orphan_folders.begin(), orphan_folders.end(), [](const PlannedItem& a, const PlannedItem& b) {
    return a.relative_path.size() > b.relative_path.size();
  });
  for (auto& item : orphan_folders) preview.items.push_back(std::move(item));
  return preview;
}

models::SyncPreview generate_preview_with_exclusions(const std::string& source, const std::string& destination,
                                                     models::SyncMode mode, models::MissingFilePolicy policy,
                                                     const std::vector<std::string>& exclusions) {
  return generate_preview_with_exclusions(source, destination, mode, policy, exclusions,
                                          engine::WorkPool::default_threads());
}

}  // namespace kova::sync_engine
