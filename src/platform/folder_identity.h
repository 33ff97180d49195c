// Which folder a path leads to, told apart by what the file system says
// rather than by its text: a folder reached through a second mount of it (a
// bind mount, a disk mounted twice) has a different path but the same
// identity. Path checks climb from a path to the root through these
// identities, so such a folder cannot hide inside another.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "platform/result.h"

namespace kova::platform {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the entry at path (a link there followed), then of each
// folder above it up to the root, in that order, as the file system climbs
// from it with "..". Fails when the entry or a folder on the way cannot be
// reached.
Result<std::vector<FileIdentity>, OsError> identity_chain(const std::string& path);

}  // namespace kova::platform
