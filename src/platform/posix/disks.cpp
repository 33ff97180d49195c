/*
 * Lists the mounted disks of a Linux system and holds the pure parsing and selection functions
 * over the mount table. list_mounted_disks reads /proc/self/mountinfo, parse_mountinfo turns its
 * lines into records, and select_disk_mounts keeps one mount per disk, calling back a check that
 * stats each candidate mount point and stores its statvfs figures in a map keyed by mount point.
 * Those figures are read back for every selected mount, so the check must have passed for it
 * first. Labels come from udev's links in /dev/disk/by-label and the removable flag from sysfs; a
 * failed read gives an empty list, no label or "not removable" rather than an error.
 */
#include "platform/disks.h"
#include "platform/mount_table.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <array>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <system_error>

#include "platform/file_stat.h"

namespace kova::platform {
namespace {

// Fields are split on spaces only, and a run of spaces yields no empty field, so "a  b" gives two
// fields.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// The table writes space, tab, newline and backslash as \ooo.
std::string decode_octal_escapes(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // An escape needs three octal digits after the backslash: "\040" is 0*64 + 4*8 + 0 = 32, a
    // space. A backslash with fewer than three characters left, or a non-octal digit, is copied as
    // it stands.
    if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) && is_octal(field[i + 2]) &&
        is_octal(field[i + 3])) {
      const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      // Only the low byte is kept, so "\777" (511) becomes 0xFF.
      out.push_back(static_cast<char>(static_cast<unsigned char>(value & 0xFF)));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// Both halves must be whole decimal numbers with nothing trailing: "8:1" parses, while "8:" or
// "8:1x" fails and the caller skips that line.
bool parse_device_number(std::string_view text, std::uint32_t& major_out, std::uint32_t& minor_out) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const auto major_text = text.substr(0, colon);
  const auto minor_text = text.substr(colon + 1);
  const auto m1 = std::from_chars(major_text.data(), major_text.data() + major_text.size(), major_out);
  const auto m2 = std::from_chars(minor_text.data(), minor_text.data() + minor_text.size(), minor_out);
  return m1.ec == std::errc() && m1.ptr == major_text.data() + major_text.size() && m2.ec == std::errc() &&
         m2.ptr == minor_text.data() + minor_text.size();
}

// The prefix check ends in a slash, so "/boot/efi" matches but "/bootstrap" does not.
bool is_boot_mount(std::string_view mount_point) {
  return mount_point == "/boot" || mount_point.starts_with("/boot/");
}

// A missing or unreadable file gives an empty string, which callers take as no data.
std::string read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Device node (resolved) -> label, from the links udev keeps.
std::map<std::string, std::string> labels_by_device() {
  std::map<std::string, std::string> labels;
  std::error_code error;
  // Stepped with an error code: the range-for form throws when a step fails,
  // and the disk list must never fail.
  std::filesystem::directory_iterator it("/dev/disk/by-label", error);
  // A link whose target cannot be resolved is skipped; if two links resolve to one device node,
  // emplace keeps the first label met.
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    std::error_code unresolved;
    const auto target = std::filesystem::canonical(it->path(), unresolved);
    if (unresolved) continue;
    // The key is the canonical node path, the same form list_mounted_disks makes from a mount's
    // source before the lookup.
    labels.emplace(target.native(), decode_label_name(it->path().filename().native()));
  }
  return labels;
}

// The removable flag of the disk behind a block device; for a partition the
// flag of the disk that holds it.
bool device_is_removable(std::uint32_t major_number, std::uint32_t minor_number) {
  std::error_code error;
  const std::filesystem::path link =
      "/sys/dev/block/" + std::to_string(major_number) + ":" + std::to_string(minor_number);
  const auto device = std::filesystem::canonical(link, error);
  if (error) return false;
  // A partition's sysfs folder holds a "partition" file and lies inside its disk's folder, so the
  // flag is read one level up. If the check itself fails, the device's own folder is used.
  const auto disk = std::filesystem::exists(device / "partition", error) ? device.parent_path() : device;
  const std::string flag = read_small_file(disk / "removable");
  // An unreadable flag file reads as empty and so as not removable.
  return !flag.empty() && flag.front() == '1';
}

// The device number of a mount's block device: the node's own number when the
// source is one (file systems such as btrfs report an anonymous number for the
// mount), else the number the table gives.
bool block_device_number(const MountRecord& mount, std::uint32_t& major_number, std::uint32_t& minor_number) {
  struct stat st {};
  if (mount.source.starts_with("/dev/") && ::stat(mount.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
    major_number = ::major(st.st_rdev);
    minor_number = ::minor(st.st_rdev);
    return true;
  }
  major_number = mount.major;
  minor_number = mount.minor;
  // A zero major from the table means there is no device to look up in sysfs.
  return major_number != 0;
}

}  // namespace

// The value is the rest of the first line that starts with the key, so "E:ID_FS_TYPE=ntfs" gives
// "ntfs"; a key with nothing after it gives the same empty result as no key.
std::string file_system_type_in_udev_record(std::string_view record) {
  constexpr std::string_view kKey = "E:ID_FS_TYPE=";
  while (!record.empty()) {
    const std::size_t end = record.find('\n');
    const std::string_view line = record.substr(0, end);
    if (line.starts_with(kKey)) return std::string(line.substr(kKey.size()));
    if (end == std::string_view::npos) break;
    record.remove_prefix(end + 1);
  }
  return {};
}

