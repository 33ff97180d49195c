#include "engine/folder_tree.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/dir_size_walk.h"
#include "platform/paths.h"
#include "support/temp_tree.h"
#include "support/test_files.h"

namespace kova::scanner {
namespace {

namespace fs = std::filesystem;
using kova::testing::kWindows;
using kova::testing::LinkKind;
using kova::testing::make_symlink;
using kova::testing::TempTree;
using kova::testing::make_empty_files;
using models::TreeNode;

std::vector<std::string> names_of(const std::vector<TreeNode>& nodes) {
  std::vector<std::string> names;
  for (const auto& node : nodes) names.push_back(node.name);
  return names;
}

const TreeNode& node_named(const std::vector<TreeNode>& nodes, const std::string& name) {
  const auto it = std::find_if(nodes.begin(), nodes.end(), [&](const TreeNode& n) { return n.name == name; });
  if (it == nodes.end()) throw std::runtime_error("no node named " + name);
  return *it;
}

[[maybe_unused]] bool has_node(const std::vector<TreeNode>& nodes, const std::string& name) {
  return std::any_of(nodes.begin(), nodes.end(), [&](const TreeNode& n) { return n.name == name; });
}

// A path in a tree node: '/' between names on both systems.
std::string page_path(const TempTree& tree, std::string_view relative = {}) {
  return kova::platform::to_forward_slashes(tree.text(relative));
}

// Steps around a test that needs links where the system made none.
#define SKIP_WITHOUT_LINKS(made)                                                                                      \
  if (!(made)) {                                                                                                      \
    ASSERT_TRUE(kWindows) << "this system made no link";                                                              \
    GTEST_SKIP() << "this system made no link (Wine's CreateSymbolicLinkW reports success and makes none); "          \
                    "a link's kind is covered by WindowsListing.KindsFromTheAttributeWordAndTheReparseTag";           \
  }

// root/a.txt (3), root/Empty/, root/Sub/inner.txt (5), root/Sub/Deep/d.txt (7),
// root/Sub/Empty/
class ListingTree : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.file("a.txt", "abc");
    tree.dir("Empty");
    tree.file("Sub/inner.txt", "12345");
    tree.file("Sub/Deep/d.txt", "1234567");
    tree.dir("Sub/Empty");
  }
  TempTree tree;
};

TEST(ScanFolderTree, UnlistablePathsGiveAnEmptyList) {
  TempTree tree;
  tree.file("plain.txt", "x");
  EXPECT_TRUE(scan_folder_tree(tree.text("plain.txt"), 1).empty());
  EXPECT_TRUE(scan_folder_tree(tree.text("missing"), 1).empty());
  EXPECT_TRUE(scan_folder_tree("", 1).empty());
  EXPECT_TRUE(scan_folder_tree(kova::testing::utf8_of(tree.dir("Empty")), 1).empty());
}

TEST_F(ListingTree, DepthZeroListsEntriesWithSizesAndNoChildren) {
  const auto nodes = scan_folder_tree(tree.str(), 0);
  ASSERT_EQ(names_of(nodes), (std::vector<std::string>{"Empty", "Sub", "a.txt"}));
  EXPECT_TRUE(nodes[0].is_dir);
  EXPECT_EQ(nodes[0].size, 0u);
  EXPECT_EQ(nodes[0].formatted_size, "0 B");
  EXPECT_EQ(nodes[1].size, 12u);
  EXPECT_EQ(nodes[1].formatted_size, "12 B");
  EXPECT_EQ(nodes[1].path, page_path(tree, "Sub"));
  EXPECT_FALSE(nodes[2].is_dir);
  EXPECT_EQ(nodes[2].size, 3u);
  for (const auto& node : nodes) EXPECT_FALSE(node.children.has_value()) << node.name;
}

TEST_F(ListingTree, DepthOneListsOneLevelOfChildren) {
  const auto nodes = scan_folder_tree(tree.str(), 1);
  const auto& empty = node_named(nodes, "Empty");
  ASSERT_TRUE(empty.children.has_value());
  EXPECT_TRUE(empty.children->empty());  // listed and empty: [] rather than null

  const auto& sub = node_named(nodes, "Sub");
  ASSERT_TRUE(sub.children.has_value());
  ASSERT_EQ(names_of(*sub.children), (std::vector<std::string>{"Deep", "Empty", "inner.txt"}));
  const auto& deep = (*sub.children)[0];
  EXPECT_EQ(deep.size, 7u);  // sized though not listed
  EXPECT_FALSE(deep.children.has_value());
  EXPECT_EQ(deep.path, page_path(tree, "Sub/Deep"));
  EXPECT_FALSE((*sub.children)[1].children.has_value());
  EXPECT_FALSE(node_named(nodes, "a.txt").children.has_value());
}

