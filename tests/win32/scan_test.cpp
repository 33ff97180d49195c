// The comparison scan on Windows: keys joined with '\' and ordered by their
// bytes with '\' as the separator between a folder and what it holds; sizes
// and write times (100 ns steps) taken from the listing itself.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/scanner.h"
#include "engine/time_resolution.h"
#include "platform/file_stat.h"
#include "win32/temp_folder.h"

namespace kova::scanner {
namespace {

using platform::Timestamp;
using testing::TempFolder;

void set_write_time(const std::wstring& path, Timestamp time) {
  const std::int64_t ticks = time.seconds * 10'000'000 + time.nanoseconds / 100 + 116444736000000000;
  const FILETIME written{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
  const HANDLE handle = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(::SetFileTime(handle, nullptr, nullptr, &written));
  ::CloseHandle(handle);
}

TEST(WindowsScan, KeysUseBackslashesInByteOrder) {
  TempFolder tree;
  // ' ' (0x20) < '[' (0x5B) < '\' (0x5C) < ']' (0x5D): the folder "a" and
  // what it holds sit between "a[" and "a]".
  tree.file("src\\a\\x.txt", "12345");
  tree.file("src\\a b", "");
  tree.file("src\\a[", "");
  tree.file("src\\a]", "");
  tree.file("src\\a\\deeper\\y.txt", "");
  tree.file("src\\\xC3\xA9t\xC3\xA9", "accented");
  set_write_time(tree.wide("src\\a\\x.txt"), Timestamp{1'700'000'000, 123'456'700});

  const std::string root = tree / "src";
  const ScanMap map = scan_directory(root);
  EXPECT_EQ(map.keys(), (std::vector<std::string>{"a", "a b", "a[", "a\\deeper", "a\\deeper\\y.txt", "a\\x.txt", "a]",
                                                  "\xC3\xA9t\xC3\xA9"}));
  const auto x = map.find_record("a\\x.txt");
  ASSERT_TRUE(x);
  EXPECT_EQ(x->path, root + "\\a\\x.txt");
  EXPECT_EQ(x->size, 5U);
  EXPECT_EQ(x->modified, (Timestamp{1'700'000'000, 123'456'700}));
  EXPECT_FALSE(x->is_dir);
  EXPECT_TRUE(map.find_record("a\\deeper")->is_dir);
  EXPECT_EQ(map.find_record("\xC3\xA9t\xC3\xA9")->size, 8U);

  // A root given with its separator is joined without another.
  const auto again = scan_directory(root + "\\").find_record("a\\x.txt");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->path, root + "\\a\\x.txt");
}

TEST(WindowsScan, LongPathsAreScanned) {
  TempFolder tree;
  std::string relative = "src";
  for (int i = 0; i < 10; ++i) relative += "\\" + std::string(30, static_cast<char>('a' + i));
  tree.folder(relative);
  const std::wstring deep = tree.wide(relative) + L"\\f.txt";
  ASSERT_GT(deep.size(), 300U);
  const HANDLE file = ::CreateFileW((L"\\\\?\\" + deep).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ::CloseHandle(file);
  const ScanMap map = scan_directory(tree / "src");
  EXPECT_EQ(map.size(), 11U);
  EXPECT_TRUE(map.find_record(relative.substr(4) + "\\f.txt"));
}

// The step of a volume's write times follows from the type name the volume
// reports for the opened folder.
TEST(WindowsScan, TimeStepByFileSystemType) {
  using sync_engine::time_resolution_of;
  using sync_engine::time_resolution_of_type;
  EXPECT_EQ(time_resolution_of_type("NTFS").nanoseconds, 100);
  EXPECT_EQ(time_resolution_of_type("ReFS").nanoseconds, 100);
  EXPECT_EQ(time_resolution_of_type("FAT32").nanoseconds, 2'000'000'000);
  EXPECT_EQ(time_resolution_of_type("FAT").nanoseconds, 2'000'000'000);
  EXPECT_EQ(time_resolution_of_type("exFAT").nanoseconds, 10'000'000);

  TempFolder tree;
  tree.folder("a");
  const auto folder = platform::Directory::open(tree / "a");
  ASSERT_TRUE(folder.ok());
  const std::string type = folder->file_system_type();
  ASSERT_FALSE(type.empty());
  EXPECT_EQ(time_resolution_of(tree / "a"), time_resolution_of_type(type)) << type;
  // A path not made yet takes the step of the nearest folder that is there.
  EXPECT_EQ(time_resolution_of(tree / "a\\not\\yet"), time_resolution_of_type(type)) << type;
}

}  // namespace
}  // namespace kova::scanner
