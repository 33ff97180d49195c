// Who may read and change a copy, on POSIX: the temporary copy is its
// owner's alone until its mode is set, folders get their source's mode once
// their content is written (and are private until then), and a copy never
// carries set-user-ID or set-group-ID bits to an owner who did not set them.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/atomic_copy.h"
#include "engine/executor.h"
#include "engine/planner.h"
#include "support/run_harness.h"
#include "support/temp_tree.h"
#include "support/test_files.h"
#include "support/unprivileged.h"

namespace kova::sync_engine {
namespace {

namespace fs = std::filesystem;
using kova::testing::Harness;
using kova::testing::names_in;
using kova::testing::pattern_bytes;
using kova::testing::TempTree;
using models::BackupSummary;
using models::MissingFilePolicy;
using models::SyncMode;

class CopyPermissions : public kova::testing::RunTest {};
INSTANTIATE_TEST_SUITE_P(FlushThreads, CopyPermissions, kova::testing::kFlushThreadCounts,
                         kova::testing::flush_threads_name);

struct stat stat_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

unsigned mode_of(const fs::path& path) { return stat_of(path).st_mode & 07777; }

// Sets the process's umask for the object's lifetime.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

models::SyncPreview backup_plan(const TempTree& tree) {
  return generate_preview_with_exclusions(tree.text("src"), tree.text("dst"), SyncMode::SafeBackup,
                                          MissingFilePolicy::RestoreToDestination, {});
}

// While its bytes are written the temporary copy is readable by its owner
// only, whatever the source's mode and the umask; the copy then has the
// source's mode.
TEST_P(CopyPermissions, TemporaryCopyIsPrivateUntilItsModeIsSet) {
  const ScopedUmask open_umask(0);
  for (const unsigned mode : {0600U, 0644U, 0755U}) {
    SCOPED_TRACE(mode);
    TempTree tree;
    tree.file("src/secret.bin", pattern_bytes(3 * kCopyBlockSize));
    ::chmod(tree.path("src/secret.bin").c_str(), mode);
    Harness h(GetParam());
    std::vector<unsigned> seen;
    h.hooks.block_observer = [&](std::uint64_t) {
      for (const auto& name : names_in(tree.path("dst"))) {
        if (name.starts_with(kTempFilePrefix)) seen.push_back(mode_of(tree.path("dst/" + name)));
      }
    };
    ASSERT_TRUE(h.run(backup_plan(tree)).success);
    EXPECT_EQ(seen, (std::vector<unsigned>{0600U, 0600U, 0600U}));
    EXPECT_EQ(mode_of(tree.path("dst/secret.bin")), mode);
  }
}

// A new folder has its source's permission bits once the run ends, also
// where the umask would give more or fewer, and a read-only folder gets its
// content first. While the run fills a new folder, only its owner can reach
// it.
TEST_P(CopyPermissions, FoldersGetTheirSourceModeAfterTheirContent) {
  const ScopedUmask open_umask(0);
  TempTree tree;
  tree.file("src/Mail/inbox.mbox", "private mail");
  tree.file("src/pub/index.html", "public");
  tree.file("src/ro/f.txt", "in a read-only folder");
  const struct {
    const char* folder;
    unsigned mode;
  } rows[] = {{"Mail", 0700U}, {"pub", 0755U}, {"ro", 0555U}};
  for (const auto& row : rows) ::chmod(tree.path(std::string("src/") + row.folder).c_str(), row.mode);
  Harness h(GetParam());
  std::vector<unsigned> while_filled;
  h.hooks.after_copy = [&](const std::string& target) {
    while_filled.push_back(mode_of(fs::path(target).parent_path()));
  };
  const BackupSummary summary = h.run(backup_plan(tree));
  EXPECT_TRUE(summary.success) << (summary.errors.empty() ? "" : summary.errors[0]);
  EXPECT_EQ(while_filled, (std::vector<unsigned>{0700U, 0700U, 0700U}));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.folder);
    EXPECT_EQ(mode_of(tree.path(std::string("dst/") + row.folder)), row.mode);
  }
  EXPECT_EQ(tree.read("dst/ro/f.txt"), "in a read-only folder");
  ::chmod(tree.path("dst/ro").c_str(), 0755);
}

// Run as root, a copy keeps its source's owner and group, so a user's
// set-user-ID program stays the user's and never becomes root's.
TEST(CopyOwners, RootKeepsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user 'nobody'";
  TempTree tree;
  tree.file("src/tool", "#!/bin/sh\n");
  tree.dir("src/folder");
  for (const char* name : {"src/tool", "src/folder"}) {
    ASSERT_EQ(::chown(tree.path(name).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  }
  ::chmod(tree.path("src/tool").c_str(), 06755);
  ::chmod(tree.path("src/folder").c_str(), 02750);
  Harness h(1);
  ASSERT_TRUE(h.run(backup_plan(tree)).success);
  for (const auto& [name, mode] : {std::pair{"dst/tool", 06755U}, std::pair{"dst/folder", 02750U}}) {
    SCOPED_TRACE(name);
    const struct stat st = stat_of(tree.path(name));
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
    EXPECT_EQ(st.st_gid, nobody->pw_gid);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
}

// A process that may not give the copy its source's owner (any user but
// root copying another's file) leaves the set-user-ID and set-group-ID bits
// off: the copy would otherwise run with its new owner's rights.
TEST(CopyOwners, OtherwiseSetIdBitsAreLeftOff) {
  TempTree tree;
  tree.file("src/tool", "#!/bin/sh\n");
  ::chmod(tree.path("src/tool").c_str(), 06755);
  tree.dir("dst");
  ::chmod(tree.path("dst").c_str(), 0777);
  if (::geteuid() != 0) {
    // Without root, a file of another owner is needed: a system program.
    GTEST_SKIP() << "the case needs a file of another owner, made as root";
  }
  kova::testing::run_unprivileged(tree, [&] {
    std::atomic<bool> cancel{false};
    const auto copied = copy_file_atomic(tree.text("src/tool"), tree.text("dst/tool"), cancel);
    struct stat st {};
    return copied.ok() && ::lstat(tree.path("dst/tool").c_str(), &st) == 0 && st.st_uid == ::geteuid() &&
           (st.st_mode & 07777) == 0755;
  });
}

}  // namespace
}  // namespace kova::sync_engine
