// The scan of what only POSIX has: FIFOs and sockets, pseudo file systems,
// and folders that permission bits make unreadable.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/scanner.h"
#include "support/temp_tree.h"
#include "support/unprivileged.h"

namespace {

using kova::scanner::scan_directory;
using kova::scanner::scan_recursive;
using kova::scanner::ScanMap;
using kova::testing::TempTree;

// Copies the map's keys into a vector so EXPECT_EQ compares whole key lists and prints both lists
// on a mismatch.
std::vector<std::string> keys_of(const ScanMap& map) { return map.keys(); }

TEST(ScanDirectory, FifosAndSocketsAreNeverRecordedNorOpened) {
  TempTree t;
  t.file("src/plain.txt", "p");
  t.dir("src/deep");
  // Opening a FIFO without a writer would block the scan for good.
  ASSERT_EQ(::mkfifo(t.path("src/pipe").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(t.path("src/deep/pipe2").c_str(), 0644), 0);
  // Binding a Unix domain socket to a path creates a socket node at src/sock, so the listing meets
  // one without the test having to listen or accept.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = t.path("src/sock").string();
  // sun_path must hold the path and its terminating NUL, which the memcpy copies with size() + 1;
  // a longer temporary path could not be bound.
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);

  // Only the folder and the plain file remain. The FIFO inside deep is skipped as well, so the
  // rule also holds while recursing, and the expected order is byte order.
  EXPECT_EQ(keys_of(scan_directory(t.path("src").string())), (std::vector<std::string>{"deep", "plain.txt"}));
  ::close(fd);
}

TEST(ScanDirectory, RootsThatAreFifosOrDanglingLinksScanEmpty) {
  TempTree t;
  ASSERT_EQ(::mkfifo(t.path("pipe").c_str(), 0644), 0);
  std::filesystem::create_symlink(t.path("nowhere"), t.path("dangling"));
  // A FIFO and a link to a missing target both give an empty map as the root, with no error and no
  // blocking open of the pipe.
  for (const char* root : {"pipe", "dangling"}) {
    SCOPED_TRACE(root);
    EXPECT_TRUE(scan_directory(t.path(root).string()).empty());
  }
}

TEST(ScanDirectory, PseudoFileSystemsAreNeverEntered) {
  // Listing /proc would record thousands of entries that change all the time.
  EXPECT_TRUE(scan_directory("/proc").empty());
  EXPECT_TRUE(scan_directory("/proc/self").empty());
  // The /sys check runs only where that folder exists.
  if (std::filesystem::exists("/sys/kernel")) {
    EXPECT_TRUE(scan_directory("/sys/kernel").empty());
  }
}

using kova::testing::run_unprivileged;

TEST(ScanDirectory, UnreadableFoldersContributeOnlyThemselves) {
  TempTree t;
  t.file("src/before.txt", "b");
  t.file("src/locked/hidden.txt", "h");
  t.file("src/locked/inner/deeper.txt", "d");
  t.file("src/listonly/x.txt", "x");  // can be listed, entries cannot be read
  t.file("src/listonly/y.txt", "y");
  t.file("src/zafter/ok.txt", "o");
  ::chmod(t.path("src/locked").c_str(), 0);
  ::chmod(t.path("src/listonly").c_str(), 0444);
  const std::string root = t.path("src").string();
  // Permission bits do not bind a privileged user, so the checks go through run_unprivileged; the
  // lambda returns true only if every check below holds.
  run_unprivileged(t, [&] {
    // Each unreadable folder is kept as a key marked as a folder, with no children. The keys of
    // zafter, which sorts after both, show that the scan carries on past them.
    const std::vector<std::string> expected{"before.txt", "listonly", "locked", "zafter", "zafter/ok.txt"};
    for (unsigned threads : {1u, 4u}) {
      const ScanMap map = scan_directory(root, threads);
      if (map.keys() != expected) return false;
      if (!map.find("locked")->is_dir || !map.find("listonly")->is_dir) return false;
    }
    // Scanning the list-only folder directly must report failure and add nothing, not even the
    // names it could list.
    ScanMap partial(root);
    const auto result = scan_recursive(root + "/listonly", root, partial);
    return !result.ok() && partial.empty();
  });
}

}  // namespace
