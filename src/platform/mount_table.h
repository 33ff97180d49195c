// The Linux mount table and the choice of the mounts that stand for disks,
// as pure functions over its text, so that the choice can be checked against
// sample tables; list_mounted_disks (platform/disks.h) is the one call that
// reads the system.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kova::platform {

// One line of the mount table (/proc/self/mountinfo), escapes decoded.
struct MountRecord {
  std::uint32_t major = 0;  // device number the kernel reports for the mount
  std::uint32_t minor = 0;
  std::string root;  // the folder of the file system that is mounted
  std::string mount_point;
  std::string fs_type;
  std::string source;  // "/dev/sda1", "server:/share", "overlay", ...

  bool operator==(const MountRecord&) const = default;
};

// Parses mount-table text; lines that do not have the table's form are skipped.
// The octal escapes of the table (\040 for a space, \011, \012, \134) are
// decoded in the root, mount point, type and source.
std::vector<MountRecord> parse_mountinfo(std::string_view text);

// True for file-system types of network shares (nfs, cifs, ...).
bool is_network_filesystem_type(std::string_view type);

// True for mount points where removable media land (/media/..., /run/media/...).
bool is_media_mount_point(std::string_view mount_point);

// The mounts that stand for disks, in mount order: the root file system, and
// every mount of a block device (source under /dev/) or network share that is
// not a pseudo file system, not a package image (squashfs) and not /boot or
// below it. A mount hidden by a later mount on the same point is passed over.
// Each disk (device number or source) gives one entry: the first of its mounts
// for which `usable` holds, so that a file bind-mounted from a disk does not
// stand for it.
std::vector<MountRecord> select_disk_mounts(const std::vector<MountRecord>& mounts,
                                            const std::function<bool(const MountRecord&)>& usable);

// The type of the file system on a block device as udev's record of the
// device (/run/udev/data/bMAJOR:MINOR, readable by every user) names it in its
// "E:ID_FS_TYPE=" line; empty when it names none. A mount through FUSE's
// block-device mode says only "fuseblk", which may be NTFS or exFAT, and
// those differ in how they keep times and names.
std::string file_system_type_in_udev_record(std::string_view record);

// A name from /dev/disk/by-label with its \xNN escapes decoded.
std::string decode_label_name(std::string_view name);

}  // namespace kova::platform
