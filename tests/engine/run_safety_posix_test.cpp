// Run safety where only POSIX can make the case: folders that permission
// bits make unlistable, and a FIFO where the report goes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/log_report.h"
#include "engine/planner.h"
#include "engine/quoted_path.h"
#include "platform/file_stat.h"
#include "support/plan_testing.h"
#include "support/run_harness.h"
#include "support/temp_tree.h"
#include "support/unprivileged.h"

namespace kova::sync_engine {
namespace {

namespace fs = std::filesystem;
using kova::testing::Harness;
using kova::testing::TempTree;
using models::BackupSummary;
using models::MissingFilePolicy;
using models::SyncMode;
using models::SyncPreview;

class RunSafety : public kova::testing::RunTest {
 protected:
  std::string p(std::string_view relative) const { return tree_.text(relative); }
  TempTree tree_;
};

INSTANTIATE_TEST_SUITE_P(FlushThreads, RunSafety, kova::testing::kFlushThreadCounts,
                         kova::testing::flush_threads_name);

// The report goes through a temporary file renamed over its path: a FIFO
// there is replaced, never opened (it would hold the run for ever).
TEST_P(RunSafety, ReportReplacesAFifoAtItsPath) {
  tree_.file("src/a.txt", "a");
  tree_.dir("dst");
  ASSERT_EQ(::mkfifo(tree_.path("dst/backup_report.txt").c_str(), 0644), 0);
  Harness h(GetParam());
  h.options.log_path = p("dst/backup_report.txt");
  const BackupSummary summary = h.run(generate_preview_with_exclusions(
      p("src"), p("dst"), SyncMode::SafeBackup, MissingFilePolicy::RestoreToDestination, {}));
  EXPECT_TRUE(summary.success) << (summary.errors.empty() ? "" : summary.errors[0]);
  EXPECT_EQ(platform::stat_path(p("dst/backup_report.txt"), false)->kind, platform::FileKind::Regular);
  EXPECT_EQ(tree_.read("dst/backup_report.txt"), format_backup_log(summary, {}, true));
  EXPECT_FALSE(kova::testing::has_temp_leftover(tree_.path("dst")));
}

TEST_P(RunSafety, UnlistableFoldersDeleteNothingOnTheOtherSide) {
  tree_.file("src/open.txt", "o");
  tree_.file("src/locked/kept.txt", "source copy");
  tree_.file("dst/open.txt", "o");
  tree_.file("dst/locked/kept.txt", "backup copy");
  tree_.file("dst/locked/only-in-backup.txt", "backup only");
  tree_.file("dst/gone.txt", "deleted from the source long ago");
  tree_.set_mtime("src/open.txt", 1000);
  tree_.set_mtime("dst/open.txt", 1000);
  for (const char* locked : {"src/locked", "dst/locked"}) ::chmod(tree_.path(locked).c_str(), 0);
  for (const char* folder : {"", "src", "dst"}) ::chmod(tree_.path(folder).c_str(), 0777);
  const std::string src = p("src");
  const std::string dst = p("dst");
  kova::testing::run_unprivileged(tree_, [&] {
    bool ok = true;
    auto expect = [&ok](bool condition, const char* what) {
      if (!condition) std::fprintf(stderr, "failed: %s\n", what);
      ok = ok && condition;
    };
    const std::string source_problem =
        "Failed to list folder " + quoted_path(src + "/locked") + ": Permission denied (os error 13)";
    const std::string dest_problem =
        "Failed to list folder " + quoted_path(dst + "/locked") + ": Permission denied (os error 13)";
    // Exact mirror: the backup of the unreadable source folder stays; what
    // the source really lost (gone.txt) still goes.
    const SyncPreview mirror = generate_preview_with_exclusions(src, dst, SyncMode::ExactMirror,
                                                                MissingFilePolicy::RestoreToDestination, {});
    expect(kova::testing::keys_of(mirror) == std::vector<std::string>{"gone.txt"},
           "mirror deletes gone.txt only");
    expect(mirror.problems == std::vector<std::string>{source_problem, dest_problem},
           "mirror names both folders");
    Harness h(GetParam());
    const BackupSummary summary = h.run(mirror);
    expect(summary.errors == std::vector<std::string>{source_problem, dest_problem}, "the run reports them");
    expect(!summary.success, "the run is not a clean success");
    expect(::access((dst + "/gone.txt").c_str(), F_OK) != 0, "gone.txt deleted");
    // Two-way sync deleting from the source: the source's counterpart of an
    // unreadable destination folder stays, and nothing is copied over it.
    const SyncPreview twoway = generate_preview_with_exclusions(src, dst, SyncMode::TwoWaySync,
                                                                MissingFilePolicy::DeleteFromSource, {});
    for (const auto& item : twoway.items) {
      expect(item.relative_path.rfind("locked", 0) != 0, "nothing planned below an unlisted folder");
    }
    return ok;
  });
}

}  // namespace
}  // namespace kova::sync_engine