TEST_F(ListingTree, DepthTwoListsTheSecondLevel) {
  const auto nodes = scan_folder_tree(tree.str(), 2);
  const auto& sub = node_named(nodes, "Sub");
  const auto& deep = node_named(*sub.children, "Deep");
  ASSERT_TRUE(deep.children.has_value());
  ASSERT_EQ(names_of(*deep.children), (std::vector<std::string>{"d.txt"}));
  EXPECT_EQ((*deep.children)[0].path, page_path(tree, "Sub/Deep/d.txt"));
  EXPECT_FALSE((*deep.children)[0].children.has_value());
  const auto& inner_empty = node_named(*sub.children, "Empty");
  ASSERT_TRUE(inner_empty.children.has_value());
  EXPECT_TRUE(inner_empty.children->empty());
}

// Without sizes the same entries come back, in the same order and with the
// same children; only the folders' sizes are left unknown.
void expect_same_but_folder_sizes_left(const std::vector<TreeNode>& left, const std::vector<TreeNode>& walked) {
  ASSERT_EQ(names_of(left), names_of(walked));
  for (std::size_t i = 0; i < left.size(); ++i) {
    const TreeNode& a = left[i];
    const TreeNode& b = walked[i];
    EXPECT_EQ(a.path, b.path);
    EXPECT_EQ(a.is_dir, b.is_dir) << a.path;
    if (a.is_dir) {
      EXPECT_EQ(a.size, 0u) << a.path;
      EXPECT_EQ(a.formatted_size, "") << a.path;
    } else {
      EXPECT_EQ(a.size, b.size) << a.path;
      EXPECT_EQ(a.formatted_size, b.formatted_size) << a.path;
    }
    ASSERT_EQ(a.children.has_value(), b.children.has_value()) << a.path;
    if (a.children) expect_same_but_folder_sizes_left(*a.children, *b.children);
  }
}

TEST_F(ListingTree, FolderSizesCanBeLeftForLater) {
  tree.file("Sub/big.bin", std::string(2000, 'b'));
  for (const std::uint64_t depth : {0u, 1u, 2u}) {
    SCOPED_TRACE(depth);
    expect_same_but_folder_sizes_left(scan_folder_tree(tree.str(), depth, FolderSizes::Left),
                                      scan_folder_tree(tree.str(), depth));
  }
}

TEST_F(ListingTree, TrailingSeparatorGivesTheSamePaths) {
  const auto plain = scan_folder_tree(tree.str(), 1);
  const auto trailing = scan_folder_tree(kova::testing::joined(tree.str(), ""), 1);
  ASSERT_EQ(plain.size(), trailing.size());
  for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(plain[i].path, trailing[i].path);
}

TEST(ScanFolderTree, SortsFoldersFirstThenByLowerCasedName) {
  TempTree tree;
  tree.file("a.txt");
  tree.dir("b");
  tree.file("abcd");
  tree.file("abc");
  tree.file("Zeta");
  tree.file("alpha");
  tree.file("_x");
  tree.file("a");
  tree.file("\xC3\x84rger");  // Ärger: lower-cased C3 A4, after every ASCII letter, before é (C3 A9)
  tree.file("zebra");
  tree.file(
      "\xC3\x89"
      "b");  // Éb sorts after éa
  tree.file(
      "\xC3\xA9"
      "a");
  const auto nodes = scan_folder_tree(tree.str(), 0);
  EXPECT_EQ(names_of(nodes), (std::vector<std::string>{"b", "_x", "a", "a.txt", "abc", "abcd", "alpha",
                                                       "zebra", "Zeta", "\xC3\x84rger",
                                                       "\xC3\xA9"
                                                       "a",
                                                       "\xC3\x89"
                                                       "b"}));
}

#ifndef _WIN32
// (On Windows names that differ only in letter case are one name.)
TEST(ScanFolderTree, NamesEqualWithoutCaseKeepListingOrder) {
  TempTree tree;
  tree.file("Alpha");
  tree.file("alpha");
  tree.file("ALPHA");
  std::vector<std::string> listing_order;
  for (const auto& entry : fs::directory_iterator(tree.root()))
    listing_order.push_back(entry.path().filename());
  EXPECT_EQ(names_of(scan_folder_tree(tree.str(), 0)), listing_order);
}
#endif

