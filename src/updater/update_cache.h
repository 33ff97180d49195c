// The update cache folder under the temporary folder, the page's way of
// writing an installer into it block by block, and starting a downloaded
// installer with the system's opener.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace kova::updater {

inline constexpr std::string_view kUpdateCacheFolderName = "KovaBackup_Updates";

// The cache folder's path (not created): the temporary folder joined with
// KovaBackup_Updates. Fails with the system's description when the temporary
// folder cannot be determined.
Result<std::string> update_cache_path();

// Creates the cache folder with its missing parents and returns its path.
// "Failed to create update cache directory: {}".
Result<std::string> get_update_cache_dir();

// Keeps every letter or number in Unicode's sense (Alphabetic; the number
// categories Nd, Nl, No) and '-', '.', '_', in order.
std::string sanitize_chunk_file_name(std::string_view filename);

// Starts (append false) or extends (append true) a file in the cache folder
// with the bytes; the file's full path.
Result<std::string> save_update_chunk(std::string_view filename, const std::vector<std::uint8_t>& data, bool append);

// Checks that the installer exists, then hands it to the system's opener
// without waiting for it.
Status launch_installer(std::string_view path);

}  // namespace kova::updater
