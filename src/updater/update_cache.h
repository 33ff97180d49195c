// The update cache folder in the user's own cache folder, the page's way of
// writing an installer into it block by block, and starting a downloaded
// installer with the system's opener.
//
// The folder holds files that are run later, so it is private: made with
// mode 0700, and refused when it belongs to another user or when its group or
// other users may write to it. Its files are written through the open folder
// and never through a link at their name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/private_folder.h"
#include "platform/result.h"

namespace kova::updater {

// The cache folder's path (not created): the user's cache folder joined with
// kovabackup/updates.
std::string update_cache_path();

// Makes (or takes) the private folder at the path. The refusals:
//   "Update cache directory is not owned by the current user: {path}"
//   "Update cache directory is writable by other users: {path}"
// and for any other failure `system_failure` followed by the system's text.
Result<platform::PrivateFolder> open_private_cache(const std::string& path, std::string_view system_failure);

// Makes (or takes) the cache folder and returns its path.
// "Failed to create update cache directory: {}" when it cannot be made.
Result<std::string> get_update_cache_dir();

// Keeps every letter or number in Unicode's sense (Alphabetic; the number
// categories Nd, Nl, No) and '-', '.', '_', in order.
std::string sanitize_chunk_file_name(std::string_view filename);

// Starts (append false) or extends (append true) a file in the cache folder
// with the bytes; the file's full path. A link at the file's name is refused.
Result<std::string> save_update_chunk(std::string_view filename, const std::vector<std::uint8_t>& data, bool append);

// Checks that the installer exists, then hands it to the system's opener
// without waiting for it.
Status launch_installer(std::string_view path);

}  // namespace kova::updater
