// Copies of what only POSIX has: FIFOs, and files with holes found with
// SEEK_DATA and SEEK_HOLE.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/atomic_copy.h"
#include "platform/file_stat.h"
#include "support/run_harness.h"
#include "support/temp_tree.h"
#include "support/test_files.h"

namespace kova::sync_engine {
namespace {

namespace fs = std::filesystem;
using kova::testing::pattern_bytes;
using kova::testing::TempTree;

// A FIFO is never opened: reading it could block the run for ever.
TEST(AtomicCopy, FifoIsNeverOpened) {
  TempTree tree;
  tree.file("dst/a.txt", "old");
  ASSERT_EQ(::mkfifo(tree.path("fifo").c_str(), 0644), 0);
  std::atomic<bool> cancel{false};
  const auto copied = copy_file_atomic(tree.text("fifo"), tree.text("dst/a.txt"), cancel);
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error().kind(), CopyErrorKind::Other);
  EXPECT_EQ(copied.error().message(), "Invalid argument (os error 22)");
  EXPECT_EQ(tree.read("dst/a.txt"), "old");
  EXPECT_EQ(kova::testing::names_in(tree.path("dst")), (std::vector<std::string>{"a.txt"}));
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

}  // namespace
}  // namespace kova::sync_engine
