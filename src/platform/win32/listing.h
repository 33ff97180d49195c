// One listed entry as the Windows listing gives it, turned into a DirEntry;
// apart so that entries the test machine cannot make (links, reparse points
// of other kinds) can be fed to it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/file_stat.h"

namespace kova::platform::win32 {

// Nothing for "." and "..". `device` is the folder's volume serial number.
std::optional<DirEntry> entry_of(const FILE_ID_BOTH_DIR_INFO& info, std::uint64_t device);

// Every entry of the open folder, read through a handle of its own (the
// folder's handle keeps its own listing position).
Result<std::vector<DirEntry>, OsError> list_folder(HANDLE folder);

}  // namespace kova::platform::win32
