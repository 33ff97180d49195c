// The mounted disks that the folder browser offers as roots, one entry per
// disk, with its label, figures and removable flag. On Linux these are the
// root file system and every mounted block-device or network file system
// (chosen from the mount table, platform/mount_table.h); on Windows the drives
// of the logical drive list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kova::platform {

struct MountedDisk {
  std::string label;        // empty when the disk has none
  std::string mount_point;  // the mount point path; the root stays "/", a drive is "C:\\"
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
  bool removable = false;
};

// The mounted disks now, in mount order (on Windows in drive-letter order). A
// mount whose point is not a folder or whose figures cannot be read (a card
// reader with no card) is left out. Never fails: an unreadable mount table
// gives an empty list.
std::vector<MountedDisk> list_mounted_disks();

}  // namespace kova::platform
