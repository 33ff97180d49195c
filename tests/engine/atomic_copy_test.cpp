#include "engine/atomic_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/executor.h"
#include "engine/planner.h"
#include "platform/file_stat.h"
#include "platform/files.h"
#include "support/killed_child.h"
#include "support/state_folder.h"
#include "support/temp_tree.h"
#include "support/test_files.h"

namespace kova::sync_engine {
namespace {

namespace fs = std::filesystem;
using kova::testing::TempTree;
using kova::testing::pattern_bytes;

std::vector<std::string> temp_leftovers(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kTempFilePrefix, 0) == 0) names.push_back(name);
  }
  return names;
}

std::uint64_t temp_number(const std::string& temp_path) {
  return std::stoull(temp_path.substr(temp_path.rfind('_') + 1));
}

TEST(AtomicCopy, CopiesBytesPermissionsAndModificationTime) {
  TempTree tree;
  const std::string content = pattern_bytes(100000);
  tree.file("src/a.bin", content);
  ::chmod(tree.path("src/a.bin").c_str(), 0640);
  tree.set_mtime("src/a.bin", 1600000000, 123456789);
  tree.dir("dst");
  std::atomic<bool> cancel{false};

  const auto copied = copy_file_atomic(tree.path("src/a.bin").string(), tree.path("dst/a.bin").string(), cancel);
  ASSERT_TRUE(copied.ok()) << copied.error().message();
  EXPECT_EQ(*copied, content.size());
  EXPECT_EQ(tree.read("dst/a.bin"), content);
  const auto stat = platform::stat_path(tree.path("dst/a.bin").string(), false);
  ASSERT_TRUE(stat.ok());
  EXPECT_EQ(stat->permissions, 0640U);
  // The copy carries the source's time, so the pair compares as settled.
  EXPECT_EQ(stat->mtime, (platform::Timestamp{1600000000, 123456789}));
  EXPECT_TRUE(temp_leftovers(tree.path("dst")).empty());
}

TEST(AtomicCopy, ReplacesAnExistingTargetAndKeepsReadOnlyBits) {
  TempTree tree;
  tree.file("src/a.txt", "new content");
  ::chmod(tree.path("src/a.txt").c_str(), 0444);
  tree.file("dst/a.txt", "old content that is longer");
  std::atomic<bool> cancel{false};

  const auto copied = copy_file_atomic(tree.path("src/a.txt").string(), tree.path("dst/a.txt").string(), cancel);
  ASSERT_TRUE(copied.ok()) << copied.error().message();
  EXPECT_EQ(tree.read("dst/a.txt"), "new content");
  EXPECT_EQ(platform::stat_path(tree.path("dst/a.txt").string(), false)->permissions, 0444U);
}

TEST(AtomicCopy, MovesWholeBlocksOf64KiB) {
  const struct {
    std::size_t size;
    std::vector<std::uint64_t> after_each_block;
  } cases[] = {
      {0, {}},
      {1, {1}},
      {65536, {65536}},
      {65537, {65536, 65537}},
      {200000, {65536, 131072, 196608, 200000}},
  };
  for (const auto& c : cases) {
    TempTree tree;
    tree.file("src.bin", pattern_bytes(c.size));
    std::atomic<bool> cancel{false};
    std::vector<std::uint64_t> seen;
    const auto copied = copy_file_atomic(tree.path("src.bin").string(), tree.path("dst.bin").string(), cancel,
                                         [&](std::uint64_t total) { seen.push_back(total); });
    ASSERT_TRUE(copied.ok()) << c.size;
    EXPECT_EQ(*copied, c.size);
    EXPECT_EQ(seen, c.after_each_block) << c.size;
    EXPECT_EQ(tree.read("dst.bin"), pattern_bytes(c.size));
  }
}

TEST(AtomicCopy, TempNameIsBesideTheTargetWithProcessIdAndNextCounterValue) {
  TempTree tree;
  tree.file("src.bin", pattern_bytes(70000));
  tree.dir("dst");
  std::atomic<bool> cancel{false};
  const std::string target = tree.path("dst/out.bin").string();
  const std::uint64_t before = temp_number(next_temp_path(target));

  std::vector<std::string> during;
  const auto copied = copy_file_atomic(tree.path("src.bin").string(), target, cancel, [&](std::uint64_t) {
    if (during.empty()) during = temp_leftovers(tree.path("dst"));
  });
  ASSERT_TRUE(copied.ok());
  ASSERT_EQ(during.size(), 1U);
  EXPECT_EQ(during[0], ".kova_tmp_" + std::to_string(::getpid()) + "_" + std::to_string(before + 1));
  EXPECT_EQ(temp_number(next_temp_path(target)), before + 2);
}

