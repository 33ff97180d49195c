// The roots of the folder browser: the mounted disks and the user's common
// folders. Both ask the system afresh on every call, keep nothing and never
// fail; an empty list is the worst case.
#pragma once

#include <vector>

#include "engine/models.h"
#include "platform/disks.h"

namespace kova::drives {

// One entry per mounted disk, in the platform's order, named "<label>
// (<mount point>)" or, without a label, "Drive (<mount point>)".
std::vector<models::DriveInfo> get_available_drives();

// The record shown for one disk.
models::DriveInfo drive_info_from(const platform::MountedDisk& disk);

// Desktop, Documents, Downloads, Pictures, Music and Videos under the home
// folder (USERPROFILE, else HOME), in that order, each only when its metadata
// can be read.
std::vector<models::CommonFolder> get_quick_folders();

}  // namespace kova::drives
