// The one-folder backup plan: scans a source and a destination folder and
// compares them key by key under a backup mode. The plan is at the same time
// the dry-run preview and the exact list of actions a run carries out, so it
// is computed from the two trees alone, from scratch, on every call.
#pragma once

#include <string>
#include <vector>

#include "engine/models.h"

namespace kova::sync_engine {

// Plans source -> destination. Keys are the relative paths of the two scans
// ('/' between components), compared byte for byte and sorted by their bytes;
// the folders to remove from the destination come last, deepest first.
// Excluded entries and the system's own files in the destination are not
// planned, but every decision reads both complete scans. Never fails: a tree
// or part of one that cannot be read contributes no entries.
models::SyncPreview generate_preview_with_exclusions(const std::string& source, const std::string& destination,
                                                     models::SyncMode mode, models::MissingFilePolicy policy,
                                                     const std::vector<std::string>& exclusions);

// The same plan, scanning with the given number of threads (1 scans on the
// calling thread). The plan does not depend on the number.
models::SyncPreview generate_preview_with_exclusions(const std::string& source, const std::string& destination,
                                                     models::SyncMode mode, models::MissingFilePolicy policy,
                                                     const std::vector<std::string>& exclusions, unsigned threads);

}  // namespace kova::sync_engine
