/*
 * Builds the records that the folder browser shows for disks and home sub-folders. drive_info_from
 * turns one disk's raw label and mount point into text and formatted byte counts.
 * get_available_drives maps every listed disk through drive_info_from. get_quick_folders resolves
 * the home folder from the environment and keeps only those common names that exist there.
 */
#include "engine/drives.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "engine/format_bytes.h"
#include "platform/environment.h"
#include "platform/file_stat.h"
#include "platform/paths.h"

namespace kova::drives {
namespace {

constexpr std::array<std::string_view, 6> kCommonFolderNames = {"Desktop",  "Documents", "Downloads",
                                                                "Pictures", "Music",     "Videos"};

// A variable counts only when it is set and its value is valid UTF-8.
std::optional<std::string> text_variable(const char* name) {
  std::optional<std::string> value = platform::environment_variable(name);
  if (!value || !platform::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace

models::DriveInfo drive_info_from(const platform::MountedDisk& disk) {
  const std::string label = platform::lossy_utf8(disk.label);
  const std::string mount = platform::lossy_utf8(disk.mount_point);
  models::DriveInfo info;
  // The label and mount point are converted lossily first, so bad bytes become replacement
  // characters rather than failing; a disk with no label mounted at "/mnt/usb" is named "Drive
  // (/mnt/usb)".
  info.name = (label.empty() ? std::string("Drive") : label) + " (" + mount + ")";
  info.mount_point = mount;
  info.total_bytes = disk.total_bytes;
  info.available_bytes = disk.available_bytes;
  info.is_removable = disk.removable;
  info.formatted_total = scanner::format_bytes(disk.total_bytes);
  info.formatted_available = scanner::format_bytes(disk.available_bytes);
  return info;
}

std::vector<models::DriveInfo> get_available_drives() {
  std::vector<models::DriveInfo> drives;
  // The output keeps the order of list_mounted_disks, with one record for each disk.
  for (const auto& disk : platform::list_mounted_disks()) drives.push_back(drive_info_from(disk));
  return drives;
}

std::vector<models::CommonFolder> get_quick_folders() {
  // HOME is consulted only when USERPROFILE gives nothing; an empty
  // USERPROFILE is a value, and an empty home means no common folders.
  std::optional<std::string> home = text_variable("USERPROFILE");
  // A USERPROFILE that holds invalid UTF-8 counts as unset, so HOME is tried next.
  if (!home) home = text_variable("HOME");
  if (!home || home->empty()) return {};

  std::vector<models::CommonFolder> folders;
  for (const std::string_view name : kCommonFolderNames) {
    const std::string candidate = platform::join_path(*home, name);
    // Links are followed, so a name that is a link to an existing entry is kept. Any kind of entry
    // that can be stat'ed passes, not only folders.
    if (!platform::stat_path(candidate, /*follow_links=*/true).ok()) continue;
    folders.push_back(models::CommonFolder{std::string(name), platform::to_forward_slashes(candidate), true});
  }
  return folders;
}

}  // namespace kova::drives
