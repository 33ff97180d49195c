// The disk list on Linux: the mount table read and sifted, labels, and the
// figures of the root file system. (Windows takes its drives from the
// system's drive calls; tests/win32/system_queries_test.cpp holds their rules.)
#include "engine/drives.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/disks.h"
#include "platform/mount_table.h"

namespace kova::drives {
namespace {

using platform::MountRecord;

// Reduces the selected records to their mount points, in the order select_disk_mounts returned
// them, so that each case can compare against a plain list of strings.
std::vector<std::string> mount_points_of(const std::vector<MountRecord>& mounts) {
  std::vector<std::string> points;
  for (const auto& m : mounts) points.push_back(m.mount_point);
  return points;
}

// A filter that accepts every record. It is used below so that only the selection's own rules
// decide which entry survives.
bool always(const MountRecord&) { return true; }

// Of the eight lines, four are kept. The line with no " - " separator, the line with nothing after
// the separator, the empty line and the line whose device number "x:y" is not numeric are all
// skipped. The last line is still read although it has no final newline.
TEST(ParseMountinfo, ReadsFieldsAndDecodesEscapes) {
  const std::string text =
      "27 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
      "40 27 8:17 / /media/me/My\\040Disk rw,nosuid shared:20 master:3 - vfat /dev/sdb1 rw,uid=1000\n"
      "41 27 0:44 /sub\\134dir /mnt/tab\\011name rw - nfs4 server:/export\\040share rw\n"
      "garbage line without the separator\n"
      "42 27 8:3 / /broken rw -\n"
      "\n"
      "43 27 x:y / /bad-device rw - ext4 /dev/sda9 rw\n"
      "44 27 8:4 / /last rw - xfs /dev/sda4 rw";  // no final newline
  const auto mounts = platform::parse_mountinfo(text);
  ASSERT_EQ(mounts.size(), 4u);
  // Octal escapes are decoded in the mount point: \040 becomes a space.
  EXPECT_EQ(mounts[0], (MountRecord{8, 2, "/", "/", "ext4", "/dev/sda2"}));
  EXPECT_EQ(mounts[1], (MountRecord{8, 17, "/", "/media/me/My Disk", "vfat", "/dev/sdb1"}));
  // Escapes are decoded in the root and the source as well as the mount point. Here \134 becomes a
  // backslash and \011 becomes a tab.
  EXPECT_EQ(mounts[2], (MountRecord{0, 44, "/sub\\dir", "/mnt/tab\tname", "nfs4", "server:/export share"}));
  EXPECT_EQ(mounts[3].mount_point, "/last");
  EXPECT_TRUE(platform::parse_mountinfo("").empty());
}

TEST(SelectDiskMounts, KeepsOneEntryPerDiskInMountOrder) {
  struct Case {
    const char* what;
    const char* table;
    std::vector<std::string> expected;
  };
  // In the desktop case, pseudo and temporary file systems, the squashfs loop, /boot, /boot/efi
  // and the gvfs FUSE mount are all left out. /srv/data is left out because it shares device 8:3
  // with /home, which comes earlier. The nfs4 and cifs shares stay.
  const std::vector<Case> cases = {
      {"desktop with boot, snaps, a USB disk and a share",
       "22 1 0:21 / /sys rw - sysfs sysfs rw\n"
       "23 1 0:22 / /proc rw - proc proc rw\n"
       "24 1 0:5 / /dev rw - devtmpfs udev rw\n"
       "26 1 0:25 / /run rw - tmpfs tmpfs rw\n"
       "27 1 8:2 / / rw shared:1 - ext4 /dev/sda2 rw\n"
       "30 27 7:0 / /snap/core22/1033 ro - squashfs /dev/loop0 ro\n"
       "31 27 8:1 / /boot rw - ext4 /dev/sda1 rw\n"
       "32 31 259:1 / /boot/efi rw - vfat /dev/nvme0n1p1 rw\n"
       "33 27 8:3 / /home rw - ext4 /dev/sda3 rw\n"
       "34 27 8:3 /me/data /srv/data rw - ext4 /dev/sda3 rw\n"
       "35 27 0:40 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
       "36 27 8:17 / /media/me/USB\\040Stick rw - vfat /dev/sdb1 rw\n"
       "37 27 0:50 / /mnt/share rw - nfs4 nas:/volume1 rw\n"
       "38 27 0:51 / /mnt/share2 rw - cifs //nas/music rw\n"
       "39 27 0:52 / /tmp rw - tmpfs tmpfs rw\n",
       {"/", "/home", "/media/me/USB Stick", "/mnt/share", "/mnt/share2"}},
      {"btrfs subvolumes of one disk",
       "27 1 0:30 /@ / rw - btrfs /dev/nvme0n1p2 rw\n"
       "28 27 0:30 /@home /home rw - btrfs /dev/nvme0n1p2 rw\n"
       "29 27 0:31 / /data rw - btrfs /dev/nvme1n1p1 rw\n",
       {"/", "/data"}},
      {"container root with bind-mounted files",
       "500 400 0:120 / / rw - overlay overlay rw\n"
       "501 500 0:121 / /proc rw - proc proc rw\n"
       "510 500 254:1 /var/lib/docker/containers/abc/hosts /etc/hosts rw - ext4 /dev/vdb rw\n"
       "511 500 254:1 /srv/volume /data rw - ext4 /dev/vdb rw\n",
       {"/", "/data"}},
      {"a mount hidden by a later one on the same point",
       "27 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
       "40 27 8:17 / /mnt/disk rw - ext4 /dev/sdb1 rw\n"
       "41 27 8:33 / /mnt/disk rw - ext4 /dev/sdc1 rw\n",
       {"/", "/mnt/disk"}},
      {"this kind of sandbox: the root disk only",
       "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
       "22 27 0:21 / /sys rw,relatime - sysfs sysfs rw\n"
       "23 27 0:6 / /dev rw,relatime - devtmpfs devtmpfs rw,size=12333436k\n"
       "25 23 0:23 / /dev/shm rw,relatime - tmpfs tmpfs rw\n"
       "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard\n"
       "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
       "32 31 0:29 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n",
       {"/"}},
      {"no table", "", {}},
  };
  // /etc/hosts stands in for a bind-mounted file, which cannot be listed.
  auto usable = [](const MountRecord& m) { return m.mount_point != "/etc/hosts"; };
  // Each case runs with the usable filter. The case's description is printed with any failure.
  for (const auto& c : cases) {
    EXPECT_EQ(mount_points_of(platform::select_disk_mounts(platform::parse_mountinfo(c.table), usable)),
              c.expected)
        << c.what;
  }
  // Without the /etc/hosts filter, the entry kept for /mnt/disk is the later mount, on /dev/sdc1,
  // which hides the earlier one.
  const auto hidden = platform::select_disk_mounts(platform::parse_mountinfo(cases[3].table), always);
  EXPECT_EQ(hidden.back().source, "/dev/sdc1");
}

TEST(DiskNames, DecodesLabelsAndRecognisesMediaMounts) {
  // A complete \xHH escape is decoded: \x20 becomes a space and \x2f becomes a slash. The
  // incomplete "\x2" at the end stays literal.
  EXPECT_EQ(platform::decode_label_name("My\\x20Disk"), "My Disk");
  EXPECT_EQ(platform::decode_label_name("EFI\\x2fBOOT\\x2"), "EFI/BOOT\\x2");
  EXPECT_EQ(platform::decode_label_name("Data"), "Data");
  // Only paths under /media/ or /run/media/ count as media mounts. The prefix must be whole path
  // components, so /mediator and a "media" folder under /mnt do not count.
  EXPECT_TRUE(platform::is_media_mount_point("/media/me/USB"));
  EXPECT_TRUE(platform::is_media_mount_point("/run/media/me/USB"));
  EXPECT_FALSE(platform::is_media_mount_point("/mediator"));
  EXPECT_FALSE(platform::is_media_mount_point("/mnt/media"));
}

// Runs against the machine's own mounts, so it checks only rules that hold on any Linux host with
// a root file system.
TEST(GetAvailableDrives, ListsTheRootFileSystemWithItsFigures) {
  const auto drives = get_available_drives();
  const auto root =
      std::find_if(drives.begin(), drives.end(), [](const auto& d) { return d.mount_point == "/"; });
  ASSERT_NE(root, drives.end());
  struct statvfs fs {};
  ASSERT_EQ(::statvfs("/", &fs), 0);
  // The total is f_blocks multiplied by f_frsize. For example, 1000 blocks of 4096 bytes give
  // 4096000.
  EXPECT_EQ(root->total_bytes, static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize);
  EXPECT_GT(root->total_bytes, 0u);
  EXPECT_LE(root->available_bytes, root->total_bytes);
  // The name is either the fallback "Drive (/)" or a label followed by " (/)".
  EXPECT_TRUE(root->name == "Drive (/)" || root->name.ends_with(" (/)")) << root->name;
  for (const auto& drive : drives) {
    EXPECT_FALSE(drive.mount_point.starts_with("/proc")) << drive.mount_point;
    EXPECT_FALSE(drive.mount_point.starts_with("/sys")) << drive.mount_point;
    EXPECT_FALSE(drive.mount_point.starts_with("/boot")) << drive.mount_point;
  }
}

}  // namespace
// A disk mounted through FUSE's block-device mode says only "fuseblk"; the
// device's udev record tells NTFS from exFAT.
TEST(UdevRecord, NamesTheFileSystemTypeOfTheDevice) {
  using kova::platform::file_system_type_in_udev_record;
  // The type is the value of the E:ID_FS_TYPE= line, wherever that line sits in the record.
  EXPECT_EQ(file_system_type_in_udev_record("S:disk/by-label/USB\nE:ID_FS_USAGE=filesystem\nE:ID_FS_TYPE=exfat\n"),
            "exfat");
  EXPECT_EQ(file_system_type_in_udev_record("E:ID_FS_TYPE=ntfs"), "ntfs");
  // A key that merely begins with ID_FS_TYPE, such as ID_FS_TYPE_OLD, does not match. A record
  // without the key, or an empty record, gives an empty string.
  EXPECT_EQ(file_system_type_in_udev_record("E:ID_FS_TYPE_OLD=vfat\nE:ID_FS_UUID=1234\n"), "");
  EXPECT_EQ(file_system_type_in_udev_record(""), "");
}

}  // namespace kova::drives
