// Kept versions: before a copy replaces a file, the old file is moved into a
// "_KovaVersions" folder beside it under a time-stamped name, and moved back
// when the copy or its verification fails. A version is never given up
// silently: when it cannot be kept, the copy does not go ahead.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file_stat.h"
#include "platform/os_error.h"
#include "platform/result.h"

namespace kova::sync_engine {

inline constexpr const char* kVersionsFolderName = "_KovaVersions";

// "{seconds}_{microseconds, six digits}" of a wall-clock instant; an instant
// before 1970 gives "0_000000".
std::string version_stamp(std::chrono::system_clock::time_point now);

// "{name}.{stamp}.bak", or "{name}.{stamp}_{n}.bak" for retry n > 0. When
// that would pass max_length bytes, the name's own part is cut (at a
// character boundary where it is UTF-8) so that the stamp and ".bak" stay.
std::string version_file_name(const std::string& file_name, const std::string& stamp, std::uint64_t retry,
                              std::size_t max_length = 255);

// A kept version: its name in the versions folder.
struct KeptVersion {
  platform::Directory versions;
  std::string name;
};

// Moves the entry `name` of folder into folder's versions folder (made when
// missing; a link in its place is not followed). The error when that fails:
// the entry is then where it was.
Result<KeptVersion, platform::OsError> keep_version(const platform::Directory& folder, const std::string& name,
                                                    std::chrono::system_clock::time_point now);

// Puts a kept version back as `name` of folder; a failure is ignored, as
// nothing better can be done with the old file than to leave it among the
// versions.
void restore_version(const KeptVersion& version, const platform::Directory& folder, const std::string& name);

}  // namespace kova::sync_engine
