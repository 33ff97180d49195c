#include "engine/planner.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "engine/exclusions.h"
#include "engine/log_report.h"
#include "engine/quoted_path.h"
#include "engine/reserved_names.h"
#include "engine/time_resolution.h"
#include "engine/two_way_record.h"
#include "engine/scanner.h"
#include "engine/text_case.h"
#include "engine/white_space.h"
#include "engine/work_pool.h"
#include "platform/file_stat.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/unicode.h"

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
  ChangedInSource,
  ChangedInDestination,
  FileBecameFolder,
  FolderBecameFile,
  SourceFileBecameFolder,
  InFolderBecameFile,
  FolderInFolderBecameFile,
};

models::ReasonParts reason_parts(Reason reason, std::uint64_t source_size, std::uint64_t dest_size) {
  switch (reason) {
    case Reason::NewerModifiedDate:
      return {"Newer modified date"};
    case Reason::SizeModified:
      return {"File size modified", true, source_size, dest_size};
    case Reason::DestinationNewer:
      return {"Destination is newer: updating source"};
    case Reason::SourceNewer:
      return {"Source is newer: updating destination"};
    case Reason::NewFolder:
      return {"New folder"};
    case Reason::NewFile:
      return {"New file to back up"};
    case Reason::RestoringFromSource:
      return {"Missing in destination: restoring from source"};
    case Reason::DeletingFromSource:
      return {"Missing in destination: deleting from source"};
    case Reason::OrphanFile:
      return {"Orphan file in destination (Exact Mirror)"};
    case Reason::OrphanDirectory:
      return {"Orphan directory in destination (Exact Mirror)"};
    case Reason::NewInDestination:
      return {"New file in destination: copying to source"};
    case Reason::ChangedInSource:
      return {"Changed in source since the last sync: updating destination"};
    case Reason::ChangedInDestination:
      return {"Changed in destination since the last sync: updating source"};
    case Reason::FileBecameFolder:
      return {"A file in the destination where the source has a folder: replacing it by the folder"};
    case Reason::FolderBecameFile:
      return {"A folder in the destination where the source has a file: replacing it by the file"};
    case Reason::SourceFileBecameFolder:
      return {"A file in the source where the destination has a folder: replacing it by the folder"};
    case Reason::InFolderBecameFile:
      return {"In a folder that became a file in the source: deleting it from the destination"};
    case Reason::FolderInFolderBecameFile:
      return {"A folder in a folder that became a file in the source: removing it from the destination"};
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
  // Goes to the list appended at the end: a folder to remove, or a file
  // that takes the place of a folder the run removes.
  bool orphan_folder = false;
  std::uint64_t size = 0;
  bool keep_replaced = false;  // the replaced file is kept as a version in any case
  bool replaces_folder = false;  // a file copied where the destination has a folder
};

constexpr std::uint32_t kAbsent = 0xFFFFFFFF;

// How much of a large buffer one thread makes present at a time.
constexpr std::size_t kPopulateSlice = std::size_t{4} << 20;

// A key that yields an item: its entries' positions in the two maps.
struct Step {
  std::uint32_t source = kAbsent;
  std::uint32_t dest = kAbsent;
  Decision decision;
};

// The decision table, row by row; the first row that applies decides.
// Times are compared no finer than the coarser of the two file systems keeps
// them, so a copy on a disk that cuts times (FAT: 2 s) is not older than its
// source on every run.
//
// A backup copy that is newer than its source is not by that alone up to
// date: under an exact mirror the backup follows its source, so a source put
// back to an earlier version is copied again (any difference of time or size
// makes a copy); a safe backup keeps a newer copy (a restore must not undo
// the user's later work) unless its time lies after the run's start, which
// only a wrong clock gives, and then it would never be updated again.
std::optional<Decision> decide(SyncMode mode, MissingFilePolicy policy, const std::optional<ScanMap::Entry>& s,
                               const std::optional<ScanMap::Entry>& d, TimeResolution resolution,
                               const platform::Timestamp& run_start) {
  if (s && d) {
    if (s->is_dir && d->is_dir) return std::nullopt;
    // The folder is made in the file's place. Only an exact mirror may let
    // the file go without a version; elsewhere it may be the user's only copy.
    if (s->is_dir)
      return Decision{ActionKind::UpdateModified, Side::Source, Side::Dest, Reason::FileBecameFolder, Count::None,
                      false, 0, mode != SyncMode::ExactMirror};
    // The file takes the place of a folder: the folder's content goes as the
    // mode deletes (its items come first in key order) and the folder goes
    // with the folders to remove at the end. The copy needs the name free, so
    // it joins that list too: sorted deepest first, its key, shorter than
    // every key below it, comes after the folders inside it.
    if (d->is_dir)
      return Decision{ActionKind::UpdateModified, Side::Source, Side::Dest, Reason::FolderBecameFile, Count::Copy,
                      true, s->size, false, true};
    const bool both_times = s->modified.has_value() && d->modified.has_value();
    // The destination's time against the source's.
    const std::weak_ordering dest_vs_source = both_times ? compare_modified(*d->modified, *s->modified, resolution)
                                                         : std::weak_ordering::equivalent;
    const bool sizes_differ = s->size != d->size;
    if (mode != SyncMode::TwoWaySync) {
      // A destination copy of another size is replaced even when it is newer.
      if (!sizes_differ && dest_vs_source == 0) return std::nullopt;
      if (!sizes_differ && dest_vs_source > 0 && mode == SyncMode::SafeBackup &&
          !(compare_modified(*d->modified, run_start, resolution) > 0))
        return std::nullopt;
      return Decision{ActionKind::UpdateModified, Side::Source, Side::Dest,
                      sizes_differ ? Reason::SizeModified : Reason::NewerModifiedDate, Count::Copy, false, s->size};
    }
    // Two-way: differing times decide alone; sizes only when the times are
    // equal or not both known, and then always towards the destination.
    if (dest_vs_source > 0)
      return Decision{ActionKind::UpdateModified, Side::Dest, Side::Source, Reason::DestinationNewer, Count::Copy,
                      false, d->size};
    if (dest_vs_source < 0)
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
  RootMissing,  // that side's root does not exist yet, or holds nothing (a first run)
  Unknown,      // that folder could not be listed: the entry may well be there
};

platform::Timestamp timestamp_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  return platform::Timestamp{seconds.count(), static_cast<std::uint32_t>(
                                                  std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count())};
}

std::string_view parent_key(std::string_view key) {
  const auto slash = key.rfind(platform::native_separator());
  return slash == std::string_view::npos ? std::string_view() : key.substr(0, slash);
}

std::string_view first_name(std::string_view key) { return key.substr(0, key.find(platform::native_separator())); }

bool same_ascii_letters(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// What desktops and systems leave in a folder or at the top of a disk on
// their own: a folder's view settings and thumbnails, the trash folders of
// desktops and the folders the system keeps at the top of a disk. A root that
// holds nothing else holds nothing of the user's (an unmounted disk's mount
// point with a stale trash folder), and such files alone are no sign that a
// tree still holds its files.
bool is_desktop_litter(std::string_view key) {
  static constexpr std::string_view kFiles[] = {".directory", ".DS_Store", "Thumbs.db", "desktop.ini"};
  static constexpr std::string_view kTopFolders[] = {"lost+found", ".Trashes", ".Spotlight-V100", ".fseventsd",
                                                      "$RECYCLE.BIN", "System Volume Information"};
  const std::string_view name = platform::final_name(key);
  for (const std::string_view file : kFiles)
    if (same_ascii_letters(name, file)) return true;
  const std::string_view top = first_name(key);
  // ".Trash-1000", ".Trash-1001", ... and ".Trash"
  if (top.starts_with(".Trash") && (top.size() == 6 || top[6] == '-')) return true;
  for (const std::string_view folder : kTopFolders)
    if (same_ascii_letters(top, folder)) return true;
  return false;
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

// Entries of the two trees that one name reaches on the destination: names
// that differ only in Unicode normalisation ("Café" composed in the source,
// decomposed in a backup written by a system that decomposes) always, and
// names that differ only in letter case where the destination's file system
// takes them as one (Windows, FAT, exFAT). Compared as two keys, the backup's
// would be deleted as an orphan, or its newer edit deleted from the other
// side, after the source's was copied onto what is the same file. So such a
// pair is planned as one entry, under the source's key; the key of the other
// spelling yields nothing. And where the destination takes two of the
// source's names as one, only one of them is planned into it: the one the
// destination holds already, else the first; the others are left out and
// named (two folders of such names meet in one, entry by entry).
struct Twins {
  std::unordered_map<std::uint32_t, std::uint32_t> dest_of_source;
  std::unordered_set<std::uint32_t> paired_dest;
  // Source entries left out, with the entry whose name the destination takes for theirs.
  std::unordered_map<std::uint32_t, std::uint32_t> left_out;
};

// The text by which two keys name one entry of the destination.
std::string pairing_form(std::string_view key, bool ignore_case, bool normalise) {
  std::string form;
  if (normalise && !text::is_ascii(key) && platform::is_valid_utf8(key)) {
    unicode::append_nfc(key, form);
  } else {
    form.assign(key);
  }
  if (!ignore_case) return form;
  return platform::names_ignore_case() ? name_for_comparison(form) : text::lowercase_full(form);
}

Twins find_twins(const ScanMap& source, const ScanMap& dest, bool dest_ignores_case) {
  Twins twins;
  // The keys found on one side only: where letter case counts, only names
  // that are not ASCII can differ in normalisation alone; where it does not,
  // all of them, by one walk of the two sorted maps.
  std::vector<std::uint32_t> source_alone;
  std::vector<std::uint32_t> dest_alone;
  if (dest.empty() || (source.empty() && !dest_ignores_case)) return twins;
  if (!dest_ignores_case) {
    // Names are mostly ASCII: only the few that are not are looked up, and
    // none where the scan saw none.
    if (source.all_keys_ascii() || dest.all_keys_ascii()) return twins;
    for (std::size_t k = 0; k < source.size(); ++k) {
      const std::string_view key = source.at(k).key;
      if (!text::is_ascii(key) && !dest.find(key)) source_alone.push_back(static_cast<std::uint32_t>(k));
    }
    if (source_alone.empty()) return twins;
    for (std::size_t k = 0; k < dest.size(); ++k) {
      const std::string_view key = dest.at(k).key;
      if (!text::is_ascii(key) && !source.find(key)) dest_alone.push_back(static_cast<std::uint32_t>(k));
    }
  }
  std::size_t i = dest_ignores_case ? 0 : source.size();
  std::size_t j = dest_ignores_case ? 0 : dest.size();
  while (i < source.size() || j < dest.size()) {
    int order = 0;
    if (j == dest.size()) {
      order = -1;
    } else if (i == source.size()) {
      order = 1;
    } else {
      order = source.at(i).key.compare(dest.at(j).key);
    }
    if (order < 0) {
      source_alone.push_back(static_cast<std::uint32_t>(i));
      ++i;
    } else if (order > 0) {
      dest_alone.push_back(static_cast<std::uint32_t>(j));
      ++j;
    } else {
      ++i;
      ++j;
    }
  }
  if (dest_ignores_case) {
    // Source names the destination takes as one: the first of a kind that
    // the destination holds as it is, else the first in key order, goes.
    std::unordered_map<std::string, std::uint32_t> first;
    std::vector<std::pair<std::uint32_t, const std::string*>> later;
    std::vector<std::string> forms(source.size());
    for (std::size_t k = 0; k < source.size(); ++k) {
      forms[k] = pairing_form(source.at(k).key, true, false);
      const auto [held, fresh] = first.emplace(forms[k], static_cast<std::uint32_t>(k));
      if (fresh) continue;
      // The one the destination holds under this very name wins.
      if (dest.find(source.at(k).key) && !dest.find(source.at(held->second).key)) {
        later.emplace_back(held->second, &forms[k]);
        held->second = static_cast<std::uint32_t>(k);
      } else {
        later.emplace_back(static_cast<std::uint32_t>(k), &forms[k]);
      }
    }
    for (const auto& [loser, form] : later) twins.left_out.emplace(loser, first.at(*form));
  }
  if (source_alone.empty() || dest_alone.empty()) return twins;
  std::unordered_map<std::string, std::uint32_t> by_form;
  for (const std::uint32_t k : source_alone) {
    if (!twins.left_out.contains(k)) by_form.emplace(pairing_form(source.at(k).key, dest_ignores_case, true), k);
  }
  for (const std::uint32_t k : dest_alone) {
    const auto twin = by_form.find(pairing_form(dest.at(k).key, dest_ignores_case, true));
    if (twin == by_form.end()) continue;
    twins.dest_of_source.emplace(twin->second, k);
    twins.paired_dest.insert(k);
    by_form.erase(twin);
  }
  return twins;
}

// Under two-way sync, a name that is a file in the source and a folder in
// the destination, and which of them the record of the last sync lets stay.
enum class KindSwap : std::uint8_t {
  FileStays,    // the file is new since then and nothing in the folder changed
  FolderStays,  // the file is as it was then: the folder is the destination's change
  Unknown,      // both changed, or nothing tells: both are left as they are
};

struct SwappedName {
  std::string_view key;
  KindSwap verdict = KindSwap::Unknown;
};

// The position of the first key at or after key.
std::size_t first_at_or_after(const ScanMap& map, std::string_view key) {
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
}

// One slice of the sorted key set: the keys in [first, end) of both maps.
struct Chunk {
  std::size_t source_begin = 0, source_end = 0;
  std::size_t dest_begin = 0, dest_end = 0;
  std::vector<Step> steps;  // keys that yield an item, in key order
  // Folders to remove from the destination, and files that take the places
  // of folders the run removes, in key order: they go after every other item.
  std::vector<Step> orphan_steps;
  std::size_t first_item = 0;  // position of its first item in the plan
  // Under an exact mirror, the destination's entries found there alone that
  // stay (the engine's own, excluded ones, ones without evidence): a folder
  // that holds one of them is not removed. In key order.
  std::vector<std::string_view> staying;
  // User's entries left out because of their place, in key order.
  std::vector<std::string> problems;
  // The versions folder last named on each side, so it is named once.
  std::string_view versions_named[2];
  // Of each side (source, destination): whether one of the user's files
  // stays, and how many of them the plan deletes; desktop litter is not
  // counted.
  bool keeps_users_file[2] = {false, false};
  std::size_t deletions[2] = {0, 0};
  // The first folder of kept versions met in a one-way source.
  std::optional<std::string> other_backups_versions;
  // Under two-way sync, the chunk's part of the pair's next record.
  std::vector<RecordedFile> settled;
  std::vector<std::string> copied;
  std::vector<RecordedFile> previous;
  // Under two-way sync, the folder last looked up for a swapped name above
  // it and what was found, and the swapped name last judged: the keys below
  // one name come one after another.
  std::optional<std::string_view> swap_looked_up;
  std::optional<SwappedName> swap_found;
  std::optional<SwappedName> swap_judged;
};

// The run's report, where it lies in one of the two trees.
struct ReportPlace {
  std::string path;
  std::optional<std::string> source_key;
  std::optional<std::string> dest_key;

  // The key names the report's place on that side, spelt as the file system
  // takes names (in any letter case on Windows).
  bool in_source(std::string_view key) const { return source_key && same_name(*source_key, key); }
  bool in_dest(std::string_view key) const { return dest_key && same_name(*dest_key, key); }
};

class Planner {
 public:
  Planner(const ScanMap& source, const ScanMap& dest, SyncMode mode, MissingFilePolicy policy,
          const ExclusionList& exclusions, const std::optional<ReportPlace>& report, TimeResolution resolution,
          bool name_other_backups_versions, const TwoWayRecord* record, bool dest_ignores_case)
      : name_other_backups_versions_(name_other_backups_versions),
        record_(record),
        source_(source),
        dest_(dest),
        mode_(mode),
        policy_(policy),
        exclusions_(exclusions),
        report_(report),
        resolution_(resolution),
        twins_(find_twins(source, dest, dest_ignores_case)) {
    // An empty root is no evidence that its entries were deleted: a disk
    // that is not mounted leaves an empty mount point, and a folder just made
    // in the picker holds nothing either.
    dest_empty_ = dest_.root_listing() == scanner::Listing::Complete && !holds_users_entries(dest_, Side::Dest);
    source_empty_ =
        source_.root_listing() == scanner::Listing::Complete && !holds_users_entries(source_, Side::Source);
  }

  // Under an exact mirror an empty source deletes nothing from a backup that
  // holds files; the plan says so.
  bool spares_backup_of_empty_source() const {
    return mode_ == SyncMode::ExactMirror && source_empty_ && !dest_empty_ &&
           dest_.root_listing() == scanner::Listing::Complete;
  }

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
      if (!d) {
        if (const auto winner = twins_.left_out.empty() ? twins_.left_out.end() : twins_.left_out.find(step.source);
            winner != twins_.left_out.end()) {
          const ScanMap::Entry taken = source_.at(winner->second);
          if (!(s->is_dir && taken.is_dir)) {
            chunk.problems.push_back("Left out " + quoted_path(path_on(Side::Source, s->key)) +
                                     ": the destination's file system takes its name for the same as " +
                                     quoted_path(path_on(Side::Source, taken.key)));
          }
          continue;
        }
        if (const auto twin = twins_.dest_of_source.empty() ? twins_.dest_of_source.end()
                                                            : twins_.dest_of_source.find(step.source);
            twin != twins_.dest_of_source.end()) {
          step.dest = twin->second;
          d = dest_.at(twin->second);
        }
      } else if (!s && !twins_.paired_dest.empty() && twins_.paired_dest.contains(step.dest)) {
        if (mode_ == SyncMode::ExactMirror) chunk.staying.push_back(d->key);
        if (!d->is_dir && !chunk.keeps_users_file[1] && !is_desktop_litter(d->key)) chunk.keeps_users_file[1] = true;
        continue;
      }
      const std::string_view key = s ? s->key : d->key;
      const std::optional<Decision> decision = decide_key(chunk, key, s, d, source_filter, dest_filter);
      if (d && !s && !(decision && decision->action == ActionKind::DeleteTarget) && removes_folders_above(chunk, key))
        chunk.staying.push_back(key);
      if (!decision) continue;
      step.decision = *decision;
      (decision->orphan_folder ? chunk.orphan_steps : chunk.steps).push_back(step);
    }
  }

  // Writes the chunk's items into their places in the plan.
  void build_chunk(const Chunk& chunk, std::vector<PlannedItem>& items) const {
    std::size_t next = chunk.first_item;
    for (const Step& step : chunk.steps) fill(items[next++], step);
  }

  // The item's texts as parts: its key, the roots its paths lie below, the
  // reason's text.
  models::PlannedItemParts parts(const Step& step) const {
    const auto [s, d] = entries_of(step);
    return parts_of(step, s, d);
  }

  void fill(PlannedItem& item, const Step& step) const {
    const auto [s, d] = entries_of(step);
    models::assign_item(item, parts_of(step, s, d));
    item.keep_replaced = step.decision.keep_replaced;
    // What stands where the item changes: the copy's target, or the entry
    // a delete removes.
    switch (step.decision.action) {
      case ActionKind::DeleteTarget:
        item.seen = seen_of(d);
        break;
      case ActionKind::DeleteSource:
        item.seen = seen_of(s);
        break;
      default:
        item.seen = seen_of(step.decision.to == Side::Source ? s : d);
        break;
    }
  }

 private:
  std::pair<std::optional<ScanMap::Entry>, std::optional<ScanMap::Entry>> entries_of(const Step& step) const {
    return {step.source != kAbsent ? std::optional<ScanMap::Entry>(source_.at(step.source)) : std::nullopt,
            step.dest != kAbsent ? std::optional<ScanMap::Entry>(dest_.at(step.dest)) : std::nullopt};
  }

  models::PlannedItemParts parts_of(const Step& step, const std::optional<ScanMap::Entry>& s,
                                    const std::optional<ScanMap::Entry>& d) const {
    const std::string_view key = s ? s->key : d->key;
    const Decision& decision = step.decision;
    models::PlannedItemParts item;
    item.relative_path = key;
    // Each side's entry under its own spelling: a pair of names that differ
    // in normalisation or letter case is written to the name that side holds.
    const auto key_on = [&](Side side) -> std::string_view {
      if (side == Side::Source) return s ? s->key : key;
      return d ? d->key : key;
    };
    if (decision.from != Side::None) item.source_path = parts_on(decision.from, key_on(decision.from));
    if (decision.to != Side::None) item.dest_path = parts_on(decision.to, key_on(decision.to));
    item.action = decision.action;
    item.size_bytes = decision.size;
    item.reason = reason_parts(decision.reason, s ? s->size : 0, d ? d->size : 0);
    return item;
  }

  // The engine's own places: a versions folder (and all below it) on either
  // side, the run's report, a temporary copy found on one side only where
  // the engine writes them (the destination; the source too under two-way
  // sync), and the system's folders at the top of the destination.
  bool engine_writes_into(Side side) const { return side == Side::Dest || mode_ == SyncMode::TwoWaySync; }

  bool is_reserved(const ScanMap::Entry& entry, Side side, bool one_sided) const {
    if (versions_folder_of(entry.key)) return true;
    if (report_ && (side == Side::Source ? report_->in_source(entry.key) : report_->in_dest(entry.key))) return true;
    if (one_sided && !entry.is_dir && engine_writes_into(side) && is_temp_copy_name(platform::final_name(entry.key)))
      return true;
    return side == Side::Dest && is_system_folder_name(first_name(entry.key));
  }

  // Finds an entry that is the user's, usually the first one.
  bool holds_users_entries(const ScanMap& map, Side side) const {
    for (std::size_t k = 0; k < map.size(); ++k) {
      const ScanMap::Entry entry = map.at(k);
      if (!is_reserved(entry, side, true) && !is_desktop_litter(entry.key)) return true;
    }
    return false;
  }

  std::string path_on(Side side, std::string_view key) const {
    return platform::join_path(side == Side::Source ? source_.root() : dest_.root(), key);
  }

  models::PathParts parts_on(Side side, std::string_view key) const {
    return {side == Side::Source ? source_.root() : dest_.root(), key};
  }

  // The decision for one key, with the engine's own places kept out and the
  // user's entries that stand on them named among the problems.
  std::optional<Decision> decide_key(Chunk& chunk, std::string_view key, const std::optional<ScanMap::Entry>& s,
                                     const std::optional<ScanMap::Entry>& d, SideFilter& source_filter,
                                     SideFilter& dest_filter) const {
    // Kept versions are never items: a restore brings back the user's files,
    // not the versions store. A folder of that name that holds anything else
    // is the user's and is named.
    if (const auto versions = versions_folder_of(key)) {
      auto check = [&](const std::optional<ScanMap::Entry>& entry, Side side, bool reported) {
        std::string_view& named = chunk.versions_named[side == Side::Source ? 0 : 1];
        if (!entry || !reported || named == *versions) return;
        if (is_kept_version_key(*versions, key, entry->is_dir)) {
          // Kept versions in a one-way source are another backup's (an old
          // backup disk, a restored folder): never backed up, and said once.
          if (name_other_backups_versions_ && side == Side::Source && mode_ != SyncMode::TwoWaySync &&
              key.size() > versions->size() &&
              !chunk.other_backups_versions)
            chunk.other_backups_versions = path_on(side, *versions);
          return;
        }
        chunk.problems.push_back(left_out_as_versions_folder(path_on(side, *versions)));
        named = *versions;
      };
      check(s, Side::Source, true);
      check(d, Side::Dest, mode_ == SyncMode::TwoWaySync);
      return std::nullopt;
    }
    // The report's place: what the other side holds there would be copied
    // onto the report, or the report over it. An earlier report is the
    // engine's own; anything else is named.
    if (report_ && (report_->in_dest(key) || report_->in_source(key))) {
      auto check = [&](const std::optional<ScanMap::Entry>& entry, Side side) {
        if (!entry) return;
        const std::string path = path_on(side, key);
        if (entry->is_dir || !is_backup_report(path)) chunk.problems.push_back(left_out_for_report(path, report_->path));
      };
      if (report_->in_dest(key)) check(s, Side::Source);
      if (report_->in_source(key) && mode_ == SyncMode::TwoWaySync) check(d, Side::Dest);
      return std::nullopt;
    }
    // A temporary copy's name on one side only, where the engine writes
    // them: a copy in progress or left by a run that died, or a user's file
    // of that name. It is left alone. Under two-way sync both sides are the
    // user's working folders, so it is named: the run would have copied it
    // over or deleted it. (A backup's own leftovers are swept by the run
    // that writes into their folder.)
    if (s.has_value() != d.has_value()) {
      const ScanMap::Entry& entry = s ? *s : *d;
      const Side side = s ? Side::Source : Side::Dest;
      if (!entry.is_dir && engine_writes_into(side) && is_temp_copy_name(platform::final_name(key))) {
        if (mode_ == SyncMode::TwoWaySync) chunk.problems.push_back(left_out_as_temp_copy(path_on(side, key)));
        return std::nullopt;
      }
    }
    // The key enters from whichever side keeps it; the decision then reads
    // both full scans, so an entry excluded on one side is still compared.
    auto decision = decide_compared(chunk, key, s, d, source_filter, dest_filter);
    if ((s && !s->is_dir) || (d && !d->is_dir)) account(chunk, key, s, d, decision);
    return decision;
  }

  // Notes what the decision does to the user's files of each side, for the
  // guard against emptying a tree: a deleted file is counted (desktop litter
  // aside), and a file that stays is looked at only until one of the user's
  // is found, which in nearly every tree is at once.
  static void account(Chunk& chunk, std::string_view key, const std::optional<ScanMap::Entry>& s,
                      const std::optional<ScanMap::Entry>& d, const std::optional<Decision>& decision) {
    for (int side = 0; side < 2; ++side) {
      const std::optional<ScanMap::Entry>& entry = side == 0 ? s : d;
      if (!entry || entry->is_dir) continue;
      const bool deleted = decision && decision->count == Count::Delete &&
                           (decision->action == ActionKind::DeleteSource) == (side == 0);
      if (deleted) {
        if (!is_desktop_litter(key)) ++chunk.deletions[side];
      } else if (!chunk.keeps_users_file[side] && !is_desktop_litter(key)) {
        chunk.keeps_users_file[side] = true;
      }
    }
  }

  std::optional<Decision> decide_compared(Chunk& chunk, std::string_view key, const std::optional<ScanMap::Entry>& s,
                                          const std::optional<ScanMap::Entry>& d, SideFilter& source_filter,
                                          SideFilter& dest_filter) const {
    const bool from_source = s && !source_filter.excluded(key);
    const bool from_dest =
        !from_source && d && !is_system_folder_name(first_name(key)) && !dest_filter.excluded(key);
    if (!from_source && !from_dest) return std::nullopt;
    // A safe backup removes none of the backup's folders, so a file of the
    // source does not take the place of one.
    if (mode_ == SyncMode::SafeBackup && s && d && !s->is_dir && d->is_dir) {
      chunk.problems.push_back("Left out " + quoted_path(path_on(Side::Source, key)) +
                               ": a folder stands in its place in the destination, and a safe backup does not "
                               "replace a folder by a file");
      return std::nullopt;
    }
    auto decision = decide(mode_, policy_, s, d, resolution_, run_start_);
    if (decision && (!s || !d)) decision = confirm_one_sided(*decision, key);
    if (mode_ == SyncMode::TwoWaySync && d && !(s && s->is_dir)) {
      if (const auto swapped = swapped_name(chunk, key, s, d)) return decide_swapped(chunk, key, s, d, *swapped, decision);
    }
    // A folder whose listing did not complete may hold what the run does not
    // know of: it is not removed.
    if (decision && decision->orphan_folder && !dest_.listed_completely(key)) return std::nullopt;
    if (mode_ == SyncMode::TwoWaySync) decision = with_record(chunk, key, s, d, decision);
    return decision;
  }

  // The folders the plan removes from the destination may lie above key:
  // under an exact mirror any, under two-way sync those the source has as a
  // file now.
  bool removes_folders_above(Chunk& chunk, std::string_view key) const {
    if (mode_ == SyncMode::ExactMirror) return true;
    if (mode_ != SyncMode::TwoWaySync) return false;
    const auto swapped = swapped_above(chunk, key);
    return swapped && swapped->verdict == KindSwap::FileStays;
  }

  // Under two-way sync, the name that is a file in the source and a folder
  // in the destination which key is or lies below, judged.
  std::optional<SwappedName> swapped_name(Chunk& chunk, std::string_view key, const std::optional<ScanMap::Entry>& s,
                                          const std::optional<ScanMap::Entry>& d) const {
    if (!s) return swapped_above(chunk, key);
    if (s->is_dir || !d->is_dir) return std::nullopt;
    return judged(chunk, key, d->key, *s);
  }

  // The nearest name above key that the source holds decides: a file there
  // with a folder in the destination is a swapped name; a folder is none.
  std::optional<SwappedName> swapped_above(Chunk& chunk, std::string_view key) const {
    const std::string_view parent = parent_key(key);
    if (parent.empty()) return std::nullopt;
    if (chunk.swap_looked_up == parent) return chunk.swap_found;
    chunk.swap_looked_up = parent;
    chunk.swap_found.reset();
    for (std::string_view folder = parent; !folder.empty(); folder = parent_key(folder)) {
      const auto in_source = source_.find(folder);
      if (!in_source) continue;
      const auto in_dest = dest_.find(folder);
      if (!in_source->is_dir && in_dest && in_dest->is_dir)
        chunk.swap_found = judged(chunk, folder, in_dest->key, *in_source);
      break;
    }
    return chunk.swap_found;
  }

  // key is the name as planned, dest_key its spelling in the destination.
  SwappedName judged(Chunk& chunk, std::string_view key, std::string_view dest_key, const ScanMap::Entry& s) const {
    if (!chunk.swap_judged || chunk.swap_judged->key != dest_key)
      chunk.swap_judged = SwappedName{dest_key, kind_swap(key, dest_key, s)};
    return *chunk.swap_judged;
  }

  // Which side changed the name since the last sync. A file both sides held
  // then that is a folder in the destination now was changed there, and
  // stays a file only if the source changed it too (then neither is known to
  // win). A file new in the source replaces the folder only when nothing in
  // the folder is new or changed since the last sync, so that the folder's
  // content is what the user deleted from the source by putting the file
  // there. Without a record (a first run) only an empty folder gives way.
  KindSwap kind_swap(std::string_view key, std::string_view dest_key, const ScanMap::Entry& s) const {
    if (const RecordedFile* old = record_ ? record_->find(key) : nullptr)
      return changed_since(s, old->source) ? KindSwap::Unknown : KindSwap::FolderStays;
    if (!dest_.listed_completely(dest_key)) return KindSwap::Unknown;
    std::string prefix(dest_key);
    prefix.push_back(platform::native_separator());
    for (std::size_t k = first_at_or_after(dest_, prefix); k < dest_.size(); ++k) {
      const ScanMap::Entry entry = dest_.at(k);
      if (!entry.key.starts_with(prefix)) break;
      // Kept versions are no edit; they keep the folder from going, though
      // (removes_folders_above).
      if (versions_folder_of(entry.key)) continue;
      if (entry.is_dir) {
        if (!dest_.listed_completely(entry.key)) return KindSwap::Unknown;
        continue;
      }
      const RecordedFile* recorded = record_ ? record_->find(entry.key) : nullptr;
      if (!recorded || changed_since(entry, recorded->dest)) return KindSwap::Unknown;
    }
    return KindSwap::FileStays;
  }

  // A key at or below a swapped name under two-way sync. Where the file
  // stays, it replaces the folder as under an exact mirror: the content is
  // deleted (kept as versions when the run keeps them) and the folders go
  // before the file is copied. Where the folder stays, the file in the source
  // gives way to it (always kept as a version) and the content is copied to
  // the source. Where neither is known to win, nothing at or below the name
  // is planned.
  std::optional<Decision> decide_swapped(Chunk& chunk, std::string_view key, const std::optional<ScanMap::Entry>& s,
                                         const std::optional<ScanMap::Entry>& d, const SwappedName& swapped,
                                         std::optional<Decision> decision) const {
    const bool is_the_name = s.has_value();
    switch (swapped.verdict) {
      case KindSwap::FileStays:
        if (is_the_name) {
          chunk.copied.emplace_back(key);
          return decision;
        }
        if (!d->is_dir)
          return Decision{ActionKind::DeleteTarget, Side::None, Side::Dest, Reason::InFolderBecameFile, Count::Delete,
                          false, d->size};
        if (!dest_.listed_completely(key)) return std::nullopt;
        return Decision{ActionKind::DeleteTarget, Side::None, Side::Dest, Reason::FolderInFolderBecameFile, Count::None,
                        true, 0};
      case KindSwap::FolderStays:
        if (is_the_name)
          return Decision{ActionKind::UpdateModified, Side::Dest, Side::Source, Reason::SourceFileBecameFolder,
                          Count::None, false, 0, true};
        return with_record(chunk, key, s, d, decision);
      case KindSwap::Unknown:
        break;
    }
    if (is_the_name) {
      chunk.problems.push_back("Left out " + quoted_path(path_on(Side::Source, s->key)) +
                               ": a file in the source and a folder in the destination, and the last sync does "
                               "not tell which one to keep");
    }
    if (const RecordedFile* old = record_ ? record_->find(key) : nullptr) chunk.previous.push_back(*old);
    return std::nullopt;
  }

  bool changed_since(const ScanMap::Entry& entry, const FileState& recorded) const {
    return entry.size != recorded.size || !entry.modified ||
           compare_modified(*entry.modified, recorded.modified, resolution_) != 0;
  }

  // Two-way sync against the pair's record of its last run: the side that
  // changed a file since then gives its content to the other, whatever the
  // times say (a later time on the unchanged side would otherwise overwrite
  // the edit); a file changed on both sides overwrites neither and is named;
  // a file the source gained since then is no file the destination lost.
  // Without a record (a first run) the times decide, and the file replaced is
  // kept as a version. Notes the file's part of the next record.
  std::optional<Decision> with_record(Chunk& chunk, std::string_view key, const std::optional<ScanMap::Entry>& s,
                                      const std::optional<ScanMap::Entry>& d,
                                      std::optional<Decision> decision) const {
    const bool both_files = s && d && !s->is_dir && !d->is_dir;
    const RecordedFile* old = record_ ? record_->find(key) : nullptr;
    if (both_files && !decision) {
      if (s->modified && d->modified)
        chunk.settled.push_back({std::string(key), {s->size, *s->modified}, {d->size, *d->modified}});
      return decision;
    }
    if (!decision) return decision;
    if (both_files && decision->action == ActionKind::UpdateModified) {
      if (!record_) {
        decision->keep_replaced = true;
      } else {
        const bool source_changed = !old || changed_since(*s, old->source);
        const bool dest_changed = !old || changed_since(*d, old->dest);
        if (source_changed && dest_changed) {
          chunk.problems.push_back("Changed on both sides since the last sync: " +
                                   quoted_path(path_on(Side::Source, key)));
          if (old) chunk.previous.push_back(*old);
          return std::nullopt;
        }
        if (source_changed) {
          decision = Decision{ActionKind::UpdateModified, Side::Source, Side::Dest, Reason::ChangedInSource,
                              Count::Copy, false, s->size};
        } else if (dest_changed) {
          decision = Decision{ActionKind::UpdateModified, Side::Dest, Side::Source, Reason::ChangedInDestination,
                              Count::Copy, false, d->size};
        } else {
          // Alike to the record on both sides, different by less than the
          // coarser file system tells apart: the times decide.
          decision->keep_replaced = true;
        }
      }
    }
    if (decision->action == ActionKind::DeleteSource && record_ && s && !s->is_dir &&
        (!old || changed_since(*s, old->source))) {
      decision = Decision{ActionKind::CopyNew, Side::Source, Side::Dest, Reason::RestoringFromSource, Count::Copy,
                          false, s->size};
    }
    const bool copies_a_file = (decision->action == ActionKind::UpdateModified || decision->action == ActionKind::CopyNew) &&
                               ((s && !s->is_dir) || (d && !d->is_dir)) && !(s && s->is_dir);
    if (copies_a_file) {
      chunk.copied.emplace_back(key);
      if (old) chunk.previous.push_back(*old);
    }
    return decision;
  }


  Evidence evidence_of_absence_in(Side side, std::string_view key) const {
    if (side == Side::Dest && dest_empty_) return Evidence::RootMissing;
    return evidence_of_absence(side == Side::Source ? source_ : dest_, key);
  }

  // An entry found on one side only is deleted, or copied over to the other
  // side, only when that side was seen to lack it: a folder that could not be
  // listed (unreadable, a disk that is not there) proves nothing, and neither
  // does an empty root. A destination that does not exist yet or holds
  // nothing is a first run: everything is copied, nothing is deleted. One-way
  // copies into the destination need no such proof.
  std::optional<Decision> confirm_one_sided(const Decision& decision, std::string_view key) const {
    switch (decision.action) {
      case ActionKind::DeleteTarget:
        if (source_empty_ || evidence_of_absence_in(Side::Source, key) != Evidence::Absent) return std::nullopt;
        return decision;
      case ActionKind::DeleteSource:
        switch (evidence_of_absence_in(Side::Dest, key)) {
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
        if (mode_ != SyncMode::TwoWaySync) return decision;
        if (evidence_of_absence_in(decision.to, key) == Evidence::Unknown) return std::nullopt;
        return decision;
      default:
        return decision;
    }
  }

  static models::SeenEntry seen_of(const std::optional<ScanMap::Entry>& entry) {
    models::SeenEntry seen;
    if (!entry) return seen;
    seen.exists = true;
    seen.is_dir = entry->is_dir;
    seen.size = entry->size;
    seen.modified = entry->modified;
    return seen;
  }

  const bool name_other_backups_versions_;
  // Under two-way sync, the pair's record of its last run; nothing on a
  // first run.
  const TwoWayRecord* record_;
  const ScanMap& source_;
  const ScanMap& dest_;
  SyncMode mode_;
  MissingFilePolicy policy_;
  const ExclusionList& exclusions_;
  const std::optional<ReportPlace>& report_;
  TimeResolution resolution_;
  // When the plan was made: a run carries it out right after.
  platform::Timestamp run_start_ = timestamp_now();
  Twins twins_;
  bool dest_empty_ = false;
  bool source_empty_ = false;
};

// Splits the key set into about `count` slices of similar size (and of at
// least a few dozen keys), at keys of the larger map; each key falls into
// exactly one slice.
std::vector<Chunk> split(const ScanMap& source, const ScanMap& dest, std::size_t count) {
  const ScanMap& larger = source.size() >= dest.size() ? source : dest;
  count = std::max<std::size_t>(1, std::min(count, larger.size() / 64));
  std::vector<std::string_view> bounds;
  for (std::size_t c = 1; c < count; ++c) bounds.push_back(larger.at(c * larger.size() / count).key);
  std::vector<Chunk> chunks(count);
  for (std::size_t c = 0; c < count; ++c) {
    chunks[c].source_begin = c == 0 ? 0 : first_at_or_after(source, bounds[c - 1]);
    chunks[c].source_end = c + 1 == count ? source.size() : first_at_or_after(source, bounds[c]);
    chunks[c].dest_begin = c == 0 ? 0 : first_at_or_after(dest, bounds[c - 1]);
    chunks[c].dest_end = c + 1 == count ? dest.size() : first_at_or_after(dest, bounds[c]);
  }
  return chunks;
}

// One line per folder of either tree that could not be listed: what lies
// below it was neither backed up nor compared. Folders the run ignores
// anyway (excluded, the engine's own, the system's) are left out, and so is
// a destination that does not exist yet. The backup's own destination met
// in the source is named too: it was not entered.
void report_unlisted(const ScanMap& map, bool is_source, const ExclusionList& exclusions,
                     std::vector<std::string>& problems) {
  auto line = [&](std::string_view path, const platform::OsError& error) {
    problems.push_back("Failed to list folder " + quoted_path(path) + ": " + error.message());
  };
  if (map.root_is_destination()) {
    problems.push_back("Left out " + quoted_path(map.root()) + ": it is the folder the backup is written to");
    return;
  }
  if (map.root_listing() != scanner::Listing::Complete && map.root_error() &&
      !(map.root_listing() == scanner::Listing::Missing && !is_source)) {
    line(map.root(), *map.root_error());
  }
  SideFilter filter(map.root(), exclusions);
  for (const scanner::UnlistedFolder& folder : map.unlisted_folders()) {
    if (folder.is_destination) {
      problems.push_back("Left out " + quoted_path(platform::join_path(map.root(), folder.key)) +
                         ": it is the folder the backup is written to");
      continue;
    }
    if (!folder.error || filter.excluded(folder.key) || versions_folder_of(folder.key)) continue;
    if (!is_source && is_system_folder_name(first_name(folder.key))) continue;
    line(platform::join_path(map.root(), folder.key), *folder.error);
  }
}

std::optional<scanner::FolderIdentity> identity_of(const std::string& folder) {
  const auto stat = platform::stat_path(folder, /*follow_links=*/true);
  if (!stat || stat->kind != platform::FileKind::Directory) return std::nullopt;
  return scanner::FolderIdentity{stat->device, stat->inode};
}

std::optional<ReportPlace> report_place(const std::string& source, const std::string& destination,
                                        const std::optional<std::string>& report_path) {
  if (!report_path || text::is_blank(*report_path)) return std::nullopt;
  ReportPlace place;
  place.path = std::string(text::trim_white_space(*report_path));
  place.source_key = place_below(source, place.path);
  place.dest_key = place_below(destination, place.path);
  // The root itself is never a key.
  if (place.source_key && place.source_key->empty()) place.source_key.reset();
  if (place.dest_key && place.dest_key->empty()) place.dest_key.reset();
  if (!place.source_key && !place.dest_key) return std::nullopt;
  return place;
}

// A folder to remove from the destination, or a file that takes the place
// of one the run removes; key is the name in the destination.
struct OrphanFolder {
  std::string_view key;
  const Step* step = nullptr;
};

// Drops the folders that must stay because something below them stays, and
// the copies of files that were to take their places (named among the
// problems, and no longer counted).
void keep_folders_holding_entries(std::vector<OrphanFolder>& orphan_folders,
                                  const std::vector<std::string_view>& staying, const ScanMap& source_map,
                                  models::SyncPreview& preview) {
  if (staying.empty()) return;
  std::string prefix;
  std::erase_if(orphan_folders, [&](const OrphanFolder& folder) {
    prefix = folder.key;
    prefix.push_back(platform::native_separator());
    const auto below = std::lower_bound(staying.begin(), staying.end(), std::string_view(prefix));
    if (below == staying.end() || !below->starts_with(prefix)) return false;
    const Decision& decision = folder.step->decision;
    if (decision.replaces_folder) {
      preview.total_files_to_copy -= 1;
      preview.total_bytes_to_copy -= decision.size;
      const std::string_view source_key = source_map.at(folder.step->source).key;
      preview.problems.push_back("Left out " + quoted_path(platform::join_path(source_map.root(), source_key)) +
                                 ": the folder in its place in the destination holds entries the run does not "
                                 "delete");
    }
    return true;
  });
}

// A plan that would delete every file of a tree that holds files deletes
// none of them: the other side is then almost surely not the tree it was
// (another disk mounted at the same place, a wrong folder chosen, a sync
// partner wiped), and what a real clear-out loses cannot be had back. Under
// an exact mirror that is the destination, under two-way sync deleting from
// the source the source; the plan says why nothing was deleted.
void spare_tree_losing_every_file(std::vector<Chunk>& chunks, const std::string& source,
                                  const std::string& destination, std::vector<std::string>& problems) {
  bool keeps[2] = {false, false};
  std::size_t deletions[2] = {0, 0};
  for (const Chunk& chunk : chunks) {
    for (int side = 0; side < 2; ++side) {
      keeps[side] = keeps[side] || chunk.keeps_users_file[side];
      deletions[side] += chunk.deletions[side];
    }
  }
  for (int side = 0; side < 2; ++side) {
    if (deletions[side] == 0 || keeps[side]) continue;
    const ActionKind spared = side == 0 ? ActionKind::DeleteSource : ActionKind::DeleteTarget;
    for (Chunk& chunk : chunks) {
      // A file that was to take the place of a folder no longer finds it free.
      const auto spare = [&](const Step& step) {
        return step.decision.action == spared || (side == 1 && step.decision.replaces_folder);
      };
      std::erase_if(chunk.steps, spare);
      std::erase_if(chunk.orphan_steps, spare);
    }
    const std::string& kept = side == 0 ? source : destination;
    const std::string& other = side == 0 ? destination : source;
    problems.push_back("None of the files in " + quoted_path(kept) + " is in " + quoted_path(other) +
                       ": nothing was deleted from " + quoted_path(kept));
  }
}

}  // namespace

struct DecidedPlan::State {
  unsigned threads = 1;
  ScanMap source_map;
  ScanMap dest_map;
  std::optional<ExclusionList> list;
  std::optional<ReportPlace> report;
  std::optional<TwoWayRecord> record;
  std::unique_ptr<Planner> planner;
  std::vector<Chunk> chunks;
  std::size_t main_items = 0;
  // The folders to remove, in plan order: they point into the chunks.
  std::vector<const Step*> orphans;
  models::SyncPreview frame;
};

DecidedPlan::DecidedPlan() = default;
DecidedPlan::DecidedPlan(DecidedPlan&&) noexcept = default;
DecidedPlan& DecidedPlan::operator=(DecidedPlan&&) noexcept = default;
DecidedPlan::~DecidedPlan() = default;

std::size_t DecidedPlan::segment_count() const { return state_ ? state_->chunks.size() + 1 : 0; }

std::size_t DecidedPlan::segment_size(std::size_t segment) const {
  return segment < state_->chunks.size() ? state_->chunks[segment].steps.size() : state_->orphans.size();
}

std::size_t DecidedPlan::item_count() const { return state_ ? state_->main_items + state_->orphans.size() : 0; }

models::PlannedItemParts DecidedPlan::item(std::size_t segment, std::size_t index) const {
  const Step& step =
      segment < state_->chunks.size() ? state_->chunks[segment].steps[index] : *state_->orphans[index];
  return state_->planner->parts(step);
}

const models::SyncPreview& DecidedPlan::frame() const { return state_->frame; }
models::SyncPreview& DecidedPlan::frame() { return state_->frame; }

models::SyncPreview DecidedPlan::to_preview(unsigned threads) && {
  models::SyncPreview preview;
  if (!state_) return preview;
  State& state = *state_;
  preview = std::move(state.frame);
  {
    engine::WorkPool pool(threads == 0 ? state.threads : threads);
    preview.items.reserve(state.main_items + state.orphans.size());
    // The items' pages are made on all threads before they are filled: made
    // by the first writes of one thread, they cost a fault per page.
    auto* const first = reinterpret_cast<char*>(preview.items.data());
    const std::size_t bytes = preview.items.capacity() * sizeof(PlannedItem);
    for (std::size_t from = 0; from < bytes; from += kPopulateSlice)
      pool.submit([first, from, bytes] { platform::populate_pages(first + from, std::min(kPopulateSlice, bytes - from)); });
    pool.wait();
    preview.items.resize(state.main_items);
    for (const Chunk& chunk : state.chunks)
      pool.submit([&planner = *state.planner, &chunk, &preview] { planner.build_chunk(chunk, preview.items); });
    pool.wait();
  }
  for (const Step* step : state.orphans) state.planner->fill(preview.items.emplace_back(), *step);
  state_.reset();
  return preview;
}

DecidedPlan decide_plan(const std::string& source, const std::string& destination, models::SyncMode mode,
                        models::MissingFilePolicy policy, const std::vector<std::string>& exclusions,
                        const PlanOptions& options) {
  DecidedPlan plan;
  plan.state_ = std::make_unique<DecidedPlan::State>();
  DecidedPlan::State& state = *plan.state_;
  state.threads = options.threads == 0 ? engine::WorkPool::default_threads() : options.threads;
  engine::WorkPool pool(state.threads);
  // Both trees are scanned at once on one pool; each map is then put in key
  // order on a thread of its own. The source scan never enters the folder
  // the backup is written to, should it lie in the source.
  ScanMap& source_map = state.source_map;
  ScanMap& dest_map = state.dest_map;
  {
    scanner::PendingScan source_scan(source, pool, identity_of(options.backup_root.value_or(destination)));
    scanner::PendingScan dest_scan(destination, pool);
    pool.wait();
    pool.submit([&] { source_map = source_scan.finish(); });
    pool.submit([&] { dest_map = dest_scan.finish(); });
    pool.wait();
  }

  const ExclusionList& list = state.list.emplace(exclusions);
  state.report = report_place(source, destination, options.report_path);
  if (mode == SyncMode::TwoWaySync) state.record = read_two_way_record(destination, source);
  const TimeResolution resolution = time_resolution_between(source, destination);
  state.planner = std::make_unique<Planner>(source_map, dest_map, mode, policy, list, state.report, resolution,
                                            options.name_other_backups_versions,
                                            state.record ? &*state.record : nullptr,
                                            names_ignore_case_at(destination));
  const Planner& planner = *state.planner;
  models::SyncPreview& preview = state.frame;
  preview.roots = {source, destination};
  report_unlisted(source_map, true, list, preview.problems);
  report_unlisted(dest_map, false, list, preview.problems);
  if (planner.spares_backup_of_empty_source()) {
    preview.problems.push_back("Source folder " + quoted_path(source) + " is empty: nothing was deleted from " +
                               quoted_path(destination));
  }
  std::vector<Chunk>& chunks = state.chunks;
  // The key set is cut into slices planned on several threads; the slices
  // are put together in key order, so the plan is the one a single pass
  // gives.
  chunks = split(source_map, dest_map, pool.threads() == 1 ? 1 : std::size_t{pool.threads()} * 4);
  for (auto& chunk : chunks) {
    pool.submit([&planner, &chunk] {
      // At most one step per key: room for all of them at once, so the list
      // never moves (a large one is mapped afresh and unmapped at each move).
      chunk.steps.reserve((chunk.source_end - chunk.source_begin) + (chunk.dest_end - chunk.dest_begin));
      planner.decide_chunk(chunk);
    });
  }
  pool.wait();
  spare_tree_losing_every_file(chunks, source, destination, preview.problems);

  bool said_other_backups_versions = false;
  const auto count = [&preview](const Step& step) {
    if (step.decision.count == Count::Copy) {
      preview.total_files_to_copy += 1;
      preview.total_bytes_to_copy += step.decision.size;
    } else if (step.decision.count == Count::Delete) {
      preview.total_files_to_delete += 1;
      preview.total_bytes_to_delete += step.decision.size;
    }
  };
  for (auto& chunk : chunks) {
    chunk.first_item = state.main_items;
    state.main_items += chunk.steps.size();
    for (const Step& step : chunk.steps) count(step);
    for (const Step& step : chunk.orphan_steps) count(step);
    if (chunk.other_backups_versions && !said_other_backups_versions) {
      preview.problems.push_back(left_out_as_other_backups_versions(*chunk.other_backups_versions));
      said_other_backups_versions = true;
    }
    // A line for a folder met by two slices is given once.
    for (auto& problem : chunk.problems) {
      if (std::find(preview.problems.end() - std::min<std::ptrdiff_t>(2, std::ssize(preview.problems)),
                    preview.problems.end(), problem) == preview.problems.end())
        preview.problems.push_back(std::move(problem));
    }
    chunk.problems = {};
  }

  // Folders to remove from the destination come last, deepest first, so each
  // goes after the folders inside it; equal lengths keep key order. A folder
  // that holds what stays (kept versions, excluded entries) stays too.
  std::vector<OrphanFolder> orphan_folders;
  std::vector<std::string_view> staying;
  for (auto& chunk : chunks) {
    for (const Step& step : chunk.orphan_steps) orphan_folders.push_back({dest_map.at(step.dest).key, &step});
    staying.insert(staying.end(), chunk.staying.begin(), chunk.staying.end());
    chunk.staying = {};
  }
  keep_folders_holding_entries(orphan_folders, staying, source_map, preview);
  if (mode == SyncMode::TwoWaySync) {
    PendingTwoWayRecord pending{source, destination, resolution, {}, {}, {}};
    for (auto& chunk : chunks) {
      std::move(chunk.settled.begin(), chunk.settled.end(), std::back_inserter(pending.settled));
      std::move(chunk.copied.begin(), chunk.copied.end(), std::back_inserter(pending.copied));
      std::move(chunk.previous.begin(), chunk.previous.end(), std::back_inserter(pending.previous));
      chunk.settled = {};
      chunk.copied = {};
      chunk.previous = {};
    }
    preview.two_way_records.push_back(std::move(pending));
  }
  std::stable_sort(orphan_folders.begin(), orphan_folders.end(),
                   [](const OrphanFolder& a, const OrphanFolder& b) { return a.key.size() > b.key.size(); });
  state.orphans.reserve(orphan_folders.size());
  for (const OrphanFolder& folder : orphan_folders) state.orphans.push_back(folder.step);
  return plan;
}

models::SyncPreview generate_preview_with_exclusions(const std::string& source, const std::string& destination,
                                                     models::SyncMode mode, models::MissingFilePolicy policy,
                                                     const std::vector<std::string>& exclusions,
                                                     const PlanOptions& options) {
  return decide_plan(source, destination, mode, policy, exclusions, options).to_preview();
}

models::SyncPreview generate_preview_with_exclusions(const std::string& source, const std::string& destination,
                                                     models::SyncMode mode, models::MissingFilePolicy policy,
                                                     const std::vector<std::string>& exclusions, unsigned threads) {
  PlanOptions options;
  options.threads = threads;
  options.report_path = platform::join_path(destination, kDefaultReportName);
  return generate_preview_with_exclusions(source, destination, mode, policy, exclusions, options);
}

models::SyncPreview generate_preview_with_exclusions(const std::string& source, const std::string& destination,
                                                     models::SyncMode mode, models::MissingFilePolicy policy,
                                                     const std::vector<std::string>& exclusions) {
  return generate_preview_with_exclusions(source, destination, mode, policy, exclusions, 0);
}

}  // namespace kova::sync_engine
