// Totals of a selection of files and folders under exclusion patterns: what the
// page shows as the size of what a backup would take.
//
// Only reads; reports nothing. Selected paths that are missing or unreadable
// contribute nothing. Names beginning with '$' and "System Volume Information"
// are ignored, links below a selected folder are neither counted nor entered
// (a selected path itself is followed), and only regular files count.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/exclusions.h"
#include "engine/models.h"

namespace kova::scanner {

// Sizing stops entering folders once more than this many files were counted.
inline constexpr std::uint64_t kMaxSelectionFiles = 500'000;

// The selection reduced to the paths not nested in another one, each selected
// file counted once (unless excluded by its path or name) and each selected
// folder walked with scan_dir_accumulate (unless excluded by its path or name).
models::PathStats calculate_paths_size(const std::vector<std::string>& paths,
                                       const std::vector<std::string>& exclusions);

// Adds the regular files below `folder` to the two counters, depth-first in
// listing order. Entries are tested against the exclusions with their path
// relative to `root`; an excluded folder is not entered. The file limit is
// tested only on entering a folder, so a folder already entered counts all of
// its own files and the total can end somewhat above the limit.
void scan_dir_accumulate(const std::string& folder, const std::string& root,
                         const std::vector<std::string>& exclusions, std::uint64_t& file_count,
                         std::uint64_t& byte_count);

// The same with a pattern list prepared once.
void scan_dir_accumulate(const std::string& folder, const std::string& root,
                         const sync_engine::ExclusionList& exclusions, std::uint64_t& file_count,
                         std::uint64_t& byte_count);

}  // namespace kova::scanner
