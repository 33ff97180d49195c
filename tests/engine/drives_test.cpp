/*
 * Checks how drive and common-folder entries are built for the page. drive_info_from turns one
 * disk record into a display entry with a name, the raw sizes and the formatted sizes.
 * get_quick_folders finds the known folders under the user's home. The folder tests set
 * USERPROFILE and HOME through ScopedEnvironment over a TempTree, so each result depends only on
 * what that test creates.
 */
#include "engine/drives.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/disks.h"
#include "platform/paths.h"
#include "support/temp_tree.h"

namespace kova::drives {
namespace {

using kova::testing::joined;
using kova::testing::kWindows;
using kova::testing::ScopedEnvironment;
using kova::testing::TempTree;

TEST(DriveInfoFrom, NamesTheDiskByLabelOrMountPoint) {
  // The record's fields go in order: label, mount point, total bytes, available bytes, removable.
  // Sizes step by 1024, so 2048 bytes shows as 2.0 KB and 1024 as 1.0 KB.
  const auto labelled = drive_info_from({"Data", "/media/me/Data", 2048, 1024, true});
  // With a label, the name is the label followed by the mount point in parentheses.
  EXPECT_EQ(labelled.name, "Data (/media/me/Data)");
  EXPECT_EQ(labelled.mount_point, "/media/me/Data");
  EXPECT_EQ(labelled.total_bytes, 2048u);
  EXPECT_EQ(labelled.available_bytes, 1024u);
  EXPECT_TRUE(labelled.is_removable);
  EXPECT_EQ(labelled.formatted_total, "2.0 KB");
  EXPECT_EQ(labelled.formatted_available, "1.0 KB");

  // With an empty label the name falls back to "Drive". A zero size formats as "0 B", with no
  // decimal.
  const auto bare = drive_info_from({"", "/", 0, 0, false});
  EXPECT_EQ(bare.name, "Drive (/)");
  EXPECT_EQ(bare.mount_point, "/");
  EXPECT_EQ(bare.formatted_total, "0 B");
  EXPECT_FALSE(bare.is_removable);

  // Drive letters keep the system's own form, backslash included.
  EXPECT_EQ(drive_info_from({"Data", "D:\\", 0, 0, false}).name, "Data (D:\\)");
  EXPECT_EQ(drive_info_from({"Data", "D:\\", 0, 0, false}).mount_point, "D:\\");
  EXPECT_EQ(drive_info_from({"", "E:\\", 0, 0, true}).name, "Drive (E:\\)");

  // Each byte that is not valid UTF-8, in the label or in the mount point, comes out as U+FFFD,
  // encoded as EF BF BD.
  EXPECT_EQ(drive_info_from({"Bad\xFF", "/mnt/x\xFE", 0, 0, false}).name,
            "Bad\xEF\xBF\xBD (/mnt/x\xEF\xBF\xBD)");
}

// Keeps the folders' order, so the assertions below check order as well as membership.
std::vector<std::string> names_of(const std::vector<models::CommonFolder>& folders) {
  std::vector<std::string> names;
  for (const auto& f : folders) names.push_back(f.name);
  return names;
}

// A common folder's path as the page gets it: '/' between names.
std::string page_path(const TempTree& home, const char* name) {
  return platform::to_forward_slashes(joined(home.str(), name));
}

TEST(CommonFolders, UnderHomeInFixedOrder) {
  TempTree home;
  home.dir("Music");
  home.dir("Desktop");
  // Documents exists only as a plain file, yet it is listed. desktop-old matches no known name and
  // is left out.
  home.file("Documents", "a plain file counts too");
  home.dir("desktop-old");
  // USERPROFILE is removed so that the folders come from HOME.
  ScopedEnvironment no_profile("USERPROFILE", std::nullopt);
  ScopedEnvironment with_home("HOME", home.str());

  const auto folders = get_quick_folders();
  // The result follows a fixed order, not the order of creation: Music was made before Desktop but
  // comes last.
  ASSERT_EQ(names_of(folders), (std::vector<std::string>{"Desktop", "Documents", "Music"}));
  EXPECT_EQ(folders[0].path, page_path(home, "Desktop"));
  EXPECT_EQ(folders[2].path, page_path(home, "Music"));
  for (const auto& f : folders) EXPECT_TRUE(f.exists);

  // This second HOME overrides the first for the rest of the test. Joining an empty name gives the
  // home path with a separator at its end.
  ScopedEnvironment with_separator("HOME", joined(home.str(), ""));  // a trailing separator is not doubled
  EXPECT_EQ(get_quick_folders()[0].path, page_path(home, "Desktop"));
}

TEST(CommonFolders, UserProfileWinsOverHome) {
  TempTree home;
  TempTree profile;
  home.dir("Desktop");
  profile.dir("Videos");
  ScopedEnvironment with_home("HOME", home.str());
  {
    ScopedEnvironment with_profile("USERPROFILE", profile.str());
    const auto folders = get_quick_folders();
    // Only Videos is found, and it exists under the profile but not under HOME, so HOME is not
    // consulted while USERPROFILE holds a usable path.
    ASSERT_EQ(names_of(folders), (std::vector<std::string>{"Videos"}));
    EXPECT_EQ(folders[0].path, page_path(profile, "Videos"));
  }
  {
    ScopedEnvironment empty_profile("USERPROFILE", "");  // set but empty: no home at all
    EXPECT_TRUE(get_quick_folders().empty());
  }
  {
    // Not valid text, so HOME is used: bytes that are not UTF-8 on Linux, a
    // lone UTF-16 surrogate (written as WTF-8) on Windows.
    ScopedEnvironment bad_profile("USERPROFILE", kWindows ? "C:\\not\\\xED\xA0\x80\\valid" : "/not/\xFF/valid");
    // Desktop comes from HOME again, just as if USERPROFILE were not set.
    EXPECT_EQ(names_of(get_quick_folders()), (std::vector<std::string>{"Desktop"}));
  }
  ScopedEnvironment no_profile("USERPROFILE", std::nullopt);
  ScopedEnvironment no_home("HOME", std::nullopt);
  // With neither variable set there is no home, and the list is empty.
  EXPECT_TRUE(get_quick_folders().empty());
}

}  // namespace
}  // namespace kova::drives
