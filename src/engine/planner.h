// The one-folder backup plan: scans a source and a destination folder and
// compares them key by key under a backup mode. The plan is at the same time
// the dry-run preview and the exact list of actions a run carries out, so it
// is computed from the two trees alone, from scratch, on every call.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/item_parts.h"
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

// A plan as the decisions taken over the scans of its two trees, before any
// item is made: what a preview's reply is written from (each item's texts
// joined from its parts as they are written), and what a run's plan is made
// from. Items come in segments, in plan order: the slices of the key set,
// then the folders to remove from the destination (with the files that take
// the places of some of them). Move-only; it holds both scans. Only a plan
// that decide_plan made has segments and a frame; a default-made one is empty
// (no segments) and has no frame.
class DecidedPlan {
 public:
  DecidedPlan();
  DecidedPlan(DecidedPlan&&) noexcept;
  DecidedPlan& operator=(DecidedPlan&&) noexcept;
  ~DecidedPlan();

  std::size_t segment_count() const;
  std::size_t segment_size(std::size_t segment) const;
  std::size_t item_count() const;
  // The index-th item of a segment; its texts point into the plan.
  models::PlannedItemParts item(std::size_t segment, std::size_t index) const;
  // The plan without its items: totals, roots, problems, records.
  const models::SyncPreview& frame() const;
  models::SyncPreview& frame();

  // The whole plan, each item made with its paths and what the run checks
  // (what a run carries out). Uses threads as the planner does; the decided
  // plan is left empty.
  models::SyncPreview to_preview(unsigned threads = 0) &&;

 private:
  friend DecidedPlan decide_plan(const std::string&, const std::string&, models::SyncMode,
                                 models::MissingFilePolicy, const std::vector<std::string>&, const PlanOptions&);
  struct State;
  std::unique_ptr<State> state_;
};

// The decisions of generate_preview_with_exclusions with the same options.
DecidedPlan decide_plan(const std::string& source, const std::string& destination, models::SyncMode mode,
                        models::MissingFilePolicy policy, const std::vector<std::string>& exclusions,
                        const PlanOptions& options);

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
