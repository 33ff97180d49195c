#include "engine/scanner.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_tree.h"
#include "support/unprivileged.h"

namespace {

using kova::platform::Timestamp;
using kova::scanner::scan_directory;
using kova::scanner::scan_recursive;
using kova::scanner::ScanMap;
using kova::testing::TempTree;

std::vector<std::string> keys_of(const ScanMap& map) { return map.keys(); }

TEST(ScanDirectory, RecordsFilesAndFoldersWithExactTimes) {
  TempTree t;
  t.file("src/a.txt", "hello");
  t.file("src/sub/b.bin", std::string(1000, 'x'));
  t.dir("src/empty");
  t.set_mtime("src/a.txt", 1'700'000'000, 123'456'789);
  t.set_mtime("src/sub/b.bin", 1'600'000'000, 1);
  t.set_mtime("src/sub", 1'650'000'000, 999'999'999);

  const std::string root = t.path("src").string();
  const ScanMap map = scan_directory(root);
  EXPECT_EQ(keys_of(map), (std::vector<std::string>{"a.txt", "empty", "sub", "sub/b.bin"}));

  const auto a = map.find_record("a.txt");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->path, root + "/a.txt");
  EXPECT_EQ(a->relative, "a.txt");
  EXPECT_EQ(a->size, 5u);
  EXPECT_FALSE(a->is_dir);
  EXPECT_EQ(a->modified, (Timestamp{1'700'000'000, 123'456'789}));

  const auto b = map.find_record("sub/b.bin");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->path, root + "/sub/b.bin");
  EXPECT_EQ(b->size, 1000u);
  EXPECT_EQ(b->modified, (Timestamp{1'600'000'000, 1}));

  const auto sub = map.find_record("sub");
  ASSERT_TRUE(sub);
  EXPECT_TRUE(sub->is_dir);
  EXPECT_EQ(sub->size, 0u);
  EXPECT_EQ(sub->modified, (Timestamp{1'650'000'000, 999'999'999}));

  EXPECT_FALSE(map.find("missing"));
  EXPECT_FALSE(map.find("sub/"));
}

TEST(ScanDirectory, RootWithTrailingSeparatorJoinsWithoutDoubling) {
  TempTree t;
  t.file("src/a.txt", "x");
  const std::string root = t.path("src").string() + "/";
  const auto a = scan_directory(root).find_record("a.txt");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->path, root + "a.txt");
}

TEST(ScanDirectory, KeysAreSortedByTheirBytes) {
  TempTree t;
  // '-' < '.' < '/' < '0' < 'B' < 'a': a folder's own key and the keys below
  // it are not next to each other in byte order.
  for (const char* name : {"a/x", "a/y/z", "a-b", "a.txt", "a0", "B.txt", "ab/c", "a/x.d/q"}) t.file(name, "1");
  const ScanMap map = scan_directory(t.str());
  const std::vector<std::string> keys = keys_of(map);
  EXPECT_EQ(keys, (std::vector<std::string>{"B.txt", "a", "a-b", "a.txt", "a/x", "a/x.d", "a/x.d/q", "a/y",
                                            "a/y/z", "a0", "ab", "ab/c"}));
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

TEST(ScanDirectory, SymbolicLinksBelowTheRootAreNeitherRecordedNorFollowed) {
  TempTree t;
  t.file("outside/secret.txt", "s");
  t.file("src/real.txt", "r");
  std::filesystem::create_symlink(t.path("outside"), t.path("src/dirlink"));
  std::filesystem::create_symlink(t.path("src/real.txt"), t.path("src/filelink"));
  std::filesystem::create_symlink(t.path("nowhere"), t.path("src/dangling"));
  EXPECT_EQ(keys_of(scan_directory(t.path("src").string())), (std::vector<std::string>{"real.txt"}));
}

TEST(ScanDirectory, RootThatIsALinkIsFollowed) {
  TempTree t;
  t.file("real/a.txt", "a");
  t.file("real/sub/b.txt", "b");
  std::filesystem::create_symlink(t.path("real"), t.path("link"));
  const std::string root = t.path("link").string();
  const ScanMap map = scan_directory(root);
  EXPECT_EQ(keys_of(map), (std::vector<std::string>{"a.txt", "sub", "sub/b.txt"}));
  EXPECT_EQ(map.find_record("sub/b.txt")->path, root + "/sub/b.txt");
}

TEST(ScanDirectory, FifosAndSocketsAreNeverRecordedNorOpened) {
  TempTree t;
  t.file("src/plain.txt", "p");
  t.dir("src/deep");
  // Opening a FIFO without a writer would block the scan for good.
  ASSERT_EQ(::mkfifo(t.path("src/pipe").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(t.path("src/deep/pipe2").c_str(), 0644), 0);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = t.path("src/sock").string();
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);

  EXPECT_EQ(keys_of(scan_directory(t.path("src").string())), (std::vector<std::string>{"deep", "plain.txt"}));
  ::close(fd);
}

TEST(ScanDirectory, RootsThatAreNotFoldersScanEmpty) {
  TempTree t;
  t.file("file.txt", "f");
  ASSERT_EQ(::mkfifo(t.path("pipe").c_str(), 0644), 0);
  std::filesystem::create_symlink(t.path("nowhere"), t.path("dangling"));
  for (const char* root : {"missing", "file.txt", "pipe", "dangling"}) {
    SCOPED_TRACE(root);
    EXPECT_TRUE(scan_directory(t.path(root).string()).empty());
  }
}

TEST(ScanDirectory, PseudoFileSystemsAreNeverEntered) {
  // Listing /proc would record thousands of entries that change all the time.
  EXPECT_TRUE(scan_directory("/proc").empty());
  EXPECT_TRUE(scan_directory("/proc/self").empty());
  if (std::filesystem::exists("/sys/kernel")) {
    EXPECT_TRUE(scan_directory("/sys/kernel").empty());
  }
}

TEST(ScanDirectory, NamesThatAreNotUtf8KeepTheirBytes) {
  TempTree t;
  t.file("src/ok.txt", "1");
  t.file("src/bad\xff.txt", "22");
  const ScanMap map = scan_directory(t.path("src").string());
  EXPECT_EQ(keys_of(map), (std::vector<std::string>{"bad\xff.txt", "ok.txt"}));
  EXPECT_EQ(map.find("bad\xff.txt")->size, 2u);
  EXPECT_FALSE(map.find("bad\xEF\xBF\xBD.txt"));
}

TEST(ScanDirectory, TwoNamesReadingAsTheSameTextAreTwoKeysWhateverTheThreads) {
  TempTree t;
  // All three names read as "x\uFFFD" as text; they are three entries.
  t.file("src/x\xfe/inner.txt", "first");
  t.file("src/x\xff/inner.txt", "second!");
  t.file("src/x\xff/only.txt", "o");
  t.file("src/x\xfd", "file");
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    const ScanMap map = scan_directory(t.path("src").string(), threads);
    EXPECT_EQ(keys_of(map), (std::vector<std::string>{"x\xfd", "x\xfe", "x\xfe/inner.txt", "x\xff",
                                                      "x\xff/inner.txt", "x\xff/only.txt"}));
    EXPECT_EQ(map.find("x\xfe/inner.txt")->size, 5u);
    EXPECT_EQ(map.find("x\xff/inner.txt")->size, 7u);
  }
  const ScanMap one = scan_directory(t.path("src").string(), 1);
  const ScanMap four = scan_directory(t.path("src").string(), 4);
  for (const auto& key : one.keys()) {
    EXPECT_EQ(one.find(key)->size, four.find(key)->size) << key;
    EXPECT_EQ(one.find(key)->is_dir, four.find(key)->is_dir) << key;
  }
}

// A tree wide and deep enough that several threads share its folders.
void make_generated_tree(const TempTree& t, const std::string& base) {
  int n = 0;
  for (int a = 0; a < 12; ++a) {
    for (int b = 0; b < (a % 4) + 1; ++b) {
      const std::string folder = base + "/d" + std::to_string(a) + (b > 0 ? "/s" + std::to_string(b) : "");
      t.dir(folder);
      for (int f = 0; f < 7; ++f, ++n) {
        const std::string name = folder + "/f" + std::to_string(f) + (f % 3 == 0 ? ".txt" : "");
        t.file(name, std::string(static_cast<std::size_t>(n % 13), 'z'));
        t.set_mtime(name, 1'700'000'000 + n, n * 7);
      }
    }
  }
  t.file(base + "/d3/s1/s2/s3/deep.txt", "deep");
}

TEST(ScanDirectory, ParallelScanEqualsSequentialScan) {
  TempTree t;
  make_generated_tree(t, "src");
  const std::string root = t.path("src").string();
  const ScanMap sequential = scan_directory(root, 1);
  ASSERT_GT(sequential.size(), 150u);
  for (unsigned threads : {2u, 8u}) {
    const ScanMap parallel = scan_directory(root, threads);
    ASSERT_EQ(parallel.size(), sequential.size());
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
  const std::string root = t.path("root").string();
  ScanMap map(root);
  EXPECT_TRUE(scan_recursive(t.path("root/a").string(), root, map).ok());
  EXPECT_EQ(keys_of(map), (std::vector<std::string>{"a/b", "a/b/c.txt", "a/top.txt"}));

  const auto missing = scan_recursive(t.path("root/none").string(), root, map);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is_not_found());
  EXPECT_EQ(map.size(), 3u);  // what was there stays
}

using kova::testing::run_unprivileged;

TEST(ScanDirectory, UnreadableFoldersContributeOnlyThemselves) {
  TempTree t;
  t.file("src/before.txt", "b");
  t.file("src/locked/hidden.txt", "h");
  t.file("src/locked/inner/deeper.txt", "d");
  t.file("src/listonly/x.txt", "x");    // can be listed, entries cannot be read
  t.file("src/listonly/y.txt", "y");
  t.file("src/zafter/ok.txt", "o");
  ::chmod(t.path("src/locked").c_str(), 0);
  ::chmod(t.path("src/listonly").c_str(), 0444);
  const std::string root = t.path("src").string();
  run_unprivileged(t, [&] {
    const std::vector<std::string> expected{"before.txt", "listonly", "locked", "zafter", "zafter/ok.txt"};
    for (unsigned threads : {1u, 4u}) {
      const ScanMap map = scan_directory(root, threads);
      if (map.keys() != expected) return false;
      if (!map.find("locked")->is_dir || !map.find("listonly")->is_dir) return false;
    }
    ScanMap partial(root);
    const auto result = scan_recursive(root + "/listonly", root, partial);
    return !result.ok() && partial.empty();
  });
}

}  // namespace