TEST(AtomicCopy, TempPathOfABareNameIsInTheCurrentFolder) {
  const std::string path = next_temp_path("file.txt");
  EXPECT_EQ(path.rfind("./.kova_tmp_" + std::to_string(::getpid()) + "_", 0), 0U) << path;
}

// Run in a fresh process (the test program started again with an environment
// variable), where no copy has consumed a counter value yet.
TEST(AtomicCopyFreshProcess, CounterStartsAtOne) {
  if (std::getenv("KOVA_FRESH_COUNTER_CHECK") == nullptr) GTEST_SKIP() << "checked by CounterStartsAtOneInANewProcess";
  EXPECT_EQ(next_temp_path("/x/y"), "/x/.kova_tmp_" + std::to_string(::getpid()) + "_1");
}

TEST(AtomicCopy, CounterStartsAtOneInANewProcess) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("KOVA_FRESH_COUNTER_CHECK", "1", 1);
    const char* argv[] = {"self", "--gtest_filter=AtomicCopyFreshProcess.CounterStartsAtOne", nullptr};
    ::execv("/proc/self/exe", const_cast<char* const*>(argv));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A file that already has the next temporary name (a user's, or a leftover
// of an earlier process with this id) is never replaced or removed: the
// copy takes the name after it.
TEST(AtomicCopy, NeverReplacesAFileThatHasItsTemporaryName) {
  TempTree tree;
  tree.file("src.txt", "fresh");
  tree.dir("dst");
  const std::string target = tree.path("dst/a.txt").string();
  const std::string upcoming = ".kova_tmp_" + std::to_string(::getpid()) + "_" +
                               std::to_string(temp_number(next_temp_path(target)) + 1);
  tree.file("dst/" + upcoming, "a user's file");
  std::atomic<bool> cancel{false};
  const auto copied = copy_file_atomic(tree.path("src.txt").string(), target, cancel);
  ASSERT_TRUE(copied.ok()) << copied.error().message();
  EXPECT_EQ(tree.read("dst/a.txt"), "fresh");
  EXPECT_EQ(tree.read("dst/" + upcoming), "a user's file");
  EXPECT_EQ(temp_leftovers(tree.path("dst")), (std::vector<std::string>{upcoming}));
}

TEST(AtomicCopy, CancelBeforeTheFirstBlockLeavesTargetAndNoTempFile) {
  TempTree tree;
  tree.file("src.txt", "new");
  tree.file("dst/a.txt", "old");
  std::atomic<bool> cancel{true};
  const auto copied = copy_file_atomic(tree.path("src.txt").string(), tree.path("dst/a.txt").string(), cancel);
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error().kind(), CopyErrorKind::Interrupted);
  EXPECT_EQ(copied.error().message(), "Copy cancelled");
  EXPECT_FALSE(copied.error().is_disk_full());
  EXPECT_EQ(tree.read("dst/a.txt"), "old");
  EXPECT_TRUE(temp_leftovers(tree.path("dst")).empty());
}

TEST(AtomicCopy, CancelIsSeenBeforeTheNextBlock) {
  TempTree tree;
  tree.file("src.bin", pattern_bytes(3 * 65536));
  tree.file("dst/a.bin", "old");
  std::atomic<bool> cancel{false};
  int blocks = 0;
  const auto copied =
      copy_file_atomic(tree.path("src.bin").string(), tree.path("dst/a.bin").string(), cancel, [&](std::uint64_t) {
        ++blocks;
        cancel = true;
      });
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(blocks, 1);
  EXPECT_EQ(copied.error().message(), "Copy cancelled");
  EXPECT_EQ(tree.read("dst/a.bin"), "old");
  EXPECT_TRUE(temp_leftovers(tree.path("dst")).empty());
}

