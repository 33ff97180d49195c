// The folder browser's view of the disk: one folder listed as a small tree of
// nodes, each folder carrying the recursive size of the files below it.
//
// Everything here only reads. Nothing reports an error: what cannot be read
// contributes nothing, a path that cannot be listed gives an empty list or 0.
// Pseudo file systems (/proc, /sys, ...) are listed as folders but never
// entered or sized, and FIFOs, sockets and devices are never listed or sized.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/models.h"

namespace kova::scanner {

// Whether a listing walks its folders for their sizes. Left, a folder entry
// has size 0 and an empty formatted_size (sizing a folder of a large disk can
// take far longer than naming its entries; the sizes are asked for after).
enum class FolderSizes { Walked, Left };

// The entries of `folder`, sorted with compare_tree_nodes, each folder sized
// with calculate_dir_size unless `sizes` is Left (a file always carries its
// own size); `depth` further levels are listed in `children`
// (depth 0: every `children` is null). Names beginning with '$' and "System
// Volume Information" are left out. Links are followed: a link to a folder is
// listed and sized as that folder. A folder that leads back to one of its own
// ancestors is listed with empty children when the listing would otherwise go
// on below it (so depth 1 shows it like any folder).
std::vector<models::TreeNode> scan_folder_tree(const std::string& folder, std::uint64_t depth,
                                              FolderSizes sizes = FolderSizes::Walked);

// True when `a` sorts before `b`: folders first, then by the full Unicode
// lower-cased names compared byte by byte. Equal names compare equal, so a
// stable sort keeps listing order for them.
bool compare_tree_nodes(const models::TreeNode& a, const models::TreeNode& b);

// Total size of the regular files below `folder` (the folder itself is
// followed if it is a link; links below it are neither counted nor entered).
// The walk reads at most 200,000 entries and returns the total reached so far
// when it would read more; a capped total carries no mark.
std::uint64_t calculate_dir_size(const std::string& folder);

// Names the listings treat as the system's own: a leading '$' (recycle bins)
// or exactly "System Volume Information" (case-sensitive).
bool is_system_name(std::string_view name);

}  // namespace kova::scanner