TEST(ScanFolderTree, NamesThatAreNotUtf8AreShownLossilyButStillWalked) {
  TempTree tree;
  tree.file(
      "bad\xFF"
      "dir/inner/f",
      "12345");
  tree.file("bad\xFE.txt", "12");
  const auto nodes = scan_folder_tree(tree.str(), 1);
  ASSERT_EQ(names_of(nodes), (std::vector<std::string>{"bad\xEF\xBF\xBD"
                                                       "dir",
                                                       "bad\xEF\xBF\xBD.txt"}));
  EXPECT_EQ(nodes[0].path, page_path(tree) +
                               "/bad\xEF\xBF\xBD"
                               "dir");
  EXPECT_EQ(nodes[0].size, 5u);  // walked through its real name
  ASSERT_EQ(names_of(*nodes[0].children), (std::vector<std::string>{"inner"}));
  EXPECT_EQ((*nodes[0].children)[0].size, 5u);
  EXPECT_EQ(nodes[1].size, 2u);
}

TEST(CompareTreeNodes, OrdersByKindThenFullLowerCase) {
  struct Case {
    const char* a;
    bool a_dir;
    const char* b;
    bool b_dir;
    bool a_first;
    bool b_first;
  };
  const Case cases[] = {
      {"b", true, "a.txt", false, true, false},    // a folder before a file
      {"abc", false, "abcd", false, true, false},  // a prefix sorts first
      {"alpha", false, "Zeta", false, true, false},
      {"_x", false, "a", false, true, false},
      {"Alpha", false, "alpha", false, false, false},  // equal for the sort
      // U+0130 lower-cases to "i" + U+0307 under the full mapping, so it
      // sorts after "ic" (a simple mapping to "i" would sort it first).
      {"\xC4\xB0", false, "ic", false, false, true},
      {"\xC3\x84", true, "z", true, false, true},
  };
  for (const auto& c : cases) {
    TreeNode a{c.a, "", c.a_dir, 0, "", std::nullopt};
    TreeNode b{c.b, "", c.b_dir, 0, "", std::nullopt};
    EXPECT_EQ(compare_tree_nodes(a, b), c.a_first) << c.a << " vs " << c.b;
    EXPECT_EQ(compare_tree_nodes(b, a), c.b_first) << c.b << " vs " << c.a;
  }
}

TEST(ScanFolderTree, LeavesOutSystemNamesButSizesTheirFiles) {
  TempTree tree;
  tree.file("$Recycle.Bin/junk", "xx");
  tree.file("$data.bin", "xx");
  tree.file("System Volume Information/tracking", "xx");
  // The system's folder in other letter case: the same folder on Windows, a
  // user's folder of another name on Linux.
  tree.file("system volume information/kept", "xx");
  tree.file("Sized/$data.bin", "1234");
  tree.file("Sized/$Hidden/skipped", "123456789");
  tree.file("Sized/System Volume Information/skipped", "123456789");
  const auto nodes = scan_folder_tree(tree.str(), 1);
  EXPECT_EQ(names_of(nodes), (kWindows ? std::vector<std::string>{"Sized"}
                                       : std::vector<std::string>{"Sized", "system volume information"}));
  // A '$' file counts towards its folder's size; '$' folders are not entered.
  EXPECT_EQ(node_named(nodes, "Sized").size, 4u);
  EXPECT_EQ(calculate_dir_size(tree.text("Sized")), 4u);
}

