// Single-step file-system changes that a backup run makes besides its atomic
// copies: creating folder chains, removing one file or one empty folder,
// renaming, and writing a whole small file in place. Each reports the
// system's own error so callers can decide by class (not found, disk full).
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

// Removes one folder, only when it is empty.
IoStatus remove_empty_directory(const std::string& path);

// Renames an entry, replacing a file at the new path.
IoStatus rename_path(const std::string& from, const std::string& to);

// Creates the file or truncates what it holds, then writes the content. A
// failed write leaves what was written so far; nothing is flushed.
IoStatus write_file_in_place(const std::string& path, std::string_view content);

}  // namespace kova::platform
