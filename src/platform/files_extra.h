// Single-step file-system changes by path: creating folder chains, removing
// one file, renaming. Each reports the system's own error so callers can
// decide by class (not found, disk full). A backup run makes its changes
// below its trees through Directory instead.
#pragma once

#include <string>
#include <string_view>

#include "platform/files.h"

namespace kova::platform {

// Creates a folder and every missing parent. A folder already there is
// success; anything else already there fails with the system's error.
IoStatus create_directories(const std::string& path);

// Removes one entry that is not a folder (a link is removed, not followed).
IoStatus remove_file(const std::string& path);

// Renames an entry, replacing a file at the new path.
IoStatus rename_path(const std::string& from, const std::string& to);

}  // namespace kova::platform