TEST(ScanFolderTree, FollowsLinksToFoldersAndFiles) {
  TempTree tree;
  tree.file("Data/real/f", "1234567890");
  tree.file("Elsewhere/g", std::string(20, 'g'));
  SKIP_WITHOUT_LINKS(make_symlink(tree.path("Elsewhere"), tree.path("Data/link"), LinkKind::Folder) &&
                     make_symlink(tree.path("Elsewhere/g"), tree.path("Data/file-link")) &&
                     make_symlink(tree.path("nowhere"), tree.path("Data/dangling")));

  // The listed folder's size leaves the linked files out.
  const auto top = scan_folder_tree(tree.str(), 1);
  const auto& data = node_named(top, "Data");
  EXPECT_EQ(data.size, 10u);
  EXPECT_EQ(calculate_dir_size(tree.text("Data")), 10u);

  // Inside it, the link is a folder sized and listed through the link.
  const auto& link = node_named(*data.children, "link");
  EXPECT_TRUE(link.is_dir);
  EXPECT_EQ(link.size, 20u);
  EXPECT_EQ(link.path, page_path(tree, "Data/link"));
  const auto inside = scan_folder_tree(tree.text("Data"), 1);
  EXPECT_EQ(names_of(*node_named(inside, "link").children), (std::vector<std::string>{"g"}));
  EXPECT_EQ(node_named(inside, "link").children->front().path, page_path(tree, "Data/link/g"));

  const auto& file_link = node_named(inside, "file-link");
  EXPECT_FALSE(file_link.is_dir);
  EXPECT_EQ(file_link.size, 20u);
  const auto& dangling = node_named(inside, "dangling");
  EXPECT_FALSE(dangling.is_dir);
  EXPECT_EQ(dangling.size, 0u);
  EXPECT_FALSE(dangling.children.has_value());

  // A walk that starts at a link follows it.
  EXPECT_EQ(calculate_dir_size(tree.text("Data/link")), 20u);
}

TEST(ScanFolderTree, LinkBackToAnAncestorEndsTheDescent) {
  TempTree tree;
  tree.file("A/f", "12");
  SKIP_WITHOUT_LINKS(make_symlink(tree.root(), tree.path("A/up"), LinkKind::Folder) &&  // back to the listed folder
                     make_symlink(tree.path("A"), tree.path("A/self"), LinkKind::Folder));

  const auto deep = scan_folder_tree(tree.str(), 40);
  const auto& a = node_named(deep, "A");
  EXPECT_EQ(a.size, 2u);
  const auto& up = node_named(*a.children, "up");
  EXPECT_TRUE(up.is_dir);
  ASSERT_TRUE(up.children.has_value());
  EXPECT_TRUE(up.children->empty());
  EXPECT_EQ(up.size, 2u);  // the walk behind a link does not follow links
  const auto& self = node_named(*a.children, "self");
  ASSERT_TRUE(self.children.has_value());
  EXPECT_TRUE(self.children->empty());

  // Depth 1 lists the link's target once, as for any folder.
  const auto shallow = scan_folder_tree(tree.text("A"), 1);
  EXPECT_EQ(names_of(*node_named(shallow, "up").children), (std::vector<std::string>{"A"}));
  EXPECT_EQ(names_of(*node_named(shallow, "self").children), (std::vector<std::string>{"self", "up", "f"}));
}