std::vector<MountRecord> parse_mountinfo(std::string_view text) {
  std::vector<MountRecord> mounts;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // The text is advanced before the line is parsed, so each skipped line still moves the loop
    // forward.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

    const auto fields = split_fields(line);
    // id, parent id, major:minor, root, mount point, options, optional fields,
    // "-", type, source, super options.
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    // With no optional fields the dash is field 6, the type field 7 and the source field 8, so a
    // line needs at least dash + 3 fields; shorter lines and lines with no "-" are skipped.
    if (fields.size() < 6 || dash + 2 >= fields.size()) continue;
    MountRecord mount;
    if (!parse_device_number(fields[2], mount.major, mount.minor)) continue;
    mount.root = decode_octal_escapes(fields[3]);
    mount.mount_point = decode_octal_escapes(fields[4]);
    mount.fs_type = decode_octal_escapes(fields[dash + 1]);
    mount.source = decode_octal_escapes(fields[dash + 2]);
    mounts.push_back(std::move(mount));
  }
  return mounts;
}

bool is_network_filesystem_type(std::string_view type) {
  static constexpr std::array<std::string_view, 12> kNetwork = {
      "nfs", "nfs4", "cifs",      "smb3",       "smbfs",          "ncpfs",
      "afs", "ceph", "glusterfs", "fuse.sshfs", "fuse.glusterfs", "davfs"};
  for (const auto t : kNetwork)
    if (t == type) return true;
  return false;
}

bool is_media_mount_point(std::string_view mount_point) {
  return mount_point.starts_with("/media/") || mount_point.starts_with("/run/media/");
}

std::vector<MountRecord> select_disk_mounts(const std::vector<MountRecord>& mounts,
                                            const std::function<bool(const MountRecord&)>& usable) {
  std::vector<MountRecord> disks;
  std::set<std::string> claimed;  // device numbers and sources already given an entry
  for (std::size_t i = 0; i < mounts.size(); ++i) {
    const MountRecord& mount = mounts[i];
    bool hidden = false;
    // The last line for a mount point is the one in view, so any later line on the same point
    // hides this one. The check runs over every pair of mounts.
    for (std::size_t later = i + 1; later < mounts.size() && !hidden; ++later)
      hidden = mounts[later].mount_point == mount.mount_point;
    if (hidden) continue;

    // The root mount skips the type, source and /boot filters, so it is kept even on an overlay or
    // other pseudo source.
    const bool root = mount.mount_point == "/";
    const bool block = mount.source.starts_with("/dev/");
    const bool network = is_network_filesystem_type(mount.fs_type);
    if (!root) {
      if (!block && !network) continue;
      if (is_pseudo_filesystem_type(mount.fs_type) || mount.fs_type == "squashfs") continue;
      if (is_boot_mount(mount.mount_point)) continue;
    }

    // The prefixes keep a source text from ever matching a device key.
    const std::string source_key = "source " + mount.source;
    const std::string device_key =
        "device " + std::to_string(mount.major) + ":" + std::to_string(mount.minor);
    // A zero major carries no device number, so only the source is claimed for such a mount.
    const bool has_device = mount.major != 0;
    // The claimed check runs before usable, so a disk that already has an entry costs no stat
    // call.
    if (claimed.contains(source_key) || (has_device && claimed.contains(device_key))) continue;
    // A mount that fails usable claims nothing, so a later mount of the same disk may still stand
    // for it.
    if (!usable(mount)) continue;
    claimed.insert(source_key);
    if (has_device) claimed.insert(device_key);
    disks.push_back(mount);
  }
  return disks;
}

std::string decode_label_name(std::string_view name) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hex(name[i + 2]) >= 0 &&
        hex(name[i + 3]) >= 0) {
      out.push_back(static_cast<char>(static_cast<unsigned char>(hex(name[i + 2]) * 16 + hex(name[i + 3]))));
      i += 3;
    } else {
      out.push_back(name[i]);
    }
  }
  return out;
}

std::vector<MountedDisk> list_mounted_disks() {
  const std::string table = read_small_file("/proc/self/mountinfo");
  // An unreadable mount table gives an empty list.
  if (table.empty()) return {};

  std::map<std::string, struct statvfs> figures;
  // Selected mounts all passed this check and have distinct mount points, because hidden mounts
  // are passed over, so the lookup below finds each one's own figures.
  auto usable = [&figures](const MountRecord& mount) {
    struct stat st {};
    if (::stat(mount.mount_point.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    struct statvfs fs {};
    if (::statvfs(mount.mount_point.c_str(), &fs) != 0) return false;
    figures[mount.mount_point] = fs;
    return true;
  };
  const auto selected = select_disk_mounts(parse_mountinfo(table), usable);

  const auto labels = labels_by_device();
  std::vector<MountedDisk> disks;
  disks.reserve(selected.size());
  for (const MountRecord& mount : selected) {
    MountedDisk disk;
    disk.mount_point = mount.mount_point;
    const struct statvfs& fs = figures[mount.mount_point];
    // Both counts are in f_frsize units and are widened before the multiply; 1000 blocks of 4096
    // bytes give 4,096,000. f_bavail is the space an unprivileged user may take.
    disk.total_bytes = static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize;
    disk.available_bytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;

    if (mount.source.starts_with("/dev/")) {
      std::error_code error;
      const auto node = std::filesystem::canonical(mount.source, error);
      if (!error) {
        const auto label = labels.find(node.native());
        if (label != labels.end()) disk.label = label->second;
      }
    }
    std::uint32_t major_number = 0;
    std::uint32_t minor_number = 0;
    // A mount under a media folder counts as removable outright; a network share never reaches the
    // sysfs lookup, and a block device counts only when its disk's flag is set.
    disk.removable =
        is_media_mount_point(mount.mount_point) || (!is_network_filesystem_type(mount.fs_type) &&
                                                    block_device_number(mount, major_number, minor_number) &&
                                                    device_is_removable(major_number, minor_number));
    disks.push_back(std::move(disk));
  }
  return disks;
}

}  // namespace kova::platform
