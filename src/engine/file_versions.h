// Kept versions: when a copy replaces a file, the old file goes into a
// "_KovaVersions" folder beside it under a time-stamped name, and is put back
// when the copy or its verification fails. The new copy is written and
// flushed first; the old file is then given its version name as a second
// name (a hard link) and the copy renamed over it, so that the name always
// holds a whole file. Where the file system has no hard links, the old file
// is renamed just before the copy's rename. A deleted file is moved among
// the versions the same way. A version is never given up silently: when it
// cannot be kept, the copy or deletion does not go ahead.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// A kept version: its name in the versions folder; linked when the old file
// still stands at its own name too.
struct KeptVersion {
  platform::Directory versions;
  std::string name;
  bool linked = false;
};

// Moves the entry `name` of folder into folder's versions folder (made when
// missing; a link in its place is not followed). The error when that fails:
// the entry is then where it was.
Result<KeptVersion, platform::OsError> keep_version(const platform::Directory& folder, const std::string& name,
                                                    std::chrono::system_clock::time_point now);

enum class VersionWay {
  Move,        // the entry leaves its name
  LinkFirst,   // a hard link where the file system has them, else a move
};

// The same into a versions folder given by the caller: `home`'s
// "_KovaVersions", and below it the folders named by `below` ('/'-joined,
// made when missing), which keeps the version of a file whose own folder
// is going too.
Result<KeptVersion, platform::OsError> keep_version_in(const platform::Directory& home, std::string_view below,
                                                       const platform::Directory& folder, const std::string& name,
                                                       std::chrono::system_clock::time_point now, VersionWay way);

// Puts a kept version back as `name` of folder; a failure is ignored, as
// nothing better can be done with the old file than to leave it among the
// versions.
void restore_version(const KeptVersion& version, const platform::Directory& folder, const std::string& name);

// Gives up a version made by a link whose replacing rename did not happen:
// the old file still stands at its name. A move is put back instead.
void drop_version(const KeptVersion& version, const platform::Directory& folder, const std::string& name);

}  // namespace kova::sync_engine
