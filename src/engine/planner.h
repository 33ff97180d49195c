// The one-folder backup plan: scans a source and a destination folder and
// compares them key by key under a backup mode. The plan is at the same time
// the dry-run preview and the exact list of actions a run carries out, so it
// is computed from the two trees alone, from scratch, on every call.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/models.h"

namespace kova::sync_engine {

// What a plan needs to know of the run that will carry it out.
struct PlanOptions {
  // Where the run writes its report: that place is the engine's in the plan,
  // on whichever side it lies. Nothing: the run writes none.
  std::optional<std::string> report_path;
  // The folder the whole backup goes to when the destination given is a
  // folder below it (a job's sub-folder); nothing: the destination itself.
  // The scan of the source never enters it.
  std::optional<std::string> backup_root;
  // Threads for the scans and the plan; 0 takes the default. The plan does
  // not depend on the number.
  unsigned threads = 0;
  // The source is the user's data (a job's source), not a backup being
  // restored: folders of kept versions in it are another backup's, left out
  // as always and named among the problems.
  bool name_other_backups_versions = false;
};

// Plans source -> destination. Keys are the relative paths of the two scans
// ('/' between components), compared byte for byte and sorted by their bytes;
// the folders to remove from the destination come last, deepest first.
// Excluded entries and the engine's own places are not planned: folders of
// kept versions on either side, the run's report, a temporary copy's name
// found on one side only where the engine writes them, and the system's
// folders at the top of the destination; a user's entry left out because of
// its place is named among the plan's problems. Every decision reads both
// complete scans. Never fails: a tree or part of one that cannot be read
// contributes no entries. The run's report is taken to be the default one,
// "backup_report.txt" at the top of the destination.
models::SyncPreview generate_preview_with_exclusions(const std::string& source, const std::string& destination,
                                                     models::SyncMode mode, models::MissingFilePolicy policy,
                                                     const std::vector<std::string>& exclusions);

// The same plan, scanning with the given number of threads (1 scans on the
// calling thread). The plan does not depend on the number.
models::SyncPreview generate_preview_with_exclusions(const std::string& source, const std::string& destination,
                                                     models::SyncMode mode, models::MissingFilePolicy policy,
                                                     const std::vector<std::string>& exclusions, unsigned threads);

// The plan of a run: the run's report place is kept out of it.
models::SyncPreview generate_preview_with_exclusions(const std::string& source, const std::string& destination,
                                                     models::SyncMode mode, models::MissingFilePolicy policy,
                                                     const std::vector<std::string>& exclusions,
                                                     const PlanOptions& options);

}  // namespace kova::sync_engine
