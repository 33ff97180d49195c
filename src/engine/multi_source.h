// The plan of a whole backup job: any number of source folders and single
// files into one destination. Each source folder lands in a sub-folder of the
// destination named after it and is planned by the one-folder planner; single
// files are copied one way to the top of the destination when they are
// missing there, differ in size or are older there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/models.h"
#include "engine/planner.h"

namespace kova::sync_engine {

// Plans every source into the destination and merges the plans: roots in
// the order of remove_nested_paths, each destination path planned once (the
// first root that plans it wins), totals counted over the items kept.
// Sources that cannot be read or are neither a file nor a folder are skipped;
// a root whose place in the destination another root holds already is left
// out and named among the plan's problems.
// The run's report is taken to be the default one, "backup_report.txt" at
// the top of the destination. A root that would land on a place the backup
// keeps for itself (the folder of kept versions, a temporary copy's name,
// the system's folders, the report) is left out and named among the
// problems.
models::SyncPreview generate_multi_source_preview(const std::vector<std::string>& sources,
                                                  const std::string& destination, models::SyncMode mode,
                                                  models::MissingFilePolicy policy,
                                                  const std::vector<std::string>& exclusions);

// The plan of a run, which knows where the run writes its report.
models::SyncPreview generate_multi_source_preview(const std::vector<std::string>& sources,
                                                  const std::string& destination, models::SyncMode mode,
                                                  models::MissingFilePolicy policy,
                                                  const std::vector<std::string>& exclusions,
                                                  const PlanOptions& options);

// A job's plan as the decisions of its roots, before any item is made (what
// a preview's reply is written from): each source folder's decided plan and
// each single file's item, in plan order, with the items that an earlier
// item's place leaves out marked; the frame holds the totals of the items
// kept, the roots, problems and records, and no items.
struct DecidedJob {
  struct Part {
    DecidedPlan folder;                      // a source folder's decisions
    std::optional<models::PlannedItem> file;  // or a single file's item
    // The folder's items left out, as (segment << 32) | index, ascending.
    std::vector<std::uint64_t> dropped;
  };
  std::vector<Part> parts;
  models::SyncPreview frame;
};

// The decisions of generate_multi_source_preview with the same options: its
// plan, item for item, is the one these decisions make.
DecidedJob decide_multi_source(const std::vector<std::string>& sources, const std::string& destination,
                               models::SyncMode mode, models::MissingFilePolicy policy,
                               const std::vector<std::string>& exclusions, const PlanOptions& options);

// The canonical text of a selected path: '/' separators, no trailing '/',
// no "." and no doubled '/'. The root folder "/" and a drive root ("C:/", or
// a bare "C:") keep theirs. A ".." is never taken away by the text: the part
// of the path up to the last ".." is resolved by the file system (so ".."
// after a link leads where the file system leads), and stays as written
// when it cannot be resolved.
std::string normalize_source_path(std::string_view text);

// The destination sub-folder that receives a source folder (in normalised
// form): its final component; for a root without one, "Drive_root" for the
// root folder "/" and "Drive_" with the drive letter for a drive root "C:/".
std::string destination_folder_name(const std::string& normalized_root);

// Where the roots of one job land at the top of the destination: a source
// folder in its sub-folder, a single file under its own name. Two roots that
// would share a name where either is a folder would delete or replace each
// other's files on every other run, so the second one is refused; two single
// files may share a name (the first that needs copying is copied).
class DestinationPlaces {
 public:
  // The name root takes: destination_folder_name for a folder, the final
  // name for a file.
  static std::string name_of(const std::string& root, bool is_folder);
  // Takes root's place when it is free and returns nothing; otherwise
  // returns the root that holds it already.
  std::optional<std::string> take(const std::string& root, bool is_folder);

 private:
  struct Place {
    std::string name;
    std::string root;
    bool is_folder = false;
  };
  std::vector<Place> places_;
};

// The normalised paths that lie inside no other one of the list (an exact
// duplicate counts as inside), shortest first; equal lengths keep list order.
// The comparison is exact, byte for byte.
std::vector<std::string> remove_nested_paths(const std::vector<std::string>& paths);

}  // namespace kova::sync_engine
