// The handle-free system queries on Windows: libraries loaded at run time,
// environment variables, the user's folders and the drive list.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "child_process.h"
#include "platform/disks.h"
#include "platform/dynamic_library.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/user_folders.h"
#include "platform/win32/drive_list.h"
#include "platform/win32/wide_text.h"

namespace kova::platform {
namespace {

bool is_folder(const std::string& path) {
  // A missing or unreadable path gives INVALID_FILE_ATTRIBUTES, which counts as not a folder.
  const DWORD attributes = ::GetFileAttributesW(win32::to_wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

TEST(WindowsDynamicLibrary, LoadsLooksUpAndReleases) {
  auto library = DynamicLibrary::open("kernel32.dll");
  ASSERT_TRUE(library.has_value());
  EXPECT_NE(library->symbol("GetTickCount64"), nullptr);
  // A missing export returns nullptr, and the library stays usable.
  EXPECT_EQ(library->symbol("KovaNoSuchExport"), nullptr);
  // The moved-to object keeps the loaded library, so lookups through it still work.
  DynamicLibrary moved = std::move(*library);
  EXPECT_NE(moved.symbol("GetTickCount64"), nullptr);
  EXPECT_FALSE(DynamicLibrary::open("kova-no-such-library.dll").has_value());
}

TEST(WindowsEnvironment, ReadsVariablesAsUtf8) {
  // Passing nullptr leaves the variable absent, and environment_variable reports absence as no
  // value.
  testing::ScopedVariable unset(L"KOVA_TEST_VARIABLE", nullptr);
  EXPECT_FALSE(environment_variable("KOVA_TEST_VARIABLE").has_value());
  {
    testing::ScopedVariable empty(L"KOVA_TEST_VARIABLE", L"");
    // A variable set to the empty string is present, so the result is "" and not nullopt.
    EXPECT_EQ(environment_variable("KOVA_TEST_VARIABLE"), "");
  }
  {
    // Beyond the ANSI code page, and longer than the first guess of a buffer.
    const std::wstring value = L"C:\\Users\\Zo\u00eb \u65e5\u672c\\" + std::wstring(200, L'x');
    testing::ScopedVariable wide(L"KOVA_TEST_VARIABLE", value.c_str());
    EXPECT_EQ(environment_variable("KOVA_TEST_VARIABLE"), win32::from_wide(value));
  }
  {
    // A lone low surrogate is not invalid input here. It is carried into the result as three bytes
    // after "a" instead of being dropped or replaced.
    const std::wstring value = std::wstring(L"a") + static_cast<wchar_t>(0xDC00);
    testing::ScopedVariable lone(L"KOVA_TEST_VARIABLE", value.c_str());
    EXPECT_EQ(environment_variable("KOVA_TEST_VARIABLE"), "a\xED\xB0\x80");
  }
}

TEST(WindowsUserFolders, HomeTemporaryAndDataFolders) {
  {
    testing::ScopedVariable profile(L"USERPROFILE", L"D:\\Users\\Zo\u00eb");
    // When USERPROFILE is set it is returned as it is, converted to UTF-8.
    EXPECT_EQ(home_folder(), "D:\\Users\\Zo\xC3\xAB");
  }
  {
    // Without USERPROFILE the profile folder the system knows for the user.
    testing::ScopedVariable profile(L"USERPROFILE", nullptr);
    EXPECT_TRUE(is_folder(home_folder())) << home_folder();
  }
  const std::string temporary = temporary_folder();
  EXPECT_TRUE(temporary.ends_with("\\")) << temporary;
  EXPECT_TRUE(is_folder(temporary)) << temporary;
  // The temporary folder already ends in a separator, so join_path appends without adding a second
  // one.
  EXPECT_EQ(join_path(temporary, "KovaBackup_Updates"), temporary + "KovaBackup_Updates");
  EXPECT_TRUE(is_folder(user_data_folder())) << user_data_folder();
  // On this platform the cache folder and the data folder are the same path.
  EXPECT_EQ(user_cache_folder(), user_data_folder());
}

TEST(WindowsDrives, SplitsTheLogicalDriveStrings) {
  using win32::split_drive_strings;
  // The system list separates entries with NULs and ends with an extra NUL. Three four-character
  // entries (letter, colon, backslash, NUL) plus the final NUL make 13 characters.
  EXPECT_EQ(split_drive_strings(std::wstring_view(L"C:\\\0D:\\\0Z:\\\0\0", 13)),
            (std::vector<std::wstring>{L"C:\\", L"D:\\", L"Z:\\"}));
  // A list holding only the terminator, or nothing at all, gives no drives.
  EXPECT_TRUE(split_drive_strings(std::wstring_view(L"\0", 1)).empty());
  EXPECT_TRUE(split_drive_strings({}).empty());
}

TEST(WindowsDrives, TheDisksAmongTheDrives) {
  using win32::DriveFacts;
  using win32::DriveSpace;
  using win32::DriveType;
  const std::wstring lone_surrogate_label = std::wstring(L"Photos ") + static_cast<wchar_t>(0xD83D);
  // Of 12 drives, 7 become disks. Entries with no facts are dropped (no card, no disc, out of
  // reach), as are NoRootFolder and Unknown. A drive with space but no label keeps an empty label.
  const std::vector<DriveFacts> drives = {
      {L"A:\\", DriveType::Removable, std::nullopt, std::nullopt},  // a card reader with no card
      {L"C:\\", DriveType::Fixed, L"", DriveSpace{500, 200}},
      {L"D:\\", DriveType::Fixed, L"Data", DriveSpace{1000, 10}},
      {L"E:\\", DriveType::Removable, L"USB STICK", DriveSpace{64, 60}},
      {L"F:\\", DriveType::CdRom, L"DVD", DriveSpace{700, 0}},
      {L"G:\\", DriveType::CdRom, std::nullopt, std::nullopt},  // no disc
      {L"H:\\", DriveType::Remote, L"share", DriveSpace{9, 8}},
      {L"I:\\", DriveType::Remote, std::nullopt, std::nullopt},  // out of reach
      {L"J:\\", DriveType::RamDisk, std::nullopt, DriveSpace{4, 4}},
      {L"K:\\", DriveType::NoRootFolder, L"x", DriveSpace{1, 1}},
      {L"L:\\", DriveType::Unknown, L"x", DriveSpace{1, 1}},
      {L"M:\\", DriveType::Fixed, lone_surrogate_label, DriveSpace{0, 0}},
  };
  const std::vector<MountedDisk> disks = win32::disks_from_drives(drives);
  // Removable and CdRom drives are marked removable. Order follows the input, and the lone
  // surrogate in M's label comes through as three bytes.
  const std::vector<std::tuple<std::string, std::string, std::uint64_t, std::uint64_t, bool>> expected = {
      {"", "C:\\", 500, 200, false},          {"Data", "D:\\", 1000, 10, false},
      {"USB STICK", "E:\\", 64, 60, true},    {"DVD", "F:\\", 700, 0, true},
      {"share", "H:\\", 9, 8, false},         {"", "J:\\", 4, 4, false},
      {"Photos \xED\xA0\xBD", "M:\\", 0, 0, false},
  };
  ASSERT_EQ(disks.size(), expected.size());
  for (std::size_t i = 0; i < disks.size(); ++i) {
    const auto& [label, mount, total, available, removable] = expected[i];
    EXPECT_EQ(disks[i].label, label) << i;
    EXPECT_EQ(disks[i].mount_point, mount) << i;
    EXPECT_EQ(disks[i].total_bytes, total) << i;
    EXPECT_EQ(disks[i].available_bytes, available) << i;
    EXPECT_EQ(disks[i].removable, removable) << i;
  }
}

TEST(WindowsDrives, TheSystemDriveIsListedWithItsFigures) {
  const std::vector<MountedDisk> disks = list_mounted_disks();
  // The test expects a C: drive to be present.
  const auto system_drive = std::find_if(disks.begin(), disks.end(),
                                         [](const MountedDisk& disk) { return disk.mount_point == "C:\\"; });
  ASSERT_NE(system_drive, disks.end());
  EXPECT_GT(system_drive->total_bytes, 0U);
  EXPECT_LE(system_drive->available_bytes, system_drive->total_bytes);
  for (const MountedDisk& disk : disks) {
    // Every mount point is a drive letter followed by a colon and a backslash.
    ASSERT_EQ(disk.mount_point.size(), 3U) << disk.mount_point;
    EXPECT_EQ(disk.mount_point.substr(1), ":\\");
  }
}

}  // namespace
}  // namespace kova::platform
