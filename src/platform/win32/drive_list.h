// The drives of the logical drive list as disks. What the system says of each
// drive is gathered first (DriveFacts), and the choice of disks is a pure
// function of those facts, so that drives Wine cannot show (removable, a card
// reader with no card, network drives, labels that are not valid UTF-16) are
// tested with facts made up for the purpose.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disks.h"

namespace kova::platform::win32 {

// GetDriveTypeW's answers.
enum class DriveType : unsigned {
  Unknown = 0,
  NoRootFolder = 1,
  Removable = 2,
  Fixed = 3,
  Remote = 4,
  CdRom = 5,
  RamDisk = 6,
};

struct DriveSpace {
  std::uint64_t total = 0;
  std::uint64_t available = 0;  // what this user may still write (quotas counted)
};

struct DriveFacts {
  std::wstring root;                  // "C:\\" as the logical drive list gives it
  DriveType type = DriveType::Unknown;
  std::optional<std::wstring> label;  // absent when the volume could not be read
  std::optional<DriveSpace> space;    // absent when the figures could not be read
};

// The roots in a GetLogicalDriveStringsW buffer: strings each ended by a
// NUL, the list ended by an empty one.
std::vector<std::wstring> split_drive_strings(std::wstring_view buffer);

// The disks among the drives, in their order: a drive of unknown type or
// without a root folder, or whose figures could not be read (no medium in
// it, a network drive out of reach), is left out. Removable means a
// removable drive or an optical one; a drive without a readable label has
// none.
std::vector<MountedDisk> disks_from_drives(const std::vector<DriveFacts>& drives);

// What the system says of each drive now.
std::vector<DriveFacts> read_drive_facts();

}  // namespace kova::platform::win32
