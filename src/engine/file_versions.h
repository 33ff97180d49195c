// Kept versions: before a copy replaces a file, the old file is moved into a
// "_KovaVersions" folder beside it under a time-stamped name, and moved back
// when the copy or its verification fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kova::sync_engine {

inline constexpr const char* kVersionsFolderName = "_KovaVersions";

// "{seconds}_{microseconds, six digits}" of a wall-clock instant; an instant
// before 1970 gives "0_000000".
std::string version_stamp(std::chrono::system_clock::time_point now);

// "{name}.{stamp}.bak", or "{name}.{stamp}_{n}.bak" for retry n > 0.
std::string version_file_name(const std::string& file_name, const std::string& stamp, std::uint64_t retry);

// Moves target into its folder's versions folder and returns where it went;
// nothing when the move failed (the copy then replaces the target directly).
std::optional<std::string> keep_version(const std::string& target,
                                        std::chrono::system_clock::time_point now);

// Puts a kept version back at the target; a failure is ignored, as nothing
// better can be done with the old file than to leave it among the versions.
void restore_version(const std::string& version_path, const std::string& target);

}  // namespace kova::sync_engine
