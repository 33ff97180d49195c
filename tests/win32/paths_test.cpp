// Windows path text: '\' joins and keys, the drive forms, WTF-8 names and
// long paths.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "platform/canonical.h"
#include "platform/paths.h"
#include "platform/user_folders.h"
#include "platform/win32/wide_text.h"

namespace kova::platform {
namespace {

// A separator is added only when the base does not already end in one; a bare drive like "D:" gets
// none, so the result stays relative to that drive's current folder, while an empty base gives the
// rooted "\a".
TEST(WindowsPaths, JoinUsesOneBackslashAndKeepsABareDriveRelative) {
  const struct {
    std::string_view base;
    std::string_view name;
    std::string_view joined;
  } cases[] = {
      {"C:\\Data", "a.txt", "C:\\Data\\a.txt"},
      {"C:\\Data\\", "a.txt", "C:\\Data\\a.txt"},
      {"C:/Data/", "a.txt", "C:/Data/a.txt"},  // either slash ends a folder already
      {"C:\\", "Data", "C:\\Data"},
      {"C:/", "Data", "C:/Data"},
      {"D:", "backup_report.txt", "D:backup_report.txt"},  // the current folder of drive D
      {"D:x", "y", "D:x\\y"},
      {"\\\\server\\share", "a", "\\\\server\\share\\a"},
      {"", "a", "\\a"},
      {"E:/Backup", "Docs\\sub\\a.txt", "E:/Backup\\Docs\\sub\\a.txt"},
  };
  // The name's own separators pass through unchanged, so a mix of slashes can remain.
  for (const auto& c : cases) EXPECT_EQ(join_path(c.base, c.name), c.joined) << c.base << " + " << c.name;
}

TEST(WindowsPaths, KeysJoinedWithBackslashSortBeforeLowerCaseLetters) {
  // '.' (0x2E) < '\' (0x5C) < 'a': a folder's key precedes the keys below it,
  // and those come before a sibling whose name continues with a letter.
  std::vector<std::string> keys = {join_path("a", "x"), "a.txt", "ab", "a", "B.txt", join_path(join_path("a", "x"), "y")};
  // std::sort orders the strings byte by byte, so the upper-case 'B' (0x42) comes before every
  // lower-case name.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"B.txt", "a", "a.txt", "a\\x", "a\\x\\y", "ab"}));
}

TEST(WindowsPaths, SeparatorsBothWays) {
  // The native separator is a backslash, yet both slash kinds are recognised; to_forward_slashes
  // also turns a share's leading double backslash into "//".
  EXPECT_EQ(native_separator(), '\\');
  EXPECT_TRUE(is_separator('/'));
  EXPECT_TRUE(is_separator('\\'));
  EXPECT_EQ(to_native_separators("C:/Data/a b/x.txt"), "C:\\Data\\a b\\x.txt");
  EXPECT_EQ(to_forward_slashes("C:\\Data\\x.txt"), "C:/Data/x.txt");
  EXPECT_EQ(to_forward_slashes("\\\\server\\share"), "//server/share");
}

// Trailing separators are skipped before the last name is taken; roots, bare drives, shares and
// the "\\?\" and "\\.\" forms yield an empty name, and ".." yields empty rather than being
// resolved.
TEST(WindowsPaths, FinalNameLeavesPrefixesAndRootsOut) {
  const struct {
    std::string_view path;
    std::string_view name;
  } cases[] = {
      {"C:\\Data\\Docs", "Docs"},
      {"C:/Data/Docs/", "Docs"},
      {"C:\\Data\\Docs\\\\", "Docs"},
      {"C:\\", ""},
      {"C:/", ""},
      {"C:", ""},
      {"C:name", "name"},
      {"\\\\server\\share", ""},
      {"\\\\server\\share\\", ""},
      {"\\\\server\\share\\folder", "folder"},
      {"\\\\?\\C:\\", ""},
      {"\\\\?\\C:\\Data", "Data"},
      {"\\\\?\\UNC\\server\\share", ""},
      {"\\\\?\\UNC\\server\\share\\x", "x"},
      {"\\\\.\\PhysicalDrive0", ""},
      {"C:\\Data\\..", ""},
      {"name", "name"},
      {"\\", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(final_name(c.path), c.name) << c.path;
}

// Lengths are in characters: "\\srv\sh" is 2+3+1+2 = 8, "\\?\C:" is 4+2 = 6, "\\?\UNC\srv\sh" is
// 4+3+1+3+1+2 = 14; a digit before ':' is no drive, and a rooted "\x" has no prefix.
TEST(WindowsPaths, PrefixLengthReadsUtf16AndUtf8Alike) {
  const struct {
    std::wstring_view path;
    std::size_t length;
  } cases[] = {
      {L"C:\\x", 2},           {L"c:", 2},
      {L"1:\\x", 0},           {L"\\\\srv\\sh\\x", 8},
      {L"//srv/sh/x", 8},      {L"\\\\?\\C:\\x", 6},
      {L"\\\\?\\UNC\\srv\\sh\\x", 14}, {L"\\\\.\\COM1", 8},
      {L"\\x", 0},             {L"relative", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win32::prefix_length(c.path), c.length) << win32::from_wide(c.path);
    const std::string narrow = win32::from_wide(c.path);
    // Every sample is ASCII, so the UTF-8 form must give the same count in bytes.
    EXPECT_EQ(win32::prefix_length(std::string_view(narrow)), c.length) << narrow;
  }
}

TEST(WindowsPaths, NamesThatAreNotValidUtf16TravelAsWtf8) {
  // An unpaired surrogate survives UTF-16 -> text -> UTF-16 unchanged ...
  const std::wstring name = std::wstring(L"caf\u00e9-") + static_cast<wchar_t>(0xD800) + L"-\U0001F600";
  const std::string text = win32::from_wide(name);
  // The lone surrogate becomes the three bytes ED A0 80 instead of being replaced, which is what
  // lets to_wide restore it.
  EXPECT_EQ(text, "caf\xC3\xA9-\xED\xA0\x80-\xF0\x9F\x98\x80");
  EXPECT_EQ(win32::to_wide(text), name);
  // The surrogate also reaches the native wide path of a filesystem path.
  EXPECT_EQ(path_from_text(text).native(), name);
  // ... and shows as one replacement character in the text for the page.
  EXPECT_EQ(lossy_utf8(text), "caf\xC3\xA9-\xEF\xBF\xBD-\xF0\x9F\x98\x80");
  EXPECT_EQ(path_to_text(path_from_text(text)), "caf\xC3\xA9-\xEF\xBF\xBD-\xF0\x9F\x98\x80");
  // Surrogate bytes are not valid UTF-8, so the WTF-8 text is rejected by the validity check.
  EXPECT_FALSE(is_valid_utf8(text));
  // Bytes that are neither UTF-8 nor a surrogate become one U+FFFD each.
  EXPECT_EQ(win32::to_wide("a\xFF" "b\xE2\x82"), L"a\uFFFDb\uFFFD");
  EXPECT_EQ(lossy_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

TEST(WindowsPaths, ShortPathsGoToTheSystemAsTheyAre) {
  EXPECT_EQ(*win32::system_path("C:/Data/a.txt"), L"C:/Data/a.txt");
  EXPECT_EQ(*win32::system_path("relative\\x"), L"relative\\x");
  // The length 6 keeps the embedded NUL in the string; the system would cut the name there, so it
  // is refused with the invalid-name code.
  const auto refused = win32::system_path(std::string("C:\\a\0b", 6));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, ERROR_INVALID_NAME);
}

TEST(WindowsPaths, LongPathsGetTheExtendedLengthForm) {
  const std::string long_name(100, 'n');
  // Three 100-character names push the path past MAX_PATH; "." is dropped and ".." removes the
  // name before it, so Data, n, n, x.txt remain, with backslashes after the "\\?\" prefix.
  const std::string path = "C:/Data/" + long_name + "/./" + long_name + "/../" + long_name + "/x.txt";
  const auto wide = win32::system_path(path);
  ASSERT_TRUE(wide.ok());
  EXPECT_EQ(*wide, win32::to_wide("\\\\?\\C:\\Data\\" + long_name + "\\" + long_name + "\\x.txt"));
  const std::string share = "\\\\server\\share\\" + long_name + "\\" + long_name + "\\" + long_name;
  // A share path takes the "\\?\UNC\" form in place of its two leading backslashes.
  EXPECT_EQ(*win32::system_path(share), win32::to_wide("\\\\?\\UNC\\server\\share\\" + long_name + "\\" +
                                                       long_name + "\\" + long_name));
  const std::string verbatim = "\\\\?\\C:\\" + long_name + "\\" + long_name + "\\" + long_name;
  // A path already in the verbatim form is passed through unchanged.
  EXPECT_EQ(*win32::system_path(verbatim), win32::to_wide(verbatim));
}

// A folder chain deeper than MAX_PATH, made through the extended-length form,
// and removed again.
class LongTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps concurrent runs from sharing one tree.
    root_ = join_path(temporary_folder(), "kova-long-" + std::to_string(::GetCurrentProcessId()));
    deepest_ = root_;
    folders_.push_back(deepest_);
    // Four levels of 80 characters each take the deepest path past MAX_PATH.
    for (int i = 0; i < 4; ++i) {
      deepest_ = join_path(deepest_, std::string(80, static_cast<char>('a' + i)));
      folders_.push_back(deepest_);
    }
    for (const std::string& folder : folders_) {
      // Folders are made parent first, each through system_path so the deep ones use the extended
      // form; a failed ASSERT here ends the test before it runs.
      ASSERT_TRUE(::CreateDirectoryW(win32::system_path(folder)->c_str(), nullptr)) << folder;
    }
  }
  void TearDown() override {
    // Removal goes deepest first, since RemoveDirectoryW removes only empty folders.
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
      ::RemoveDirectoryW(win32::system_path(*it)->c_str());
    }
  }
  std::string root_;
  std::string deepest_;
  std::vector<std::string> folders_;
};

// Whether the system reports final paths longer than MAX_PATH: Windows does;
// Wine 8 answers ERROR_MORE_DATA whatever the buffer.
bool system_reports_long_final_paths(const std::string& path) {
  // FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder, and access 0 asks only for a handle to
  // query.
  HANDLE handle = ::CreateFileW(win32::system_path(path)->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  std::wstring buffer(32768, L'\0');
  const DWORD length = ::GetFinalPathNameByHandleW(handle, buffer.data(), 32768, FILE_NAME_NORMALIZED);
  ::CloseHandle(handle);
  // A zero length is the call's failure result.
  return length > 0;
}

TEST_F(LongTree, CanonicalFormOfAPathLongerThanMaxPath) {
  ASSERT_GT(deepest_.size(), std::size_t{MAX_PATH});
  // The trailing "/./" must be resolved away so the last name is still the 80 'd' folder.
  const auto canonical = canonical_path(to_forward_slashes(deepest_) + "/./");
  if (!system_reports_long_final_paths(deepest_)) {
    // What this system cannot report must fail plainly, never come back cut short.
    std::cout << "note: this system reports no final path longer than MAX_PATH (Wine); checked the failure\n";
    ASSERT_FALSE(canonical.ok());
    EXPECT_EQ(canonical.error().code, ERROR_MORE_DATA);
    return;
  }
  ASSERT_TRUE(canonical.ok()) << canonical.error().message();
  EXPECT_TRUE(canonical->starts_with("\\\\?\\")) << *canonical;
  EXPECT_TRUE(canonical->ends_with("\\" + std::string(80, 'd'))) << *canonical;
  EXPECT_EQ(final_name(*canonical), std::string(80, 'd'));
}

// Below MAX_PATH the same chain's canonical form is reported everywhere.
TEST_F(LongTree, CanonicalFormOfItsShorterPart) {
  // Entry 2 is the root plus the 'a' and 'b' levels, short enough to leave room below MAX_PATH.
  const std::string& shorter = folders_[2];
  ASSERT_LT(shorter.size(), std::size_t{MAX_PATH - 20});
  // Stepping up with ".." and back into the 80 'b' folder lands on the same folder.
  const auto canonical = canonical_path(to_forward_slashes(shorter) + "/../" + std::string(80, 'b'));
  ASSERT_TRUE(canonical.ok()) << canonical.error().message();
  EXPECT_TRUE(canonical->starts_with("\\\\?\\")) << *canonical;
  EXPECT_TRUE(canonical->ends_with("\\" + std::string(80, 'a') + "\\" + std::string(80, 'b'))) << *canonical;
}

TEST(WindowsCanonical, ResolvesDotsAndSlashesAndReportsMissingEntries) {
  const std::string temporary = temporary_folder();
  const auto direct = canonical_path(temporary);
  ASSERT_TRUE(direct.ok()) << direct.error().message();
  EXPECT_TRUE(direct->starts_with("\\\\?\\")) << *direct;
  // Going into ".", up with "..", and back down by the folder's own final name must give the same
  // canonical text as the direct call.
  const auto roundabout = canonical_path(to_forward_slashes(join_path(join_path(temporary, "."), "..")) + "/" +
                                         std::string(final_name(*direct)));
  ASSERT_TRUE(roundabout.ok()) << roundabout.error().message();
  EXPECT_EQ(*roundabout, *direct);

  const auto missing = canonical_path(join_path(temporary, "kova-no-such-entry"));
  ASSERT_FALSE(missing.ok());
  // A missing entry fails with a not-found error, and an empty path fails as well.
  EXPECT_TRUE(missing.error().is_not_found()) << missing.error().message();
  EXPECT_FALSE(canonical_path("").ok());
}

}  // namespace
}  // namespace kova::platform