TEST(AtomicCopy, FailuresLeaveTheTargetUntouchedAndCarryTheSystemError) {
  TempTree tree;
  tree.file("src.txt", "new");
  tree.file("dst/a.txt", "old");
  ASSERT_EQ(::mkfifo(tree.path("fifo").c_str(), 0644), 0);
  const struct {
    std::string source;
    std::string target;
    CopyErrorKind kind;
    std::string message;
  } cases[] = {
      {tree.path("missing.txt").string(), tree.path("dst/a.txt").string(), CopyErrorKind::NotFound,
       "No such file or directory (os error 2)"},
      {tree.path("src.txt").string(), tree.path("no-folder/a.txt").string(), CopyErrorKind::NotFound,
       "No such file or directory (os error 2)"},
      // A FIFO is never opened: reading it could block the run for ever.
      {tree.path("fifo").string(), tree.path("dst/a.txt").string(), CopyErrorKind::Other,
       "Invalid argument (os error 22)"},
      // Renaming a file over a folder fails after the bytes were written.
      {tree.path("src.txt").string(), tree.path("dst").string(), CopyErrorKind::Other,
       "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    std::atomic<bool> cancel{false};
    const auto copied = copy_file_atomic(c.source, c.target, cancel);
    ASSERT_FALSE(copied.ok()) << c.source << " -> " << c.target;
    EXPECT_EQ(copied.error().kind(), c.kind) << c.target;
    EXPECT_EQ(copied.error().message(), c.message) << c.target;
    EXPECT_EQ(tree.read("dst/a.txt"), "old");
    EXPECT_TRUE(temp_leftovers(tree.path("dst")).empty());
    EXPECT_TRUE(temp_leftovers(tree.root()).empty());
  }
}

// A process killed in the middle of a copy: the target keeps its old content,
// and the temporary file it leaves is never taken for user data.
TEST(AtomicCopyCrash, KilledMidCopyLeavesTheOldTargetAndAnIgnoredTempFile) {
  const kova::testing::ScopedStateFolder state;  // no other test's run sweeps the leftover first
  TempTree tree;
  const std::string content = pattern_bytes(4 * 1024 * 1024);
  tree.file("src/big.bin", content);
  tree.file("dst/big.bin", "old content");
  const std::string source = tree.path("src/big.bin").string();
  const std::string target = tree.path("dst/big.bin").string();

  const auto child = kova::testing::kill_child_at([&](const std::function<void()>& stop_here) {
    std::atomic<bool> cancel{false};
    (void)copy_file_atomic(source, target, cancel, [&](std::uint64_t copied) {
      if (copied == 2 * kCopyBlockSize) stop_here();
    });
  });
  ASSERT_TRUE(child) << "the child never reached its second block";

  EXPECT_EQ(tree.read("dst/big.bin"), "old content");
  const auto leftovers = temp_leftovers(tree.path("dst"));
  ASSERT_EQ(leftovers.size(), 1U);
  EXPECT_EQ(leftovers[0].rfind(".kova_tmp_" + std::to_string(*child) + "_", 0), 0U) << leftovers[0];
  EXPECT_EQ(fs::file_size(tree.path("dst/" + leftovers[0])), 2 * kCopyBlockSize);

  for (const auto mode : {models::SyncMode::ExactMirror, models::SyncMode::TwoWaySync}) {
    const auto plan = generate_preview_with_exclusions(tree.path("src").string(), tree.path("dst").string(), mode,
                                                       models::MissingFilePolicy::DeleteFromSource, {});
    for (const auto& item : plan.items) {
      EXPECT_EQ(item.relative_path.find(".kova_tmp_"), std::string::npos) << item.relative_path;
    }
    ASSERT_EQ(plan.items.size(), 1U);
    EXPECT_EQ(plan.items[0].relative_path, "big.bin");
  }

  // The next run replaces the target and removes the leftover, which the
  // killed process noted as its own.
  const auto plan = generate_preview_with_exclusions(tree.path("src").string(), tree.path("dst").string(),
                                                     models::SyncMode::ExactMirror,
                                                     models::MissingFilePolicy::RestoreToDestination, {});
  const auto summary = execute_sync_advanced(plan, std::make_shared<std::atomic<bool>>(false),
                                             std::make_shared<std::atomic<bool>>(false), {}, {});
  EXPECT_TRUE(summary.success);
  EXPECT_EQ(tree.read("dst/big.bin"), content);
  EXPECT_TRUE(temp_leftovers(tree.path("dst")).empty());
}

// ------------------------------------------------------------ sparse files

// The data ranges of a file, as [start, end) pairs, from SEEK_DATA and
// SEEK_HOLE.
std::vector<std::pair<off_t, off_t>> data_ranges(const fs::path& path) {
  std::vector<std::pair<off_t, off_t>> ranges;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ranges;
  off_t at = 0;
  for (;;) {
    const off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0) break;
    const off_t hole = ::lseek(fd, data, SEEK_HOLE);
    ranges.emplace_back(data, hole);
    at = hole;
  }
  ::close(fd);
  return ranges;
}

