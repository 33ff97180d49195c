// A chooser opens at the suggested folder, or at the nearest folder above it
// that exists, on real folders.
#include "shell/chooser_start.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_tree.h"

namespace kova::shell {
namespace {

TEST(ChooserStart, OpensAtTheNearestExistingFolder) {
  const testing::TempTree tree;
  const std::string home = tree.dir("home").string();
  tree.file("home/report.txt", "r");
  std::filesystem::create_directory_symlink(home, tree.path("link"));
  struct Case {
    std::string start;
    std::string opens;
  };
  const Case cases[] = {
      {home, home},                                          // exists
      {home + "/", home + "/"},                              // as given when it exists
      {home + "/KovaBackup", home},                          // not made yet
      {home + "/KovaBackup/deeper/still", home},             // several levels missing
      {home + "//KovaBackup//", home},                       // doubled separators
      {home + "/report.txt", home},                          // a file: its folder
      {home + "/report.txt/backup_report.txt", home},        // below a file
      {tree.str() + "/link/KovaBackup", tree.str() + "/link"},  // a link to a folder is a folder
      {"/", "/"},
      {"", ""},
      {"relative-that-does-not-exist/x", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(chooser_start_folder(c.start), c.opens) << c.start;
}

}  // namespace
}  // namespace kova::shell
