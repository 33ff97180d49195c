// Runs where only Linux can make the failure: a file the immutable flag
// keeps, and a destination on a small tmpfs that fills up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/atomic_copy.h"
#include "engine/executor.h"
#include "engine/log_report.h"
#include "engine/quoted_path.h"
#include "support/run_harness.h"
#include "support/temp_tree.h"
#include "support/test_files.h"

namespace kova::sync_engine {
namespace {

namespace fs = std::filesystem;
using kova::testing::expect_final_report;
using kova::testing::Harness;
using kova::testing::has_temp_leftover;
using kova::testing::names_in;
using kova::testing::pattern_bytes;
using kova::testing::PlanBuilder;
using kova::testing::TempTree;
using models::ActionKind;
using models::BackupSummary;

// Two fixtures over the same run harness. Each is instantiated once per flush thread count.
class ExecutorFailures : public kova::testing::RunTest {};
class ExecutorDiskFull : public kova::testing::RunTest {};

// Every test of each fixture runs once for each value in kFlushThreadCounts, named by
// flush_threads_name. GetParam() hands that value to the Harness.
INSTANTIATE_TEST_SUITE_P(FlushThreads, ExecutorFailures, kova::testing::kFlushThreadCounts,
                         kova::testing::flush_threads_name);
INSTANTIATE_TEST_SUITE_P(FlushThreads, ExecutorDiskFull, kova::testing::kFlushThreadCounts,
                         kova::testing::flush_threads_name);

// Sets or clears the immutable flag, which makes unlink fail even for root.
bool set_immutable(const fs::path& path, bool on) {
  // The current flags are read first, so only the immutable bit is changed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  // False when the open or either ioctl fails. The caller skips the test in that case.
  return done;
}

TEST_P(ExecutorFailures, FileThatCannotBeRemoved) {
  TempTree tree;
  const auto locked = tree.file("dst/locked.txt", "x");
  if (!set_immutable(locked, true)) GTEST_SKIP() << "the file system or user cannot set the immutable flag";
  const auto plan = PlanBuilder().remove("locked.txt", locked.string(), 1).build();
  Harness h(GetParam());
  h.options.log_path = tree.text("report.txt");
  h.options.log_level = "all";
  const BackupSummary summary = h.run(plan);
  // Cleared before the checks, so the tree can be removed afterwards whatever the checks find.
  set_immutable(locked, false);
  // The single error names the quoted path and the system's message for errno 1.
  EXPECT_EQ(summary.errors, (std::vector<std::string>{"Error deleting file " + quoted_path(locked.string()) +
                                                      ": Operation not permitted (os error 1)"}));
  EXPECT_EQ(summary.files_deleted, 0U);
  EXPECT_TRUE(tree.exists("dst/locked.txt"));
  // The item is still reported as handled, even though its removal failed.
  EXPECT_EQ(h.reported_files(), (std::vector<std::string>{"locked.txt"}));
  // The failed removal has no audit line.
  EXPECT_EQ(tree.read("report.txt"), format_backup_log(summary, {}, false));
}

// ------------------------------------------------------- disk full

// Runs body in a child process with its own mount namespace, so a tmpfs
// mounted there disappears with it. Returns the child's verdict; a skip
// reason when the namespace or the mount is not allowed here.
std::optional<std::string> run_with_small_tmpfs(const fs::path& mount_point, const std::string& size,
                                                const std::function<void()>& body, bool* child_failed) {
  // The pipe carries a skip reason from the child to the parent. The parent uses it only when the
  // child exits with 77.
  int channel[2];
  if (::pipe(channel) != 0) return std::string("pipe failed");
  const pid_t child = ::fork();
  if (child < 0) return std::string("fork failed");
  // In the child, any setup step that fails writes its reason and the errno text to the pipe, then
  // exits with 77, the code the parent reads as a skip.
  if (child == 0) {
    ::close(channel[0]);
    auto skip = [&](const std::string& reason) {
      const std::string text = reason + ": " + std::strerror(errno);
      (void)!::write(channel[1], text.data(), text.size());
      ::_exit(77);
    };
    if (::unshare(CLONE_NEWNS) != 0) skip("unshare(CLONE_NEWNS)");
    // Making every mount below / private keeps the tmpfs from propagating back into the parent's
    // namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) skip("making / private");
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0)
      skip("mounting tmpfs");
    // A failing EXPECT inside body marks the child's test as failed, and the exit code carries
    // that to the parent. stdout is flushed by hand because _exit does not flush stdio buffers.
    // _exit also skips the static destructors and atexit handlers inherited from the parent.
    body();
    std::fflush(stdout);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  ::close(channel[1]);
  std::string reason;
  char buffer[256];
  ssize_t n;
  // Reads until end of file. End of file comes once the child exits, because the parent has
  // already closed its own copy of the write end.
  while ((n = ::read(channel[0], buffer, sizeof buffer)) > 0)
    reason.append(buffer, static_cast<std::size_t>(n));
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Exit 77 means a setup step failed, so the collected text is returned as the skip reason. Any
  // other end, including death by a signal, sets child_failed unless the child exited with 0.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return reason;
  *child_failed = !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return std::nullopt;
}

TEST_P(ExecutorDiskFull, HaltsRestoresTheVersionAndStillReports) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  TempTree tree;
  tree.file("src/1.txt", "first");
  // 2 MiB of data cannot fit on the 1 MiB tmpfs mounted over dst, which forces the disk-full halt
  // on big.bin.
  tree.file("src/big.bin", pattern_bytes(2 * 1024 * 1024));
  tree.file("src/3.txt", "third");
  // dst is created here so the child has a mount point. Anything written into it before the mount
  // would be hidden under the tmpfs.
  const fs::path mount_point = tree.dir("dst");