std::string bytes_at(const fs::path& path, off_t offset, std::size_t size) {
  std::string bytes(size, '\0');
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const ssize_t n = fd < 0 ? -1 : ::pread(fd, bytes.data(), size, offset);
  if (fd >= 0) ::close(fd);
  bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return bytes;
}

// A sparse file keeps its holes in the copy, whether the kernel moves the
// bytes or the copy reads and writes them itself (as between two file
// systems): a 5 GiB disk image with a few written blocks must not be written
// out in full. Its content reads back the same.
TEST(AtomicCopy, SparseFilesKeepTheirHoles) {
  constexpr off_t kGiB = 1LL << 30;
  constexpr off_t kSize = 5 * kGiB;
  const struct {
    const char* shape;
    std::vector<off_t> written;  // 64 KiB of data at each offset
  } shapes[] = {
      {"data at both ends", {0, kGiB + 12345, kSize - 65536}},
      {"ends in a hole", {0, 2 * kGiB}},
      {"begins with a hole", {3 * kGiB}},
      {"all hole", {}},
  };
  for (const bool kernel : {true, false}) {
    use_kernel_copy_for_testing(kernel);
    for (const auto& shape : shapes) {
      SCOPED_TRACE(std::string(shape.shape) + (kernel ? ", kernel copy" : ", read and write"));
      TempTree tree;
      const fs::path source = tree.path("image.raw");
      {
        const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, kSize), 0);
        for (const off_t at : shape.written) {
          const std::string block = pattern_bytes(65536 + static_cast<std::size_t>(at % 7));
          ASSERT_EQ(::pwrite(fd, block.data(), 65536, at), 65536);
        }
        ::close(fd);
      }
      const auto before = platform::stat_path(source.string(), false);
      ASSERT_TRUE(before.ok());
      if (before->allocated >= static_cast<std::uint64_t>(kSize)) {
        use_kernel_copy_for_testing(true);
        GTEST_SKIP() << "the file system here keeps no holes (" << before->allocated << " bytes allocated)";
      }
      std::atomic<bool> cancel{false};
      const auto copied = copy_file_atomic(source.string(), tree.path("copy.raw").string(), cancel);
      ASSERT_TRUE(copied.ok()) << copied.error().message();
      EXPECT_EQ(*copied, static_cast<std::uint64_t>(kSize));
      const auto after = platform::stat_path(tree.path("copy.raw").string(), false);
      ASSERT_TRUE(after.ok());
      EXPECT_EQ(after->size, static_cast<std::uint64_t>(kSize));
      EXPECT_LE(after->allocated, before->allocated + (1U << 20)) << "the copy was written out dense";
      EXPECT_EQ(data_ranges(tree.path("copy.raw")), data_ranges(source));
      for (const auto& [start, end] : data_ranges(source)) {
        const auto length = static_cast<std::size_t>(std::min<off_t>(end - start, 1 << 20));
        EXPECT_EQ(bytes_at(tree.path("copy.raw"), start, length), bytes_at(source, start, length)) << start;
      }
      EXPECT_EQ(bytes_at(tree.path("copy.raw"), kSize - 1, 1), bytes_at(source, kSize - 1, 1));
    }
  }
  use_kernel_copy_for_testing(true);
}

TEST(AtomicCopy, ParentOfAPathText) {
  const struct {
    std::string path;
    std::optional<std::string> parent;
  } cases[] = {
      {"/a/b.txt", "/a"}, {"/a", "/"},      {"a", ""},          {"a/b/", "a"},
      {"//a", "/"},       {"/", std::nullopt}, {"", std::nullopt}, {"/a//b", "/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(parent_of(c.path), c.parent) << c.path;
}

}  // namespace
}  // namespace kova::sync_engine
