#include "engine/selection_size.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <string>
#include <vector>

#include "support/temp_tree.h"
#include "support/test_files.h"

namespace kova::scanner {
namespace {

using kova::testing::joined;
using kova::testing::kWindows;
using kova::testing::LinkKind;
using kova::testing::make_symlink;
using kova::testing::TempTree;
using kova::testing::make_empty_files;

struct Totals {
  std::uint64_t files;
  std::uint64_t bytes;
  bool operator==(const Totals&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Totals& t) {
  return out << t.files << " files, " << t.bytes << " bytes";
}

Totals totals_of(const std::vector<std::string>& paths, const std::vector<std::string>& exclusions = {}) {
  const auto stats = calculate_paths_size(paths, exclusions);
  return {stats.total_files, stats.total_bytes};
}

// Data/a (10), Data/b.tmp (20), Data/Sub/inner.txt (5), Data/Other/inner.txt (3),
// Data/node_modules/x (100), Data/deep/node_modules/y (200), Data2/c (7), single.txt (4)
class Selection : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.file("Data/a", std::string(10, 'a'));
    tree.file("Data/b.tmp", std::string(20, 'b'));
    tree.file("Data/Sub/inner.txt", "12345");
    tree.file("Data/Other/inner.txt", "123");
    tree.file("Data/node_modules/x", std::string(100, 'x'));
    tree.file("Data/deep/node_modules/y", std::string(200, 'y'));
    tree.file("Data2/c", "1234567");
    tree.file("single.txt", "1234");
  }
  std::string at(const std::string& relative) const { return tree.text(relative); }
  TempTree tree;
};

TEST_F(Selection, SizesEachSelectedTreeOnce) {
  const auto stats = calculate_paths_size({at("Data"), joined(at("Data"), ""), at("Data/Sub"), at("Data2")}, {});
  EXPECT_EQ(stats.total_files, 7u);
  EXPECT_EQ(stats.total_bytes, 345u);
  EXPECT_EQ(stats.formatted_bytes, "345 B");
  // Data2 is beside Data, not inside it.
  EXPECT_EQ(totals_of({at("Data2"), at("Data")}), (Totals{7, 345}));
  EXPECT_EQ(totals_of({at("single.txt"), at("single.txt")}), (Totals{1, 4}));
}

TEST_F(Selection, MissingAndEmptySelectionsCountNothing) {
  EXPECT_EQ(totals_of({}), (Totals{0, 0}));
  EXPECT_EQ(totals_of({at("missing"), ""}), (Totals{0, 0}));
  EXPECT_EQ(calculate_paths_size({}, {}).formatted_bytes, "0 B");
}

TEST_F(Selection, ExclusionsApplyToEntriesAndToSelectedPaths) {
  struct Case {
    const char* what;
    std::vector<std::string> paths;
    std::vector<std::string> exclusions;
    Totals expected;
  };
  const std::vector<Case> cases = {
      {"name pattern", {at("Data")}, {"*.tmp"}, {5, 318}},
      {"folder pattern at any depth", {at("Data")}, {"node_modules/*"}, {4, 38}},
      {"relative path below the root", {at("Data")}, {"Sub/inner.txt"}, {5, 333}},
      {"unticked absolute path", {at("Data")}, {at("Data/deep")}, {5, 138}},
      {"selected file by pattern", {at("single.txt"), at("Data2")}, {"*.txt"}, {1, 7}},
      {"selected folder by name", {at("Data2"), at("single.txt")}, {"data2"}, {1, 4}},
      {"selected folder by full path", {at("Data2")}, {at("Data2")}, {0, 0}},
      {"blank patterns exclude nothing", {at("Data")}, {"", "   "}, {6, 338}},
  };
  for (const auto& c : cases) EXPECT_EQ(totals_of(c.paths, c.exclusions), c.expected) << c.what;
}

TEST(SelectionWalk, IgnoresTheSystemsNames) {
  TempTree tree;
  tree.file("Sel/kept", "123");
  tree.file("Sel/$data.bin", "xxxx");
  tree.file("Sel/$Recycle.Bin/junk", "xxxx");
  tree.file("Sel/System Volume Information/junk", "xxxx");
  EXPECT_EQ(totals_of({tree.text("Sel")}), (Totals{1, 3}));
}

// Links below a selected folder are neither counted nor entered; a selected
// link is followed.
TEST(SelectionWalk, LinksBelowAreLeftOutASelectedLinkIsFollowed) {
  TempTree tree;
  tree.file("Sel/kept", "123");
  tree.file("Target/t", std::string(50, 't'));
  if (!make_symlink(tree.path("Target"), tree.path("Sel/dirlink"), LinkKind::Folder) ||
      !make_symlink(tree.path("Target/t"), tree.path("Sel/filelink"))) {
    ASSERT_TRUE(kWindows) << "this system made no link";
    GTEST_SKIP() << "this system made no link (Wine's CreateSymbolicLinkW reports success and makes none); "
                    "a link's kind is covered by WindowsListing.KindsFromTheAttributeWordAndTheReparseTag";
  }
  EXPECT_EQ(totals_of({tree.text("Sel")}), (Totals{1, 3}));
  EXPECT_EQ(totals_of({tree.text("Sel/dirlink")}), (Totals{1, 50}));
  EXPECT_EQ(totals_of({tree.text("Sel/filelink")}), (Totals{1, 50}));
}

#ifndef _WIN32
// A FIFO below a selected folder is no regular file, and a selected FIFO is
// neither file nor folder. (Windows has no FIFOs in a folder.)
TEST(SelectionWalk, IgnoresSpecialFiles) {
  TempTree tree;
  tree.file("Sel/kept", "123");
  ASSERT_EQ(::mkfifo(tree.path("Sel/pipe").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(tree.path("lonely-pipe").c_str(), 0644), 0);
  EXPECT_EQ(totals_of({tree.text("Sel")}), (Totals{1, 3}));
  EXPECT_EQ(totals_of({tree.text("lonely-pipe")}), (Totals{0, 0}));
}
#endif

TEST(SelectionWalk, RelativePathsStartAtTheRoot) {
  TempTree tree;
  tree.file("Root/Sub/deep/f", "12");
  tree.file("Root/Sub/g", "1");
  tree.file("Root/f", "123");
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  // "sub/deep" matches the relative path of the folder, not its name.
  scan_dir_accumulate(tree.text("Root/Sub"), tree.text("Root"), {"Sub/deep"}, files, bytes);
  EXPECT_EQ(files, 1u);
  EXPECT_EQ(bytes, 1u);
  // The counters are added to, not reset.
  scan_dir_accumulate(tree.text("Root"), tree.text("Root"), {}, files, bytes);
  EXPECT_EQ(files, 4u);
  EXPECT_EQ(bytes, 7u);
}

TEST(SelectionWalk, StopsEnteringFoldersPastFiveHundredThousandFiles) {
  if (kova::testing::running_under_wine()) {
    GTEST_SKIP() << "Wine makes a file in about 2 ms, so 500,000 of them take far longer than the test's time "
                    "limit; the limit's rule is covered by TheLimitIsTestedOnEnteringAFolder";
  }
  // A: 500,000 empty files and S/ with two 1-byte files. S is entered whenever
  // it is met (the count is at most 500,000 then), so A gives 500,002 files.
  // B2 comes later and is not entered; the selected file is counted anyway.
  TempTree tree;
  make_empty_files(tree.path("A"), 500'000, "e");
  tree.file("A/S/one", "1");
  tree.file("A/S/two", "2");
  tree.file("B2/b", "12345");
  tree.file("file.bin", "123456789");
  const auto stats = calculate_paths_size({tree.text("file.bin"), tree.text("B2"), tree.text("A")}, {});
  EXPECT_EQ(stats.total_files, 500'003u);
  EXPECT_EQ(stats.total_bytes, 11u);
}

TEST(SelectionWalk, TheLimitIsTestedOnEnteringAFolder) {
  TempTree tree;
  tree.file("B2/b", "12345");
  // Already past the limit on entry: nothing is added.
  std::uint64_t files = kMaxSelectionFiles + 1;
  std::uint64_t bytes = 0;
  scan_dir_accumulate(tree.text("B2"), tree.text("B2"), {}, files, bytes);
  EXPECT_EQ(files, kMaxSelectionFiles + 1);
  EXPECT_EQ(bytes, 0u);
  // At the limit exactly, the folder is still entered.
  files = kMaxSelectionFiles;
  scan_dir_accumulate(tree.text("B2"), tree.text("B2"), {}, files, bytes);
  EXPECT_EQ(files, kMaxSelectionFiles + 1);
  EXPECT_EQ(bytes, 5u);
}

}  // namespace
}  // namespace kova::scanner
