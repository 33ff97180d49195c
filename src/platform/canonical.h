// The canonical form of an existing path: absolute, with every link resolved
// and every name spelled as the file system stores it. Path checks compare
// these forms so that two spellings of one folder are seen as the same folder.
#pragma once

#include <string>

#include "platform/os_error.h"
#include "platform/result.h"

namespace kova::platform {

// Fails when any component of the path cannot be resolved (typically because
// it does not exist yet).
Result<std::string, OsError> canonical_path(const std::string& path);

}  // namespace kova::platform
