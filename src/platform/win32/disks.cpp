// Disks from the logical drive list: GetLogicalDriveStringsW for the drives,
// GetDriveTypeW, GetVolumeInformationW and GetDiskFreeSpaceExW for each.
#include <windows.h>

#include "platform/disks.h"
#include "platform/win32/drive_list.h"
#include "platform/win32/wide_text.h"

namespace kova::platform {
namespace win32 {
namespace {

// Asking an empty floppy or card drive would otherwise bring up the system's
// "insert a disk" box; the call just fails instead.
class NoDiskPrompts {
 public:
  // Sets this thread's error mode for the object's lifetime and keeps the mode in force before it
  // in previous_, which the destructor puts back.
  NoDiskPrompts() { ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous_); }
  ~NoDiskPrompts() { ::SetThreadErrorMode(previous_, nullptr); }
  NoDiskPrompts(const NoDiskPrompts&) = delete;
  NoDiskPrompts& operator=(const NoDiskPrompts&) = delete;

 private:
  DWORD previous_ = 0;
};

// Both the query in read_drive_facts and the filter in disks_from_drives use this test, so a drive
// it rejects is never asked for its figures or label.
bool counts_as_disk(DriveType type) { return type != DriveType::Unknown && type != DriveType::NoRootFolder; }

}  // namespace

// A buffer of "C:\", NUL, "D:\", NUL gives two roots. The loop stops at the first empty string, or
// at the buffer's end when the final NUL has been cut off, as read_drive_facts cuts it.
std::vector<std::wstring> split_drive_strings(std::wstring_view buffer) {
  std::vector<std::wstring> roots;
  std::size_t start = 0;
  while (start < buffer.size()) {
    const std::size_t end = buffer.find(L'\0', start);
    const std::size_t stop = end == std::wstring_view::npos ? buffer.size() : end;
    if (stop == start) break;  // the empty string that ends the list
    roots.emplace_back(buffer.substr(start, stop - start));
    start = stop + 1;
  }
  return roots;
}

std::vector<MountedDisk> disks_from_drives(const std::vector<DriveFacts>& drives) {
  std::vector<MountedDisk> disks;
  for (const DriveFacts& drive : drives) {
    // A drive whose figures could not be read is dropped even when its type counts, so every disk
    // listed has its sizes.
    if (!counts_as_disk(drive.type) || !drive.space) continue;
    MountedDisk disk;
    disk.label = drive.label ? from_wide(*drive.label) : std::string();
    disk.mount_point = from_wide(drive.root);
    disk.total_bytes = drive.space->total;
    disk.available_bytes = drive.space->available;
    disk.removable = drive.type == DriveType::Removable || drive.type == DriveType::CdRom;
    disks.push_back(std::move(disk));
  }
  return disks;
}

std::vector<DriveFacts> read_drive_facts() {
  std::wstring buffer(128, L'\0');
  for (;;) {
    // When the list fits, the call returns its length without the last NUL, so resizing to it
    // drops only the empty string that ends the list. When it does not fit, the call returns the
    // size needed and the loop tries again with length + 1 units. Zero means failure and yields no
    // drives.
    const DWORD length = ::GetLogicalDriveStringsW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(length + 1);
  }

  // Lives for the whole loop, so no drive query can bring up a prompt; the previous mode returns
  // when the function does.
  const NoDiskPrompts quiet;
  std::vector<DriveFacts> facts;
  for (std::wstring& root : split_drive_strings(buffer)) {
    DriveFacts drive;
    drive.type = static_cast<DriveType>(::GetDriveTypeW(root.c_str()));
    if (counts_as_disk(drive.type)) {
      ULARGE_INTEGER available{};
      ULARGE_INTEGER total{};
      if (::GetDiskFreeSpaceExW(root.c_str(), &available, &total, nullptr)) {
        drive.space = DriveSpace{total.QuadPart, available.QuadPart};
      }
      wchar_t label[MAX_PATH + 1] = {};
      // The label is asked for only when the figures were read, so a drive with no medium is not
      // asked again.
      if (drive.space && ::GetVolumeInformationW(root.c_str(), label, MAX_PATH + 1, nullptr, nullptr, nullptr,
                                                 nullptr, 0)) {
        drive.label = std::wstring(label);
      }
    }
    drive.root = std::move(root);
    facts.push_back(std::move(drive));
  }
  return facts;
}

}  // namespace win32

std::vector<MountedDisk> list_mounted_disks() { return win32::disks_from_drives(win32::read_drive_facts()); }

}  // namespace kova::platform