#ifndef _WIN32
// FIFOs and pseudo file systems are Linux's; Windows has neither in a folder.
TEST(ScanFolderTree, FifosAreNeitherListedNorOpened) {
  TempTree tree;
  tree.file("Sub/data", "123");
  ASSERT_EQ(::mkfifo(tree.path("pipe").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(tree.path("Sub/pipe").c_str(), 0644), 0);
  // Opening a FIFO for reading would block here until a writer came.
  const auto nodes = scan_folder_tree(tree.str(), 1);
  EXPECT_EQ(names_of(nodes), (std::vector<std::string>{"Sub"}));
  EXPECT_EQ(names_of(*nodes[0].children), (std::vector<std::string>{"data"}));
  EXPECT_EQ(nodes[0].size, 3u);
}

TEST(ScanFolderTree, PseudoFileSystemIsListedButNeverEntered) {
  const auto root = scan_folder_tree("/", 1);
  if (!has_node(root, "proc") || !fs::exists("/proc/self")) GTEST_SKIP() << "no /proc here";
  const auto& proc = node_named(root, "proc");
  EXPECT_TRUE(proc.is_dir);
  EXPECT_EQ(proc.size, 0u);
  ASSERT_TRUE(proc.children.has_value());
  EXPECT_TRUE(proc.children->empty());
  EXPECT_EQ(proc.path, "/proc");
  // Started inside it, nothing is listed or sized either.
  EXPECT_TRUE(scan_folder_tree("/proc", 1).empty());
  EXPECT_EQ(calculate_dir_size("/proc"), 0u);
}
#endif

// Every folder in a listing carries what its own walk gives, however the
// listing came by the figure.
void expect_sizes_of_own_walks(const std::vector<TreeNode>& nodes) {
  for (const auto& node : nodes) {
    if (node.is_dir) {
      EXPECT_EQ(node.size, calculate_dir_size(node.path)) << node.path;
    }
    if (node.children) expect_sizes_of_own_walks(*node.children);
  }
}

TEST_F(ListingTree, FolderSizesAreThoseOfTheirOwnWalks) {
  expect_sizes_of_own_walks(scan_folder_tree(tree.str(), 2));
}

// The walk taken up again slice after slice, as the background sizing does.
std::uint64_t walked_in_slices(const std::string& folder, std::uint64_t slice) {
  DirSizeWalk walk(folder);
  while (!walk.step(slice)) {
  }
  EXPECT_LE(walk.entries_read(), kMaxWalkEntries + 1);
  return walk.total();
}

TEST(DirSizeWalk, SlicesGiveTheFigureOfOneWalk) {
  // Links, system names, an unreadable folder and nested folders all on the
  // way of one walk.
  TempTree tree;
  tree.file("top/a.txt", "abc");
  tree.file("top/$data.bin", "12345");                    // a system-named file counts
  tree.file("top/$Recycle.Bin/gone.txt", "not counted");  // a system-named folder is not entered
  tree.file("top/x/y/z.txt", std::string(300, 'z'));
  tree.file("top/x/w.txt", std::string(40, 'w'));
  tree.file("top/locked/secret.txt", "0123456789");
  tree.file("elsewhere/far.txt", std::string(777, 'f'));
  // Links add nothing to the figure; where the system makes none (Wine) the
  // walk is compared without them.
  const bool links = make_symlink(tree.path("elsewhere"), tree.path("top/link"), LinkKind::Folder) &&
                     make_symlink(tree.path("elsewhere/far.txt"), tree.path("top/file-link"));
  EXPECT_TRUE(links || kWindows);
  const std::string top = tree.text("top");
#ifndef _WIN32
  ::chmod(tree.path("top/locked").c_str(), 0);
  const std::uint64_t whole = calculate_dir_size(top);
  // Root reads every folder; elsewhere the locked folder adds nothing.
  EXPECT_TRUE(whole == 348u || (whole == 358u && ::geteuid() == 0)) << whole;
#else
  // Nothing here takes the folder from its reader (a DACL would; Wine
  // enforces none), so its file counts.
  const std::uint64_t whole = calculate_dir_size(top);
  EXPECT_EQ(whole, 358u);
#endif
  for (const std::uint64_t slice : {1u, 2u, 3u, 5u, 100u}) {
    EXPECT_EQ(walked_in_slices(top, slice), whole) << slice;
  }
  // A walk given no time at all still reads one entry per step.
  DirSizeWalk timed(top);
  while (!timed.step(100, std::chrono::steady_clock::now())) {
  }
  EXPECT_EQ(timed.total(), whole);
}

TEST(CalculateDirSize, ReadsAtMostTwoHundredThousandEntries) {
  if (kova::testing::running_under_wine()) {
    GTEST_SKIP() << "Wine makes a file in about 2 ms, so 200,000 of them take far longer than the test's time "
                    "limit; slices ending anywhere in a walk are covered by DirSizeWalk.SlicesGiveTheFigureOfOneWalk";
  }
  // top: f (1000 bytes) and s/; s: N empty files and t/; t: g (7 bytes).
  // The walk reads top, then s, then t, so g is entry 2 + (N + 1) + 1.
  TempTree tree;
  tree.file("top/f", std::string(1000, 'f'));
  tree.file("top/s/t/g", "1234567");
  make_empty_files(tree.path("top/s"), 199'996, "f");
  EXPECT_EQ(calculate_dir_size(tree.text("top")), 1007u);  // g is entry 200,000
  EXPECT_EQ(walked_in_slices(tree.text("top"), 4096), 1007u);
  make_empty_files(tree.path("top/s"), 1, "extra");
  EXPECT_EQ(calculate_dir_size(tree.text("top")), 1000u);  // g would be entry 200,001
  // Slices end anywhere: at the cap, on a folder's last entry, inside one.
  for (const std::uint64_t slice : {1u, 2u, 4096u, 199'999u, 200'000u}) {
    EXPECT_EQ(walked_in_slices(tree.text("top"), slice), 1000u) << slice;
  }

  // In a listing the capped walk of top stops inside s, so s is sized by a
  // walk of its own (199,999 entries, under the cap).
  const auto nodes = scan_folder_tree(tree.str(), 1);
  const auto& top = node_named(nodes, "top");
  EXPECT_EQ(top.size, 1000u);
  EXPECT_EQ(node_named(*top.children, "s").size, 7u);
  expect_sizes_of_own_walks(nodes);
}

}  // namespace
}  // namespace kova::scanner
