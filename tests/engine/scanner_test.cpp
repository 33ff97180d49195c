/*
 * Tests the scanner. scan_directory lists a root folder into a ScanMap whose keys are paths
 * relative to that root, in the platform's separator form and in byte order; each record holds the
 * full path, the size, the modification time and whether it is a folder. scan_recursive adds one
 * subfolder's entries to an existing map and reports its own listing error. The checks cover times
 * cut to the platform's step, how roots are taken (trailing separator, link, not a folder), links
 * below the root, names that are not valid text, agreement between thread counts, and the
 * all-ASCII flag.
 */
#include "engine/scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_tree.h"

namespace {

using kova::platform::Timestamp;
using kova::scanner::scan_directory;
using kova::scanner::scan_recursive;
using kova::scanner::ScanMap;
using kova::testing::joined;
using kova::testing::kWindows;
using kova::testing::native;
using kova::testing::TempTree;

std::vector<std::string> keys_of(const ScanMap& map) { return map.keys(); }

// Expected keys are written with '/' and passed through native, so one expectation serves both
// platforms; Windows keys use '\' as the separator.
std::vector<std::string> native_keys(const std::vector<std::string>& slashed) {
  std::vector<std::string> keys;
  for (const auto& key : slashed) keys.push_back(native(key));
  return keys;
}

// A time as the platform keeps it: cut to its step.
Timestamp kept(std::int64_t seconds, std::uint32_t nanoseconds) {
  // Cuts the nanoseconds down to a multiple of the platform's step. With a step of 100, for
  // example, 123'456'789 becomes 123'456'700; with a step of 1 it stays as it is.
  const auto step = static_cast<std::uint32_t>(kova::testing::file_time_step_nanoseconds());
  return Timestamp{seconds, nanoseconds - nanoseconds % step};
}

TEST(ScanDirectory, RecordsFilesAndFoldersWithExactTimes) {
  TempTree t;
  t.file("src/a.txt", "hello");
  t.file("src/sub/b.bin", std::string(1000, 'x'));
  t.dir("src/empty");
  t.set_mtime("src/a.txt", 1'700'000'000, 123'456'789);
  t.set_mtime("src/sub/b.bin", 1'600'000'000, 1);
  // sub's time is set after b.bin has been written into it, so creating that file cannot change
  // the folder time being checked.
  t.set_mtime("src/sub", 1'650'000'000, 999'999'999);

  const std::string root = t.text("src");
  const ScanMap map = scan_directory(root);
  EXPECT_EQ(keys_of(map), native_keys({"a.txt", "empty", "sub", "sub/b.bin"}));

  const auto a = map.find_record("a.txt");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->path, joined(root, "a.txt"));
  EXPECT_EQ(a->relative, "a.txt");
  // "hello" is five bytes.
  EXPECT_EQ(a->size, 5u);
  EXPECT_FALSE(a->is_dir);
  EXPECT_EQ(a->modified, kept(1'700'000'000, 123'456'789));

  const auto b = map.find_record(native("sub/b.bin"));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->path, joined(root, "sub/b.bin"));
  EXPECT_EQ(b->size, 1000u);
  EXPECT_EQ(b->modified, kept(1'600'000'000, 1));

  const auto sub = map.find_record("sub");
  ASSERT_TRUE(sub);
  EXPECT_TRUE(sub->is_dir);
  // Folders record size 0 whatever they contain.
  EXPECT_EQ(sub->size, 0u);
  EXPECT_EQ(sub->modified, kept(1'650'000'000, 999'999'999));

  // Lookups take keys exactly as stored: an unknown name and a key with a trailing separator both
  // find nothing.
  EXPECT_FALSE(map.find("missing"));
  EXPECT_FALSE(map.find(native("sub/")));
}

TEST(ScanDirectory, RootWithTrailingSeparatorJoinsWithoutDoubling) {
  TempTree t;
  t.file("src/a.txt", "x");
  // The root already ends in a separator, so a joined path must be root + "a.txt", with no doubled
  // separator.
  const std::string root = t.text("src") + kova::testing::kSeparator;
  const auto a = scan_directory(root).find_record("a.txt");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->path, root + "a.txt");
}

TEST(ScanDirectory, KeysAreSortedByTheirBytes) {
  TempTree t;
  // '-' < '.' < '/' < '0' < 'B' < '\' < 'a': a folder's own key and the
  // keys below it are not next to each other in byte order, and the
  // separator's place differs between the platforms.
  for (const char* name : {"a/x", "a/y/z", "a-b", "a.txt", "a0", "B.txt", "ab/c", "a/x.d/q"}) t.file(name, "1");
  const ScanMap map = scan_directory(t.str());
  const std::vector<std::string> keys = keys_of(map);
  if constexpr (kWindows) {
    EXPECT_EQ(keys, (std::vector<std::string>{"B.txt", "a", "a-b", "a.txt", "a0", "a\\x", "a\\x.d",
                                              "a\\x.d\\q", "a\\y", "a\\y\\z", "ab", "ab\\c"}));
  } else {
    EXPECT_EQ(keys, (std::vector<std::string>{"B.txt", "a", "a-b", "a.txt", "a/x", "a/x.d", "a/x.d/q", "a/y",
                                              "a/y/z", "a0", "ab", "ab/c"}));
  }
  // Confirms that the expected lists themselves are in std::string order.
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

// Links are reached only where this machine makes them: Wine's
// CreateSymbolicLinkW makes none. How the Windows listing tells a link by
// its reparse tag is tested on fake attribute words in
// WindowsListing.KindsFromTheAttributeWordAndTheReparseTag.
#define SKIP_WITHOUT_LINKS(tree)                                                                  \
  if (!kova::testing::links_work((tree).root())) {                                                \
    GTEST_SKIP() << "no symbolic links can be made here (Wine's CreateSymbolicLinkW makes none)"; \
  }

TEST(ScanDirectory, SymbolicLinksBelowTheRootAreNeitherRecordedNorFollowed) {
  TempTree t;
  SKIP_WITHOUT_LINKS(t);
  t.file("outside/secret.txt", "s");
  t.file("src/real.txt", "r");
  using kova::testing::LinkKind;
  using kova::testing::make_symlink;
  // Three links cover a folder link that points outside the tree, a file link and a dangling link;
  // none is recorded, so secret.txt never appears.
  ASSERT_TRUE(make_symlink(t.path("outside"), t.path("src/dirlink"), LinkKind::Folder));
  ASSERT_TRUE(make_symlink(t.path("src/real.txt"), t.path("src/filelink")));
  ASSERT_TRUE(make_symlink(t.path("nowhere"), t.path("src/dangling")));
  EXPECT_EQ(keys_of(scan_directory(t.text("src"))), (std::vector<std::string>{"real.txt"}));
}

TEST(ScanDirectory, RootThatIsALinkIsFollowed) {
  TempTree t;
  SKIP_WITHOUT_LINKS(t);
  t.file("real/a.txt", "a");
  t.file("real/sub/b.txt", "b");
  ASSERT_TRUE(kova::testing::make_symlink(t.path("real"), t.path("link"), kova::testing::LinkKind::Folder));
  const std::string root = t.text("link");
  const ScanMap map = scan_directory(root);
  EXPECT_EQ(keys_of(map), native_keys({"a.txt", "sub", "sub/b.txt"}));
  // Paths keep the root as it was given, through the link, not the target it resolves to.
  EXPECT_EQ(map.find_record(native("sub/b.txt"))->path, joined(root, "sub/b.txt"));
}

TEST(ScanDirectory, RootsThatAreNotFoldersScanEmpty) {
  TempTree t;
  t.file("file.txt", "f");
  // "missing/below" also has a missing parent.
  for (const char* root : {"missing", "file.txt", "missing/below"}) {
    SCOPED_TRACE(root);
    EXPECT_TRUE(scan_directory(t.text(root)).empty());
  }
}

// Names the platform's text cannot hold exactly: bytes that are not UTF-8 on
// Linux, unpaired surrogates on Windows (carried as WTF-8). Each keeps its
// own key, never its replacement character's.
const std::string& odd_name(int i) {
  static const std::string posix[] = {"x\xfd", "x\xfe", "x\xff"};
  static const std::string windows[] = {"x\xED\xA0\x80", "x\xED\xA0\x81", "x\xED\xA0\x82"};
  // Index i picks the name in the same position on either platform, so tests call odd_name once
  // for both.
  return kWindows ? windows[i] : posix[i];
}

TEST(ScanDirectory, NamesThatAreNotUtf8KeepTheirBytes) {
  if (kWindows && kova::testing::running_under_wine()) {
    GTEST_SKIP() << "Wine keeps names as UTF-8 on the host, which has no form for an unpaired surrogate; the "
                    "WTF-8 form is tested in WindowsPaths.NamesThatAreNotValidUtf16TravelAsWtf8";
  }
  TempTree t;
  t.file("src/ok.txt", "1");
  t.file("src/bad" + odd_name(2) + ".txt", "22");
  const ScanMap map = scan_directory(t.text("src"));
  EXPECT_EQ(keys_of(map), (std::vector<std::string>{"bad" + odd_name(2) + ".txt", "ok.txt"}));
  ASSERT_TRUE(map.find("bad" + odd_name(2) + ".txt"));
  EXPECT_EQ(map.find("bad" + odd_name(2) + ".txt")->size, 2u);
  // The spelling that lossy conversion would give must not be a key.
  EXPECT_FALSE(map.find("badx\xEF\xBF\xBD.txt"));
}

TEST(ScanDirectory, TwoNamesReadingAsTheSameTextAreTwoKeysWhateverTheThreads) {
  if (kWindows && kova::testing::running_under_wine()) {
    GTEST_SKIP() << "Wine keeps names as UTF-8 on the host, which has no form for an unpaired surrogate; the "
                    "WTF-8 form is tested in WindowsPaths.NamesThatAreNotValidUtf16TravelAsWtf8";
  }
  TempTree t;
  // All three names read as "x\uFFFD" as text; they are three entries.
  t.file("src/" + odd_name(1) + "/inner.txt", "first");
  t.file("src/" + odd_name(2) + "/inner.txt", "second!");
  t.file("src/" + odd_name(2) + "/only.txt", "o");
  t.file("src/" + odd_name(0), "file");
  // Builds a child key from an odd folder name with the platform's separator.
  const auto in = [](int i, const std::string& name) {
    return odd_name(i) + kova::testing::kSeparator + name;
  };
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    const ScanMap map = scan_directory(t.text("src"), threads);
    // Byte order puts each odd folder directly before its own children, since a key sorts before
    // every longer key it begins.
    EXPECT_EQ(keys_of(map), (std::vector<std::string>{odd_name(0), odd_name(1), in(1, "inner.txt"),
                                                      odd_name(2), in(2, "inner.txt"), in(2, "only.txt")}));
    ASSERT_TRUE(map.find(in(1, "inner.txt")));
    ASSERT_TRUE(map.find(in(2, "inner.txt")));
    // The sizes 5 ("first") and 7 ("second!") tell apart the two inner.txt files whose parents
    // read alike as text.
    EXPECT_EQ(map.find(in(1, "inner.txt"))->size, 5u);
    EXPECT_EQ(map.find(in(2, "inner.txt"))->size, 7u);
  }
  // Compares every key from the one-thread scan with the four-thread scan, by size and by kind.
  const ScanMap one = scan_directory(t.text("src"), 1);
  const ScanMap four = scan_directory(t.text("src"), 4);
  for (const auto& key : one.keys()) {
    ASSERT_TRUE(four.find(key)) << key;
    EXPECT_EQ(one.find(key)->size, four.find(key)->size) << key;
    EXPECT_EQ(one.find(key)->is_dir, four.find(key)->is_dir) << key;
  }
}

// A tree wide and deep enough that several threads share its folders.
void make_generated_tree(const TempTree& t, const std::string& base) {
  // n counts files across all folders, so each file gets its own time and a size of n % 13 bytes.
  int n = 0;
  for (int a = 0; a < 12; ++a) {
    // Folder a gets (a % 4) + 1 folders: d0 alone, while for a = 3 they are d3, d3/s1, d3/s2 and
    // d3/s3. That gives 30 folders with 7 files each, 210 files in all.
    for (int b = 0; b < (a % 4) + 1; ++b) {
      const std::string folder = base + "/d" + std::to_string(a) + (b > 0 ? "/s" + std::to_string(b) : "");
      t.dir(folder);
      for (int f = 0; f < 7; ++f, ++n) {
        // Files 0, 3 and 6 of each folder get a ".txt" suffix.
        const std::string name = folder + "/f" + std::to_string(f) + (f % 3 == 0 ? ".txt" : "");
        t.file(name, std::string(static_cast<std::size_t>(n % 13), 'z'));
        t.set_mtime(name, 1'700'000'000 + n, n * 7);
      }
    }
  }
  // Adds a chain of folders below d3/s1, bringing the tree to 243 keys.
  t.file(base + "/d3/s1/s2/s3/deep.txt", "deep");
}

TEST(ScanDirectory, ParallelScanEqualsSequentialScan) {
  TempTree t;
  make_generated_tree(t, "src");
  const std::string root = t.text("src");
  const ScanMap sequential = scan_directory(root, 1);
  ASSERT_GT(sequential.size(), 150u);
  for (unsigned threads : {2u, 8u}) {
    const ScanMap parallel = scan_directory(root, threads);
    ASSERT_EQ(parallel.size(), sequential.size());
    // Comparing by index means the order must match as well as the contents.
    for (std::size_t i = 0; i < sequential.size(); ++i) {
      const auto a = sequential.at(i);
      const auto b = parallel.at(i);
      EXPECT_EQ(a.key, b.key);
      EXPECT_EQ(a.size, b.size);
      EXPECT_EQ(a.modified, b.modified);
      EXPECT_EQ(a.is_dir, b.is_dir);
    }
  }
}

TEST(ScanRecursive, AddsKeysRelativeToTheRootAndReportsItsOwnListingError) {
  TempTree t;
  t.file("root/a/b/c.txt", "c");
  t.file("root/a/top.txt", "t");
  const std::string root = t.text("root");
  ScanMap map(root);
  // Keys are relative to the given root, not to the folder scanned, and that folder ("a") is
  // itself not added.
  EXPECT_TRUE(scan_recursive(t.text("root/a"), root, map).ok());
  EXPECT_EQ(keys_of(map), native_keys({"a/b", "a/b/c.txt", "a/top.txt"}));

  const auto missing = scan_recursive(t.text("root/none"), root, map);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is_not_found());
  // A failing call leaves earlier entries in place.
  EXPECT_EQ(map.size(), 3u);  // what was there stays
}

// The planner skips its look for names that differ only in normalisation
// when a map says none of its keys leaves ASCII; one such name anywhere, or
// a folder above plain names, must say otherwise.
TEST(ScanDirectory, SaysWhetherEveryKeyIsAscii) {
  TempTree t;
  t.file("plain/a/b/c.txt", "c");
  t.file("deep/a/b/caf\xC3\xA9.txt", "e");
  t.file("folder/\xC3\xA9t\xC3\xA9/plain.txt", "p");
  for (const unsigned threads : {1U, 4U}) {
    EXPECT_TRUE(scan_directory(t.text("plain"), threads).all_keys_ascii());
    EXPECT_FALSE(scan_directory(t.text("deep"), threads).all_keys_ascii());
    EXPECT_FALSE(scan_directory(t.text("folder"), threads).all_keys_ascii());
    // A missing root gives an empty map, which counts as all ASCII.
    EXPECT_TRUE(scan_directory(t.text("missing"), threads).all_keys_ascii());
  }
  // Keys added below a folder whose own key is not ASCII.
  ScanMap map(t.text("folder"));
  ASSERT_TRUE(scan_recursive(t.text("folder/\xC3\xA9t\xC3\xA9"), t.text("folder"), map).ok());
  EXPECT_FALSE(map.all_keys_ascii());
}

}  // namespace