  bool child_failed = false;
  const auto skipped = run_with_small_tmpfs(
      mount_point, "1m",
      [&] {
        // Written after the mount, so the old version lives on the small tmpfs.
        tree.file("dst/big.bin", "old big");
        const std::string big_target = tree.text("dst/big.bin");
        // In plan order, 1.txt fits, the update of big.bin fills the disk and halts the run, and
        // 3.txt is never attempted.
        const auto plan = PlanBuilder()
                              .copy("1.txt", tree.text("src/1.txt"), tree.text("dst/1.txt"), 5)
                              .copy("big.bin", tree.text("src/big.bin"), big_target, 2 * 1024 * 1024, "r",
                                    ActionKind::UpdateModified)
                              .copy("3.txt", tree.text("src/3.txt"), tree.text("dst/3.txt"), 5)
                              .build();
        Harness h(GetParam());
        // With versions kept, the checks below must find the old big.bin still in place, nothing
        // left in _KovaVersions and no temporary file.
        h.options.keep_versions = true;
        h.options.log_level = "all";
        h.options.log_path = tree.text("report.txt");  // outside the full disk
        const BackupSummary summary = h.run(plan);

        const std::string halt =
            "CRITICAL: Destination disk is full. Backup halted safely to prevent data loss. Error on " +
            quoted_path(big_target);
        EXPECT_EQ(summary.errors, (std::vector<std::string>{halt}));
        EXPECT_EQ(summary.files_copied, 1U);
        EXPECT_EQ(h.reported_files(), (std::vector<std::string>{"1.txt"}));  // none for the item that halted
        EXPECT_EQ(tree.read("dst/big.bin"), "old big");
        EXPECT_TRUE(names_in(tree.path("dst/_KovaVersions")).empty());
        EXPECT_FALSE(has_temp_leftover(tree.path("dst")));
        EXPECT_FALSE(tree.exists("dst/3.txt"));
        expect_final_report(h, summary);
        // The final report still counts all three planned files, although only one was copied.
        EXPECT_EQ(h.reports.back().total_files, 3U);
        EXPECT_EQ(tree.read("report.txt"),
                  format_backup_log(summary, {"[COPIED] 1.txt (5 bytes)", "[CRITICAL] " + halt}, false));

        // The copy itself reports the class that decides the halt.
        std::atomic<bool> cancel{false};
        // Copying again directly through copy_file_atomic shows that the failure is classified as
        // StorageFull, with errno 28. It also shows that the failed copy leaves no temporary file
        // behind.
        const auto direct = copy_file_atomic(tree.text("src/big.bin"), big_target, cancel);
        ASSERT_FALSE(direct.ok());
        EXPECT_EQ(direct.error().kind(), CopyErrorKind::StorageFull);
        EXPECT_EQ(direct.error().message(), "No space left on device (os error 28)");
        EXPECT_FALSE(has_temp_leftover(tree.path("dst")));
      },
      &child_failed);
  if (skipped) GTEST_SKIP() << *skipped;
  // A failure inside the child shows only in the child's own output. This line turns it into a
  // failure of the parent test.
  EXPECT_FALSE(child_failed) << "see the child's failures above";
}

}  // namespace
}  // namespace kova::sync_engine
