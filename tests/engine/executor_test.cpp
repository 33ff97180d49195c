/*
 * Runs the sync executor through a test harness. Each test builds a plan of copy, folder and
 * removal items over a temporary tree and runs it. It then checks the returned summary, the
 * sequence of progress reports, the files left on disk and the log text, which is compared with
 * format_backup_log for the same summary. Every parameterized suite runs once per value in
 * kFlushThreadCounts, and GetParam() is that value, handed to Harness. Cancel and pause are driven
 * by writing the harness's shared flags from a report callback or from the copy, pause and flush
 * hooks, so the moment a flag flips is exact. A crash test kills a child run and then plans and
 * runs again to check that the backup recovers.
 */
#include "engine/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "engine/file_versions.h"
#include "engine/log_report.h"
#include "engine/multi_source.h"
#include "engine/planner.h"
#include "engine/quoted_path.h"
#include "platform/file_stat.h"
#include "platform/paths.h"
#include "support/killed_child.h"
#include "support/run_harness.h"
#include "support/temp_tree.h"
#include "support/test_files.h"

namespace kova::sync_engine {
namespace {

namespace fs = std::filesystem;
using kova::testing::expect_final_report;
using kova::testing::Harness;
using kova::testing::has_temp_leftover;
using kova::testing::kWindows;
using kova::testing::names_in;
using kova::testing::one_decimal;
using kova::testing::pattern_bytes;
using kova::testing::PlanBuilder;
using kova::testing::TempTree;
using models::ActionKind;
using models::BackupProgress;
using models::BackupSummary;
using models::MissingFilePolicy;
using models::PlannedItem;
using models::SyncMode;
using models::SyncPreview;
using platform::ErrorKind;
using platform::OsError;

// Program name given to kill_child_at in the crash test, together with the name of the child test
// it should run.
constexpr const char* kProgram = "engine_executor_test";

// A time as the platform keeps it: cut to its step.
platform::Timestamp kept(std::int64_t seconds, std::uint32_t nanoseconds) {
  // The platform's time step in nanoseconds. Timestamps read back from the file system are
  // compared against this rounding, not against the raw value that was set.
  const auto step = static_cast<std::uint32_t>(kova::testing::file_time_step_nanoseconds());
  // Rounds the nanoseconds down to a whole step and leaves the seconds as they are. With a step of
  // 100, kept(1500000000, 5) gives 1500000000 s and 0 ns; with a step of 1 it gives the value
  // unchanged.
  return platform::Timestamp{seconds, nanoseconds - nanoseconds % step};
}

// The system's text for an error: the text Linux gives, or on Windows the
// text of the code given (0: the code of the kind).
std::string system_text(const char* linux_text, ErrorKind kind, int windows_code = 0) {
  // On Windows the Linux text is ignored. The message comes from windows_code, or from the code
  // OsError::of maps the kind to when windows_code is 0. So the call with 183 uses that code
  // rather than the AlreadyExists default.
  if constexpr (kWindows) return OsError{windows_code != 0 ? windows_code : OsError::of(kind).code}.message();
  // Elsewhere the literal is returned whole, including its "(os error N)" suffix, so tests compare
  // complete error strings.
  return linux_text;
}

// Separate fixture names over one base let each group be instantiated and filtered by suite name
// on its own.
class Executor : public kova::testing::RunTest {};
class ExecutorFailures : public kova::testing::RunTest {};
class ExecutorVersions : public kova::testing::RunTest {};
class ExecutorCancel : public kova::testing::RunTest {};
class ExecutorPause : public kova::testing::RunTest {};
class ExecutorCrash : public kova::testing::RunTest {};
class ExecutorSettles : public kova::testing::RunTest {};

// GetParam() in every test of this suite is one entry of kFlushThreadCounts, and
// flush_threads_name turns that entry into the instance's name.
INSTANTIATE_TEST_SUITE_P(FlushThreads, Executor, kova::testing::kFlushThreadCounts, kova::testing::flush_threads_name);
INSTANTIATE_TEST_SUITE_P(FlushThreads, ExecutorFailures, kova::testing::kFlushThreadCounts, kova::testing::flush_threads_name);
INSTANTIATE_TEST_SUITE_P(FlushThreads, ExecutorVersions, kova::testing::kFlushThreadCounts, kova::testing::flush_threads_name);
INSTANTIATE_TEST_SUITE_P(FlushThreads, ExecutorCancel, kova::testing::kFlushThreadCounts, kova::testing::flush_threads_name);
INSTANTIATE_TEST_SUITE_P(FlushThreads, ExecutorPause, kova::testing::kFlushThreadCounts,
                         kova::testing::flush_threads_name);
INSTANTIATE_TEST_SUITE_P(FlushThreads, ExecutorCrash, kova::testing::kFlushThreadCounts, kova::testing::flush_threads_name);
INSTANTIATE_TEST_SUITE_P(FlushThreads, ExecutorSettles, kova::testing::kFlushThreadCounts, kova::testing::flush_threads_name);

// ---------------------------------------------------------------- the run

TEST_P(Executor, EmptyPlanSendsOnlyTheFinalReportAndStillWritesTheLog) {
  TempTree tree;
  Harness h(GetParam());
  h.options.log_path = tree.text("report.txt");
  h.options.log_level = "full_audit";
  // An empty preview still goes through the whole run and succeeds with nothing to do.
  const BackupSummary summary = h.run(SyncPreview{});
  EXPECT_TRUE(summary.success);
  EXPECT_EQ(summary.log_path, tree.text("report.txt"));
  // With no items, the only report is the final one.
  ASSERT_EQ(h.reports.size(), 1U);
  EXPECT_EQ(h.reports[0].total_files, 0U);
  expect_final_report(h, summary);
  // Even at full_audit level the log has no audit lines here, so its whole content follows from
  // the summary alone.
  EXPECT_EQ(tree.read("report.txt"), format_backup_log(summary, {}, false));
}

TEST_P(Executor, FolderItemsCreateFoldersWithoutReports) {
  TempTree tree;
  tree.dir("src/a/b");
  // The second target sits two missing levels deep ("deep/x"), so the run has to create
  // intermediate folders as well as the last one.
  const auto plan = PlanBuilder()
                        .folder("a", tree.text("src/a"), tree.text("dst/a"))
                        .folder("a/b", tree.text("src/a/b"), tree.text("dst/deep/x/b"))
                        .build();
  Harness h(GetParam());
  const BackupSummary summary = h.run(plan);
  EXPECT_TRUE(summary.success);
  EXPECT_TRUE(fs::is_directory(tree.path("dst/a")));
  EXPECT_TRUE(fs::is_directory(tree.path("dst/deep/x/b")));
  // Folder items send no report of their own and do not advance files_completed; only the final
  // report appears.
  EXPECT_EQ(h.reports.size(), 1U);
  EXPECT_EQ(h.reports[0].files_completed, 0U);
  expect_final_report(h, summary);
}

TEST_P(Executor, CopiesFilesReportsEachItemAndWritesTheAuditTrail) {
  TempTree tree;
  tree.file("src/a.txt", "hello");
  tree.file("src/sub/b.txt", "0123456789");
  // A five-nanosecond mtime on the source. The copy is later expected to carry it, cut to the
  // platform's step by kept().
  tree.set_mtime("src/sub/b.txt", 1500000000, 5);
  const auto plan = PlanBuilder()
                        .copy("a.txt", tree.text("src/a.txt"), tree.text("dst/a.txt"), 5)
                        .copy("sub/b.txt", tree.text("src/sub/b.txt"), tree.text("dst/sub/b.txt"), 10,
                              "Newer modified date", ActionKind::UpdateModified)
                        .build();
  Harness h(GetParam());
  h.options.log_level = "all";
  h.options.log_path = tree.text("dst/backup_report.txt");
  const BackupSummary summary = h.run(plan);

  EXPECT_TRUE(summary.success);
  EXPECT_TRUE(summary.errors.empty());
  EXPECT_EQ(summary.files_copied, 2U);
  EXPECT_EQ(summary.files_deleted, 0U);
  // Bytes transferred add up over both copies: 5 + 10 = 15.
  EXPECT_EQ(summary.bytes_transferred, 15U);
  EXPECT_EQ(tree.read("dst/a.txt"), "hello");
  EXPECT_EQ(tree.read("dst/sub/b.txt"), "0123456789");  // the missing parent was created
  EXPECT_EQ(platform::stat_path(tree.text("dst/sub/b.txt"), false)->mtime, kept(1500000000, 5));

  // One report per copied item, then the final report: 2 + 1 = 3.
  ASSERT_EQ(h.reports.size(), 3U);
  EXPECT_EQ(h.reports[0].current_file, "a.txt");
  EXPECT_EQ(h.reports[0].files_completed, 1U);
  EXPECT_EQ(h.reports[0].total_files, 2U);
  EXPECT_EQ(h.reports[0].bytes_completed, 5U);
  EXPECT_EQ(h.reports[0].total_bytes, 15U);
  // Percent follows bytes when there are any. 5 of 15 bytes, computed in float as 5/15 and then
  // times 100, gives about 33.33.
  EXPECT_EQ(h.reports[0].percent, 5.0F / 15.0F * 100.0F);
  EXPECT_GE(h.reports[0].speed_mb_s, 0.0);
  EXPECT_EQ(h.reports[0].message, "New file to back up: a.txt");
  EXPECT_EQ(h.reports[1].message, "Newer modified date: sub/b.txt");
  EXPECT_EQ(h.reports[1].percent, 100.0F);
  expect_final_report(h, summary);
  // The final report repeats the totals reached: both files and all 15 bytes.
  EXPECT_EQ(h.reports[2].files_completed, 2U);
  EXPECT_EQ(h.reports[2].bytes_completed, 15U);

  EXPECT_EQ(summary.log_path, tree.text("dst/backup_report.txt"));
  EXPECT_EQ(tree.read("dst/backup_report.txt"),
            format_backup_log(summary, {"[COPIED] a.txt (5 bytes)", "[COPIED] sub/b.txt (10 bytes)"}, false));
}

TEST_P(Executor, PercentIsSinglePrecisionAndNotClamped) {
  TempTree tree;
  tree.file("src/e1");
  tree.file("src/e2");
  tree.file("src/e3");
  tree.file("src/grown.txt", "twenty bytes of text");
  tree.file("dst/old.txt", "1234");

  // Only empty files: the share of files decides.
  {
    const auto plan = PlanBuilder()
                          .copy("e1", tree.text("src/e1"), tree.text("dst/e1"), 0)
                          .copy("e2", tree.text("src/e2"), tree.text("dst/e2"), 0)
                          .copy("e3", tree.text("src/e3"), tree.text("dst/e3"), 0)
                          .build();
    Harness h(GetParam());
    h.run(plan);
    ASSERT_EQ(h.reports.size(), 4U);
    // Every planned size is 0, so total bytes is 0 and percent falls back to the share of files: 1
    // of 3 items done.
    EXPECT_EQ(h.reports[0].percent, 1.0F / 3.0F * 100.0F);
    EXPECT_EQ(h.reports[0].percent, 33.333336F);  // divided first, then times 100
    EXPECT_EQ(h.reports[1].percent, 2.0F / 3.0F * 100.0F);
    // After the third of three items, 3/3 × 100 is exactly 100.
    EXPECT_EQ(h.reports[2].percent, 100.0F);
  }
  // Bytes to delete count in the total but never complete: below 100 until the end.
  {
    const auto plan = PlanBuilder()
                          .remove("old.txt", tree.text("dst/old.txt"), 4)
                          .copy("e1", tree.text("src/e1"), tree.text("dst/e1"), 0)
                          .build();
    Harness h(GetParam());
    const BackupSummary summary = h.run(plan);
    ASSERT_EQ(h.reports.size(), 3U);
    // Total bytes are 4 (the file to delete) plus 0, and a deletion adds no completed bytes. So 0
    // of 4 gives 0 per cent after the removal.
    EXPECT_EQ(h.reports[0].percent, 0.0F);
    EXPECT_EQ(h.reports[1].percent, 0.0F);
    // Two items are complete yet percent stays at 0, because bytes decide whenever the total is
    // non-zero. Only the final report shows 100.
    EXPECT_EQ(h.reports[1].files_completed, 2U);
    EXPECT_EQ(h.reports[2].percent, 100.0F);
    EXPECT_EQ(summary.files_deleted, 1U);
  }
  // A file that grew after planning passes 100 per cent.
  {
    const auto plan =
        PlanBuilder().copy("grown.txt", tree.text("src/grown.txt"), tree.text("dst/grown.txt"), 10).build();
    Harness h(GetParam());
    h.run(plan);
    ASSERT_EQ(h.reports.size(), 2U);
    // bytes_completed counts the 20 bytes actually copied, not the 10 planned, so percent is 20/10
    // × 100 = 200.
    EXPECT_EQ(h.reports[0].bytes_completed, 20U);
    EXPECT_EQ(h.reports[0].percent, 200.0F);
  }
}

TEST_P(Executor, DeletionsOfFilesAndEmptyFoldersOnBothSides) {
  TempTree tree;
  tree.file("dst/gone.txt", "abc");
  tree.file("src/only-source.txt", "abcdef");
  tree.dir("dst/empty/inner");
  tree.dir("src/empty-source");
  SyncPreview plan =
      PlanBuilder()
          .remove("gone.txt", tree.text("dst/gone.txt"), 3)
          .remove("only-source.txt", tree.text("src/only-source.txt"), 6, ActionKind::DeleteSource)
          .remove("missing.txt", tree.text("dst/missing.txt"), 1)
          .remove("empty/inner", tree.text("dst/empty/inner"), 0)
          .remove("empty", tree.text("dst/empty"), 0)
          .remove("empty-source", tree.text("src/empty-source"), 0, ActionKind::DeleteSource)
          .build();
  // An item with neither source nor target still gets a report and touches nothing.
  plan.items.push_back({"no-path", std::nullopt, std::nullopt, ActionKind::DeleteTarget, 0, "r"});
  // A skip item pointing at files that do not exist is reported and does nothing with them.
  plan.items.push_back({"skip", tree.text("src/x"), tree.text("dst/x"), ActionKind::SkipIdentical, 0, "r"});
  Harness h(GetParam());
  h.options.log_level = "full_audit";
  h.options.log_path = tree.text("report.txt");
  const BackupSummary summary = h.run(plan);

  EXPECT_TRUE(summary.success) << (summary.errors.empty() ? "" : summary.errors[0]);
  EXPECT_EQ(summary.files_deleted, 2U);  // folders are not counted as deleted files
  EXPECT_FALSE(tree.exists("dst/gone.txt"));
  EXPECT_FALSE(tree.exists("src/only-source.txt"));
  EXPECT_FALSE(tree.exists("dst/empty"));
  EXPECT_FALSE(tree.exists("src/empty-source"));
  // Every item reaches its report, including those that did nothing.
  EXPECT_EQ(h.reported_files(), (std::vector<std::string>{"gone.txt", "only-source.txt", "missing.txt", "empty/inner",
                                                          "empty", "empty-source", "no-path", "skip"}));
  // The count goes from 4 to 5 on the report of "empty-source", a folder removal. Folder removals
  // therefore advance files_completed even though files_deleted ignores them, while one of the
  // first five items leaves the count unchanged.
  EXPECT_EQ(h.reports[4].files_completed, 4U);
  EXPECT_EQ(h.reports[5].files_completed, 5U);
  expect_final_report(h, summary);
  // Only the removals that took place get audit lines, tagged DIR for folders and SOURCE for the
  // source side. The missing file, the path-less item and the skip item get none.
  EXPECT_EQ(tree.read("report.txt"),
            format_backup_log(summary,
                              {"[DELETED] gone.txt", "[DELETED SOURCE] only-source.txt", "[DELETED DIR] empty/inner",
                               "[DELETED DIR] empty", "[DELETED SOURCE DIR] empty-source"},
                              false));
}

// ------------------------------------------------------- failure table

TEST_P(ExecutorFailures, FolderThatStillHoldsEntriesIsNotRemoved) {
  TempTree tree;
  // A file arrives in a folder that the plan treats as empty, so removing that folder has to fail.
  tree.file("dst/old/new-arrival.txt", "x");
  const auto plan = PlanBuilder().remove("old", tree.text("dst/old"), 0).build();
  Harness h(GetParam());
  const BackupSummary summary = h.run(plan);
  EXPECT_FALSE(summary.success);
  // The error is "Error deleting directory", the quoted path, then the system's text for a
  // non-empty folder.
  EXPECT_EQ(
      summary.errors,
      (std::vector<std::string>{"Error deleting directory " + quoted_path(tree.text("dst/old")) + ": " +
                                system_text("Directory not empty (os error 39)", ErrorKind::NotEmpty)}));
  EXPECT_EQ(tree.read("dst/old/new-arrival.txt"), "x");
  // The item is reported but not counted as completed, and the folder and its file remain.
  EXPECT_EQ(h.reported_files(), (std::vector<std::string>{"old"}));
  EXPECT_EQ(h.reports[0].files_completed, 0U);
  expect_final_report(h, summary);
}

// What a file held open elsewhere or marked read-only does to its removal:
// a read-only file goes as on POSIX; on Windows a file open with every
// sharing mode goes at once (its name freed while the other handle stays
// open, or, where the file system has only the classic deletion, when that
// handle closes), and one held open without sharing stays, with the
// system's sharing violation as the item's error.
TEST_P(ExecutorFailures, RemovalsOfReadOnlyFilesAndOfFilesOpenElsewhere) {
  using Sharing = kova::testing::HeldOpenFile::Sharing;
  const struct {
    const char* what;
    bool read_only;
    std::optional<Sharing> held;
    bool removed;
  } rows[] = {
      {"read-only", true, std::nullopt, true},
      {"open with every sharing mode", false, Sharing::All, true},
      {"open without sharing", false, Sharing::None, !kWindows},
  };
  // Each row gets a fresh tree and harness, so one row's leftovers cannot affect the next.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempTree tree;
    const auto file = tree.file("dst/f.txt", "x");
    if (row.read_only) kova::testing::set_read_only(file, true);
    std::optional<kova::testing::HeldOpenFile> held;
    // The handle stays open for the whole run and is closed at reset below, after the name has
    // been checked.
    if (row.held) held.emplace(file, *row.held);
    const auto plan = PlanBuilder().remove("f.txt", tree.text("dst/f.txt"), 1).build();
    Harness h(GetParam());
    h.options.log_path = tree.text("report.txt");
    h.options.log_level = "all";
    const BackupSummary summary = h.run(plan);
    // The name is checked while the other handle is still open, which tells a deletion that frees
    // the name at once from one that waits for that handle to close.
    const bool name_gone_while_open = !tree.exists("dst/f.txt");
    held.reset();
    EXPECT_EQ(h.reported_files(), (std::vector<std::string>{"f.txt"}));
    if (row.removed) {
      // gtest streams the message only when the check fails, so errors[0] is read only when errors
      // is non-empty.
      EXPECT_TRUE(summary.errors.empty()) << summary.errors[0];
      EXPECT_EQ(summary.files_deleted, 1U);
      EXPECT_FALSE(tree.exists("dst/f.txt"));
      EXPECT_EQ(tree.read("report.txt"), format_backup_log(summary, {"[DELETED] f.txt"}, false));
      // The name was still present before the handle closed, so the removal waited for the close.
      if (row.held && !name_gone_while_open) {
        // The classic deletion, which Wine does for every request.
        if (kova::testing::running_under_wine()) {
          std::printf("Wine deleted the classic way: the name stayed until the other handle closed\n");
        } else {
          ADD_FAILURE() << "the name stayed while the file was open: the system deleted it the classic way";
        }
      }
    } else {
      // ERROR_SHARING_VIOLATION
      EXPECT_EQ(summary.errors,
                (std::vector<std::string>{"Error deleting file " + quoted_path(tree.text("dst/f.txt")) +
                                          ": " + OsError{32}.message()}));
      // The held file is neither counted as deleted nor altered.
      EXPECT_EQ(summary.files_deleted, 0U);
      EXPECT_EQ(tree.read("dst/f.txt"), "x");
      // The failed removal has no audit line.
      EXPECT_EQ(tree.read("report.txt"), format_backup_log(summary, {}, false));
    }
  }
}

TEST_P(ExecutorFailures, FolderCreationFailsWithoutReport) {
  TempTree tree;
  tree.dir("src/a");
  tree.file("dst/blocker", "a file in the way");
  // The first target lies beneath a regular file and the second target is that file itself, so
  // both creations fail, for different reasons.
  const auto plan = PlanBuilder()
                        .folder("a", tree.text("src/a"), tree.text("dst/blocker/a"))
                        .folder("a", tree.text("src/a"), tree.text("dst/blocker"))
                        .build();
  Harness h(GetParam());
  const BackupSummary summary = h.run(plan);
  // Both errors appear in plan order: a failed folder creation does not stop the run.
  EXPECT_EQ(summary.errors, (std::vector<std::string>{
                                "Failed to create folder " + quoted_path(tree.text("dst/blocker/a")) + ": " +
                                    system_text("Not a directory (os error 20)", ErrorKind::NotAFolder),
                                "Failed to create folder " + quoted_path(tree.text("dst/blocker")) + ": " +
                                    system_text("File exists (os error 17)", ErrorKind::AlreadyExists,
                                                183),  // CreateDirectoryW's code
                            }));
  // Failed folder items send no report of their own; only the final report appears.
  EXPECT_EQ(h.reports.size(), 1U);
  expect_final_report(h, summary);
}

TEST_P(ExecutorFailures, CopyOfASourceRemovedAfterPlanningFailsAsACopy) {
  TempTree tree;
  tree.file("src/b.txt", "bbb");
  const std::string gone = tree.text("src/gone.txt");
  // The source of the first copy was never created, standing for a file removed after planning.
  const auto plan = PlanBuilder()
                        .copy("gone.txt", gone, tree.text("dst/gone.txt"), 4)
                        .copy("b.txt", tree.text("src/b.txt"), tree.text("dst/b.txt"), 3)
                        .build();
  Harness h(GetParam());
  h.options.log_path = tree.text("report.txt");
  h.options.log_level = "all";
  const BackupSummary summary = h.run(plan);
  // The copy error is "Error copying", the quoted source path, then the system's not-found text.
  const std::string message = "Error copying " + quoted_path(gone) + ": " +
                              system_text("No such file or directory (os error 2)", ErrorKind::NotFound, 2);
  EXPECT_EQ(summary.errors, (std::vector<std::string>{message}));
  EXPECT_FALSE(summary.success);
  // The second copy still runs and counts, so one failed copy does not stop the run.
  EXPECT_EQ(summary.files_copied, 1U);
  EXPECT_EQ(h.reported_files(), (std::vector<std::string>{"gone.txt", "b.txt"}));
  // The failed item is still reported, but with nothing completed.
  EXPECT_EQ(h.reports[0].files_completed, 0U);
  EXPECT_FALSE(tree.exists("dst/gone.txt"));
  // The failed copy leaves neither a target nor a temporary file in the destination.
  EXPECT_FALSE(has_temp_leftover(tree.path("dst")));
  expect_final_report(h, summary);
  // The failure is logged as an "[ERROR] " line in its place among the copy lines.
  EXPECT_EQ(tree.read("report.txt"), format_backup_log(summary, {"[ERROR] " + message, "[COPIED] b.txt (3 bytes)"},
                                                       false));
}

TEST_P(ExecutorFailures, FailedVerificationRestoresAKeptVersionOrLeavesTheNewFile) {
  // Runs once keeping versions and once without, with the same interfering writer.
  for (const bool keep : {true, false}) {
    TempTree tree;
    tree.file("src/a.txt", "new");
    tree.file("dst/a.txt", "old");
    const std::string target = tree.text("dst/a.txt");
    const auto plan = PlanBuilder()
                          .copy("a.txt", tree.text("src/a.txt"), target, 3, "r", ActionKind::UpdateModified)
                          .build();
    Harness h(GetParam());
    h.options.keep_versions = keep;
    h.options.verify_copy = true;
    h.options.log_path = tree.text("report.txt");
    h.options.log_level = "all";
    // Something else writes to the copy between its rename and the size check.
    h.hooks.after_copy = [](const std::string& path) {
      const auto file = kova::testing::path_from_utf8(path);
      kova::testing::write_file(file, kova::testing::read_file(file) + " and more");
    };
    const BackupSummary summary = h.run(plan);
    const std::string message = "Verification failed for " + quoted_path(target);
    EXPECT_EQ(summary.errors, (std::vector<std::string>{message})) << keep;
    // A copy that fails verification adds nothing to files_copied or bytes_transferred.
    EXPECT_EQ(summary.files_copied, 0U);
    EXPECT_EQ(summary.bytes_transferred, 0U);
    EXPECT_EQ(h.reported_files(), (std::vector<std::string>{"a.txt"}));
    EXPECT_EQ(h.reports[0].files_completed, 0U);
    // With a kept version, "old" is moved back over the failed copy. Without one, the modified
    // copy "new and more" stays where it is.
    EXPECT_EQ(tree.read("dst/a.txt"), keep ? "old" : "new and more") << keep;
    // The versions folder ends up empty in both cases: the version, when made, went back to the
    // target.
    EXPECT_TRUE(names_in(tree.path("dst/_KovaVersions")).empty());
    EXPECT_EQ(tree.read("report.txt"), format_backup_log(summary, {"[ERROR] " + message}, false));
  }
}

TEST_P(ExecutorFailures, VerificationPassesForAnUntouchedCopy) {
  TempTree tree;
  tree.file("src/a.txt", "12345");
  const auto plan = PlanBuilder().copy("a.txt", tree.text("src/a.txt"), tree.text("dst/a.txt"), 5).build();
  Harness h(GetParam());
  // Verification on with nothing interfering: the copy's size matches and the item counts.
  h.options.verify_copy = true;
  const BackupSummary summary = h.run(plan);
  EXPECT_TRUE(summary.success);
  EXPECT_EQ(summary.files_copied, 1U);
}

TEST_P(ExecutorFailures, LogReportThatCannotBeWrittenFailsTheRun) {
  TempTree tree;
  tree.dir("report-is-a-folder");
  Harness h(GetParam());
  // The log path names an existing folder, so writing the report there has to fail.
  h.options.log_path = tree.text("report-is-a-folder");
  const BackupSummary summary = h.run(SyncPreview{});
  EXPECT_FALSE(summary.success);
  // The path is shown as plain text, not quoted.
  EXPECT_EQ(
      summary.errors,
      (std::vector<std::string>{"Failed to write log file to " + tree.text("report-is-a-folder") + ": " +
                                system_text("Is a directory (os error 21)", ErrorKind::IsAFolder)}));
  // When the log cannot be written, summary.log_path is left empty.
  EXPECT_EQ(summary.log_path, "");
  expect_final_report(h, summary);
  // The log failure counts as one warning in the final report's message.
  EXPECT_NE(h.reports.back().message.find("with 1 warning(s)"), std::string::npos);
}

TEST_P(ExecutorFailures, BlankOrAbsentLogPathWritesNoReport) {
  TempTree tree;
  // Absent, empty, and whitespace-only paths (including a non-ASCII space) are all treated as "no
  // log".
  for (const std::optional<std::string>& path :
       {std::optional<std::string>{}, std::optional<std::string>{""},
        std::optional<std::string>{" \t\n\xE2\x80\x83"}}) {  // ends with an em space
    Harness h(GetParam());
    h.options.log_path = path;
    const BackupSummary summary = h.run(SyncPreview{});
    EXPECT_TRUE(summary.success);
    EXPECT_EQ(summary.log_path, "");
  }
  // The temporary tree is still empty afterwards, so nothing was written into it for any of the
  // three paths.
  EXPECT_TRUE(names_in(tree.root()).empty());
}

TEST_P(ExecutorFailures, LogPathIsTrimmedAndTheLevelDecidesTheAuditTrail) {
  const struct {
    const char* level;
    bool audit;
  } cases[] = {{"all", true}, {"full_audit", true}, {"errors_only", false}, {"ALL", false}, {"", false}};
  for (const auto& c : cases) {
    TempTree tree;
    tree.file("src/a.txt", "a");
    const auto plan = PlanBuilder().copy("a.txt", tree.text("src/a.txt"), tree.text("dst/a.txt"), 1).build();
    Harness h(GetParam());
    h.options.log_level = c.level;
    // Surrounding spaces and the newline are trimmed from the path, and the missing "logs" folder
    // is created for the report.
    h.options.log_path = "  " + tree.text("logs/report.txt") + "\n";
    const BackupSummary summary = h.run(plan);
    EXPECT_EQ(summary.log_path, tree.text("logs/report.txt"));
    // The report is written at every level; only its audit lines depend on the level.
    const std::string report = tree.read("logs/report.txt");
    EXPECT_EQ(report.find("[COPIED] a.txt (1 bytes)") != std::string::npos, c.audit) << c.level;
  }
}

// ------------------------------------------------------- kept versions

TEST_P(ExecutorVersions, ReplacedFileIsKeptUnderAStampedName) {
  TempTree tree;
  tree.file("src/doc.txt", "new");
  tree.file("dst/doc.txt", "old");
  const auto plan = PlanBuilder()
                        .copy("doc.txt", tree.text("src/doc.txt"), tree.text("dst/doc.txt"), 3, "r",
                              ActionKind::UpdateModified)
                        .build();
  Harness h(GetParam());
  h.options.keep_versions = true;
  // Keeping versions moves the old content aside before the new content takes the target's name.
  const BackupSummary summary = h.run(plan);
  EXPECT_TRUE(summary.success);
  EXPECT_EQ(tree.read("dst/doc.txt"), "new");
  const auto versions = names_in(tree.path("dst/_KovaVersions"));
  ASSERT_EQ(versions.size(), 1U);
  // The kept name is the original name, a stamp of seconds, an underscore and six digits, then
  // ".bak".
  EXPECT_TRUE(std::regex_match(versions[0], std::regex(R"(doc\.txt\.[0-9]+_[0-9]{6}\.bak)"))) << versions[0];
  EXPECT_EQ(tree.read("dst/_KovaVersions/" + versions[0]), "old");
}

// A read-only file in the backup is replaced like any other, whether it is
// kept among the versions first (moved there with its attribute, which
// Windows allows a read-only file) or replaced where it stands (Windows takes
// the attribute off it just for the rename). The new file is writable as its
// source is.
TEST_P(ExecutorVersions, ReadOnlyTargetIsReplacedWithOrWithoutAVersion) {
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "keeping versions" : "no versions");
    TempTree tree;
    tree.file("src/doc.txt", "new");
    tree.file("dst/doc.txt", "old");
    kova::testing::set_read_only(tree.path("dst/doc.txt"), true);
    const auto plan = PlanBuilder()
                          .copy("doc.txt", tree.text("src/doc.txt"), tree.text("dst/doc.txt"), 3, "r",
                                ActionKind::UpdateModified)
                          .build();
    Harness h(GetParam());
    h.options.keep_versions = keep;
    const BackupSummary summary = h.run(plan);
    EXPECT_TRUE(summary.success) << summary.errors[0];
    EXPECT_EQ(tree.read("dst/doc.txt"), "new");
    // The new file takes the source's permissions, so the target's read-only state is not carried
    // over.
    EXPECT_EQ(platform::stat_path(tree.text("dst/doc.txt"), false)->permissions,
              platform::stat_path(tree.text("src/doc.txt"), false)->permissions);
    const auto versions = names_in(tree.path("dst/_KovaVersions"));
    // A version exists only when versions are kept; without one, the read-only file is replaced
    // where it stands.
    ASSERT_EQ(versions.size(), keep ? 1U : 0U);
    if (keep) {
      EXPECT_EQ(tree.read("dst/_KovaVersions/" + versions[0]), "old");
    }
    // Neither path leaves a temporary file beside the target.
    EXPECT_FALSE(has_temp_leftover(tree.path("dst")));
  }
}

TEST_P(ExecutorVersions, NoVersionForANewFile) {
  TempTree tree;
  tree.file("src/doc.txt", "new");
  const auto plan =
      PlanBuilder().copy("doc.txt", tree.text("src/doc.txt"), tree.text("dst/doc.txt"), 3).build();
  Harness h(GetParam());
  h.options.keep_versions = true;
  EXPECT_TRUE(h.run(plan).success);
  // Only a replaced file is kept, so a plain new copy never creates the versions folder.
  EXPECT_FALSE(tree.exists("dst/_KovaVersions"));
}

TEST_P(ExecutorVersions, FailedCopyPutsTheVersionBack) {
  TempTree tree;
  tree.file("dst/doc.txt", "old");
  const auto plan = PlanBuilder()
                        .copy("doc.txt", tree.text("src/vanished.txt"), tree.text("dst/doc.txt"), 3, "r",
                              ActionKind::UpdateModified)
                        .build();
  Harness h(GetParam());
  h.options.keep_versions = true;
  const BackupSummary summary = h.run(plan);
  EXPECT_EQ(summary.errors.size(), 1U);
  // The source does not exist, so the copy fails and the version taken first is moved back to the
  // target.
  EXPECT_EQ(tree.read("dst/doc.txt"), "old");
  // The versions folder may exist, but it ends up empty.
  EXPECT_TRUE(names_in(tree.path("dst/_KovaVersions")).empty());
}

TEST(FileVersions, StampIsSecondsAndSixDigitMicroseconds) {
  using std::chrono::system_clock;
  const struct {
    system_clock::duration since_epoch;
    const char* stamp;
  } cases[] = {
      {std::chrono::seconds(1) + std::chrono::milliseconds(500), "1_500000"},
      {std::chrono::microseconds(7), "0_000007"},
      {std::chrono::seconds(1700000000) + std::chrono::nanoseconds(999999999), "1700000000_999999"},
      {-std::chrono::seconds(5), "0_000000"},
  };
  // Each stamp is whole seconds, "_", then microseconds padded to six digits. 1.5 s gives
  // "1_500000" and 7 µs gives "0_000007". 999999999 ns is cut, not rounded, to 999999, and a time
  // before the epoch gives "0_000000".
  for (const auto& c : cases) EXPECT_EQ(version_stamp(system_clock::time_point(c.since_epoch)), c.stamp);
}

TEST(FileVersions, SameMicrosecondGetsARetrySuffix) {
  TempTree tree;
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000) +
                                                         std::chrono::microseconds(42));
  tree.file("dst/a.txt", "first");
  const auto folder = platform::Directory::open(tree.text("dst"));
  // keep_version works relative to this open handle on the destination folder.
  ASSERT_TRUE(folder.ok());
  // All three calls use the same time point, so each stamp collides with the one before.
  const auto first = keep_version(*folder, "a.txt", now);
  // The file is written again before each call because keep_version moves it away.
  tree.file("dst/a.txt", "second");
  const auto second = keep_version(*folder, "a.txt", now);
  tree.file("dst/a.txt", "third");
  const auto third = keep_version(*folder, "a.txt", now);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->name, "a.txt.1700000000_000042.bak");
  // A colliding stamp gets "_1", then "_2", inserted before ".bak".
  EXPECT_EQ(second->name, "a.txt.1700000000_000042_1.bak");
  EXPECT_EQ(third->name, "a.txt.1700000000_000042_2.bak");
  EXPECT_EQ(tree.read("dst/_KovaVersions/a.txt.1700000000_000042_1.bak"), "second");
  // Keeping a version moves the file, leaving no file under its old name.
  EXPECT_FALSE(tree.exists("dst/a.txt"));
}

// ------------------------------------------------------- cancel and pause

struct ThreeCopies {
  TempTree tree;
  SyncPreview plan;
  ThreeCopies() {
    tree.file("src/1.txt", "one");
    // The middle file spans three 65536-byte blocks, so hooks can act after its first block. It
    // also replaces an existing target, so keep_versions has a version to put back.
    tree.file("src/2.bin", pattern_bytes(3 * 65536));
    tree.file("src/3.txt", "three");
    tree.file("dst/2.bin", "old second");
    plan = PlanBuilder()
               .copy("1.txt", tree.text("src/1.txt"), tree.text("dst/1.txt"), 3)
               .copy("2.bin", tree.text("src/2.bin"), tree.text("dst/2.bin"), 3 * 65536, "r",
                     ActionKind::UpdateModified)
               .copy("3.txt", tree.text("src/3.txt"), tree.text("dst/3.txt"), 5)
               .build();
  }
};

TEST_P(ExecutorCancel, CancelSeenBeforeTheNextItem) {
  ThreeCopies f;
  Harness h(GetParam());
  h.on_report = [&](const BackupProgress& r) {
    // Cancel is set inside 1.txt's report, so the run notices it before starting 2.bin.
    if (r.current_file == "1.txt") *h.cancel = true;
  };
  const BackupSummary summary = h.run(f.plan);
  // A cancel between items gives only the run's cancel message, with no error for any item.
  EXPECT_EQ(summary.errors, (std::vector<std::string>{"Operation cancelled by user"}));
  EXPECT_EQ(summary.files_copied, 1U);
  EXPECT_EQ(h.reported_files(), (std::vector<std::string>{"1.txt"}));
  EXPECT_EQ(f.tree.read("dst/2.bin"), "old second");
  EXPECT_FALSE(f.tree.exists("dst/3.txt"));
  expect_final_report(h, summary);
  // The final report still gives the plan's total of three files.
  EXPECT_EQ(h.reports.back().total_files, 3U);
}

TEST_P(ExecutorCancel, CancelDuringACopyThatIsNotTheLast) {
  ThreeCopies f;
  Harness h(GetParam());
  h.options.keep_versions = true;
  h.options.log_level = "all";
  h.options.log_path = f.tree.text("report.txt");
  // The first copy is shorter than a block; the second is cancelled after its
  // first block.
  h.hooks.block_observer = [&](std::uint64_t copied) {
    if (copied == 65536) *h.cancel = true;
  };
  const BackupSummary summary = h.run(f.plan);
  const std::string message = "Error copying " + quoted_path(f.tree.text("src/2.bin")) + ": Copy cancelled";
  // Two errors: the cancelled copy's own, then the run's cancel message, because 3.txt was still
  // to come.
  EXPECT_EQ(summary.errors, (std::vector<std::string>{message, "Operation cancelled by user"}));
  EXPECT_EQ(h.reported_files(), (std::vector<std::string>{"1.txt", "2.bin"}));
  EXPECT_EQ(f.tree.read("dst/2.bin"), "old second");  // the kept version went back
  EXPECT_TRUE(names_in(f.tree.path("dst/_KovaVersions")).empty());
  EXPECT_FALSE(has_temp_leftover(f.tree.path("dst")));
  EXPECT_FALSE(f.tree.exists("dst/3.txt"));
  expect_final_report(h, summary);
  EXPECT_EQ(f.tree.read("report.txt"),
            format_backup_log(summary, {"[COPIED] 1.txt (3 bytes)", "[ERROR] " + message}, false));
}

TEST_P(ExecutorCancel, CancelDuringTheLastCopyLeavesOnlyTheCopyError) {
  TempTree tree;
  tree.file("src/1.txt", "one");
  tree.file("src/2.bin", pattern_bytes(2 * 65536));
  const auto plan = PlanBuilder()
                        .copy("1.txt", tree.text("src/1.txt"), tree.text("dst/1.txt"), 3)
                        .copy("2.bin", tree.text("src/2.bin"), tree.text("dst/2.bin"), 2 * 65536)
                        .build();
  Harness h(GetParam());
  h.hooks.block_observer = [&](std::uint64_t copied) {
    if (copied == 65536) *h.cancel = true;
  };
  const BackupSummary summary = h.run(plan);
  // 2.bin is the last item, so no run-level cancel message follows its copy error.
  EXPECT_EQ(summary.errors, (std::vector<std::string>{"Error copying " + quoted_path(tree.text("src/2.bin")) +
                                                      ": Copy cancelled"}));
  EXPECT_EQ(h.reported_files(), (std::vector<std::string>{"1.txt", "2.bin"}));
  // The cancelled new file never appears under its name, and no temporary file remains.
  EXPECT_FALSE(tree.exists("dst/2.bin"));
  EXPECT_FALSE(has_temp_leftover(tree.path("dst")));
  expect_final_report(h, summary);
}

TEST_P(ExecutorPause, PauseHoldsTheNextItemUntilResumed) {
  ThreeCopies f;
  Harness h(GetParam());
  int steps = 0;
  std::size_t reports_while_paused = 0;
  h.on_report = [&](const BackupProgress& r) {
    if (r.current_file == "1.txt") *h.pause = true;
  };
  // pause_step runs on each wait step while paused. 2.bin must be untouched throughout, and the
  // third step lifts the pause.
  h.hooks.pause_step = [&] {
    ++steps;
    reports_while_paused = h.reports.size();
    EXPECT_EQ(f.tree.read("dst/2.bin"), "old second");
    if (steps == 3) *h.pause = false;
  };
  const BackupSummary summary = h.run(f.plan);
  EXPECT_TRUE(summary.success);
  // Exactly three steps: the run waits until the hook lifts the pause and no longer.
  EXPECT_EQ(steps, 3);
  EXPECT_EQ(reports_while_paused, 1U);  // nothing reported while paused
  EXPECT_EQ(h.reported_files(), (std::vector<std::string>{"1.txt", "2.bin", "3.txt"}));
  // After resuming, 2.bin holds the full new content of three blocks.
  EXPECT_EQ(f.tree.read("dst/2.bin"), pattern_bytes(3 * 65536));
}

TEST_P(ExecutorPause, PauseDuringACopyLetsThatCopyFinish) {
  ThreeCopies f;
  Harness h(GetParam());
  int steps = 0;
  h.hooks.block_observer = [&](std::uint64_t copied) {
    // Pause is set after 2.bin's first block, while that copy is in progress.
    if (copied == 65536) *h.pause = true;
  };
  h.hooks.pause_step = [&] {
    // By the first pause step, 2.bin is whole and has been reported: the copy under way finishes
    // before the run waits.
    if (++steps == 1) {
      EXPECT_EQ(f.tree.read("dst/2.bin"), pattern_bytes(3 * 65536));
      EXPECT_EQ(h.reported_files(), (std::vector<std::string>{"1.txt", "2.bin"}));
      *h.pause = false;
    }
  };
  const BackupSummary summary = h.run(f.plan);
  EXPECT_TRUE(summary.success);
  // After the first step lifts the pause, no further waits happen.
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(summary.files_copied, 3U);
}

TEST_P(ExecutorPause, CancelWhilePausedEndsTheRun) {
  ThreeCopies f;
  Harness h(GetParam());
  int steps = 0;
  h.on_report = [&](const BackupProgress& r) {
    if (r.current_file == "1.txt") *h.pause = true;
  };
  h.hooks.pause_step = [&] {
    // Cancel is set on the second wait step. The run must leave the pause and end without starting
    // 2.bin.
    if (++steps == 2) *h.cancel = true;
  };
  const BackupSummary summary = h.run(f.plan);
  EXPECT_EQ(steps, 2);
  EXPECT_EQ(summary.errors, (std::vector<std::string>{"Operation cancelled by user"}));
  EXPECT_EQ(h.reported_files(), (std::vector<std::string>{"1.txt"}));
  // The replaced file is still the old one because its item never began.
  EXPECT_EQ(f.tree.read("dst/2.bin"), "old second");
  expect_final_report(h, summary);
}

TEST_P(ExecutorPause, CancelAndPauseSetBeforeTheRunCancelAtOnce) {
  ThreeCopies f;
  Harness h(GetParam());
  *h.cancel = true;
  *h.pause = true;
  // The ordinary entry point: a pause wait here would sleep, a cancel must not.
  std::vector<BackupProgress> reports;
  const BackupSummary summary = execute_sync_advanced(f.plan, h.cancel, h.pause, h.options,
                                                      [&](BackupProgress p) { reports.push_back(std::move(p)); });
  EXPECT_EQ(summary.errors, (std::vector<std::string>{"Operation cancelled by user"}));
  // Only the finished report arrives; no item runs when cancel is already set at the start.
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_TRUE(reports[0].is_finished);
  EXPECT_FALSE(f.tree.exists("dst/1.txt"));
}

// ------------------------------------------------------- every point

// Five copies of two blocks and a little more, two of them replacing older
// files, for the tables below: a flag is set at each point in turn, and
// whatever the run had written ahead must not show.
struct FiveCopies {
  TempTree tree;
  SyncPreview plan;
  // Both .bin files replace existing targets; the .txt files are new.
  const std::vector<std::string> names = {"1.txt", "2.bin", "3.txt", "4.bin", "5.txt"};
  FiveCopies() {
    PlanBuilder builder;
    for (const auto& name : names) {
      tree.file("src/" + name, content(name));
      const bool replaces = name.ends_with(".bin");
      if (replaces) tree.file("dst/" + name, "old " + name);
      builder.copy(name, tree.text("src/" + name), tree.text("dst/" + name), content(name).size(), "r",
                   replaces ? ActionKind::UpdateModified : ActionKind::CopyNew);
    }
    plan = builder.build();
  }
  // Each content begins with its name and is two blocks plus 7 bytes more, so every copy spans
  // three blocks, the last one partial.
  static std::string content(const std::string& name) { return name + pattern_bytes(2 * kCopyBlockSize + 7); }
  // Items before `done` are copied; the others are as they were.
  void expect_done_before(std::size_t done) const {
    // Items before done must be whole; later .bin files keep their old text and later .txt files
    // must not exist.
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string& name = names[i];
      if (i < done) {
        EXPECT_EQ(tree.read("dst/" + name), content(name)) << name;
      } else if (name.ends_with(".bin")) {
        EXPECT_EQ(tree.read("dst/" + name), "old " + name) << name;
      } else {
        EXPECT_FALSE(tree.exists("dst/" + name)) << name;
      }
    }
    // No temporary file may remain, including any written ahead of an item that never ran.
    EXPECT_FALSE(has_temp_leftover(tree.path("dst")));
  }
  // The first count names in plan order, for comparing with the reported files.
  std::vector<std::string> first(std::size_t count) const {
    return std::vector<std::string>(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(count));
  }
};

TEST_P(ExecutorCancel, CancelAfterAnyReportLeavesEveryLaterItemUntouched) {
  for (std::size_t k = 0; k < 5; ++k) {
    SCOPED_TRACE("cancelled in the report of item " + std::to_string(k));
    FiveCopies f;
    Harness h(GetParam());
    h.options.keep_versions = true;
    h.on_report = [&](const BackupProgress& r) {
      if (r.current_file == f.names[k]) *h.cancel = true;
    };
    const BackupSummary summary = h.run(f.plan);
    // Reports stop after item k: no item after the cancel is reported.
    EXPECT_EQ(h.reported_files(), f.first(k + 1));
    EXPECT_EQ(summary.errors,
              k + 1 < f.names.size() ? std::vector<std::string>{"Operation cancelled by user"} : std::vector<std::string>{});
    // Item k itself finished, so k + 1 files were copied.
    EXPECT_EQ(summary.files_copied, k + 1);
    f.expect_done_before(k + 1);
    expect_final_report(h, summary);
  }
}

TEST_P(ExecutorCancel, CancelDuringAnyCopyFailsThatCopyAndLeavesTheRestUntouched) {
  for (std::size_t k = 0; k < 5; ++k) {
    SCOPED_TRACE("cancelled while copying item " + std::to_string(k));
    FiveCopies f;
    Harness h(GetParam());
    h.options.keep_versions = true;
    // Copies are written in plan order, whether ahead of their turns or at
    // them: the k-th first block belongs to item k.
    std::size_t first_blocks = 0;
    h.hooks.block_observer = [&](std::uint64_t copied) {
      // Every file passes kCopyBlockSize exactly once, and the counter is compared before it
      // increments, so the (k+1)-th such call, item k's, sets cancel. For k = 0, the very first
      // call sees 0 == 0.
      if (copied == kCopyBlockSize && first_blocks++ == k) *h.cancel = true;
    };
    const BackupSummary summary = h.run(f.plan);
    std::vector<std::string> expected = {"Error copying " + quoted_path(f.tree.text("src/" + f.names[k])) +
                                         ": Copy cancelled"};
    if (k + 1 < f.names.size()) expected.emplace_back("Operation cancelled by user");
    EXPECT_EQ(summary.errors, expected);
    EXPECT_EQ(h.reported_files(), f.first(k + 1));
    // Item k failed, so only the k items before it count.
    EXPECT_EQ(summary.files_copied, k);
    f.expect_done_before(k);
    // Only the files copied before it left versions; its own went back.
    for (const auto& version : names_in(f.tree.path("dst/_KovaVersions"))) {
      // Every name is five characters and each version name starts with its file's name, so the
      // first five characters give the owner.
      const auto owner = std::find(f.names.begin(), f.names.end(), version.substr(0, 5));
      EXPECT_LT(owner - f.names.begin(), static_cast<std::ptrdiff_t>(k)) << version;
    }
  }
}

TEST_P(ExecutorPause, PauseAfterAnyReportHoldsEveryLaterItem) {
  for (std::size_t k = 0; k < 5; ++k) {
    SCOPED_TRACE("paused in the report of item " + std::to_string(k));
    FiveCopies f;
    Harness h(GetParam());
    h.options.keep_versions = true;
    int steps = 0;
    h.on_report = [&](const BackupProgress& r) {
      if (r.current_file == f.names[k]) *h.pause = true;
    };
    h.hooks.pause_step = [&] {
      ++steps;
      EXPECT_EQ(h.reported_files(), f.first(k + 1));
      // At the wait, exactly items 0..k are done and reported, and nothing written ahead shows in
      // the destination.
      f.expect_done_before(k + 1);
      *h.pause = false;
    };
    // keep_versions is on, so each pause also sees the kept versions' effect on the .bin items.
    const BackupSummary summary = h.run(f.plan);
    EXPECT_TRUE(summary.success);
    EXPECT_EQ(steps, k + 1 < f.names.size() ? 1 : 0);  // after the last item nothing waits
    EXPECT_EQ(h.reported_files(), f.names);
    f.expect_done_before(5);
  }
}

// A flush that fails is handled at its item's turn as a copy that failed
// there: a full disk halts the run, and the copies written ahead of their
// turns are dropped with their temporary files; another error fails that
// item alone. Kept versions go back either way.
TEST_P(ExecutorFailures, FailedFlushIsTheItemsFailureAtItsTurn) {
  const struct {
    OsError error;
    bool halts;
  } rows[] = {{OsError::of(ErrorKind::DiskFull), true},
              {OsError{kWindows ? 1117 : EIO}, false}};  // an I/O error
  for (const auto& row : rows) {
    SCOPED_TRACE(row.error.message());
    FiveCopies f;
    Harness h(GetParam());
    h.options.keep_versions = true;
    h.options.log_level = "all";
    h.options.log_path = f.tree.text("report.txt");
    const std::string failing = f.tree.text("dst/2.bin");
    std::vector<std::string> handed_over;
    // The hook sees each target as its flush is about to happen and records the final name
    // component. Returning the row's error for 2.bin fails that flush alone.
    h.hooks.flush_fault = [&](const std::string& target) -> std::optional<platform::OsError> {
      handed_over.push_back(platform::final_component(target));
      if (target == failing) return row.error;
      return std::nullopt;
    };
    const BackupSummary summary = h.run(f.plan);
    ASSERT_GE(handed_over.size(), 3U);
    EXPECT_EQ(handed_over[2], "3.txt");  // written ahead before 2.bin's turn
    EXPECT_EQ(f.tree.read("dst/2.bin"), "old 2.bin");  // its version went back
    // Any version still in the folder belongs to 4.bin; 2.bin's version went back.
    for (const auto& version : names_in(f.tree.path("dst/_KovaVersions"))) EXPECT_TRUE(version.starts_with("4.bin."));
    const std::string os_text = row.error.message();
    // A full disk gives a single critical error. Only 1.txt was reported, and the files written
    // ahead of their turns are removed.
    if (row.halts) {
      const std::string halt =
          "CRITICAL: Destination disk is full. Backup halted safely to prevent data loss. Error on " +
          quoted_path(failing);
      EXPECT_EQ(summary.errors, (std::vector<std::string>{halt}));
      EXPECT_EQ(h.reported_files(), f.first(1));
      EXPECT_EQ(f.tree.read("report.txt"),
                format_backup_log(summary, {"[COPIED] 1.txt (" + std::to_string(FiveCopies::content("1.txt").size()) +
                                                " bytes)",
                                            "[CRITICAL] " + halt},
                                  false));
      EXPECT_EQ(f.tree.read("dst/1.txt"), FiveCopies::content("1.txt"));
      EXPECT_EQ(f.tree.read("dst/4.bin"), "old 4.bin");
      EXPECT_FALSE(f.tree.exists("dst/3.txt"));
      EXPECT_FALSE(f.tree.exists("dst/5.txt"));
      EXPECT_FALSE(has_temp_leftover(f.tree.path("dst")));
    } else {
      EXPECT_EQ(summary.errors,
                (std::vector<std::string>{"Error copying " + quoted_path(f.tree.text("src/2.bin")) + ": " +
                                          os_text}));
      EXPECT_EQ(h.reported_files(), f.names);
      EXPECT_EQ(summary.files_copied, 4U);
      for (const std::string name : {"1.txt", "3.txt", "4.bin", "5.txt"})
        EXPECT_EQ(f.tree.read("dst/" + name), FiveCopies::content(name)) << name;
      EXPECT_FALSE(has_temp_leftover(f.tree.path("dst")));
    }
    expect_final_report(h, summary);
  }
}

// A run killed at any moment leaves every target either as it was or whole,
// never a part; what it wrote ahead stays under temporary names, which the
// next run removes while it completes the backup.
TEST(ExecutorCrashChild, RunsUntilKilled) {
  // This child test is skipped unless the parent starts it as its child part; the paths and thread
  // count come from the environment.
  if (!kova::testing::is_child_part("ExecutorCrashChild.RunsUntilKilled")) {
    GTEST_SKIP() << "the child of ExecutorCrash.KilledRunLeavesOldOrWholeFilesAndTheNextRunCompletes";
  }
  // The child plans a SafeBackup of the paths the parent passed in.
  const auto plan = generate_preview_with_exclusions(
      *kova::testing::environment("KOVA_RUN_SOURCE"), *kova::testing::environment("KOVA_RUN_TARGET"),
      SyncMode::SafeBackup, MissingFilePolicy::RestoreToDestination, {});
  Harness h(static_cast<unsigned>(std::stoul(*kova::testing::environment("KOVA_RUN_THREADS"))));
  h.on_report = [&](const BackupProgress& r) {
    // f110 is the eleventh of the names f100 to f159. The child stops in that report and is killed
    // while waiting there.
    if (r.current_file == "f110") kova::testing::stop_here();
  };
  (void)h.run(plan);
  FAIL() << "the run ended before its eleventh report";
}

TEST_P(ExecutorCrash, KilledRunLeavesOldOrWholeFilesAndTheNextRunCompletes) {
  TempTree tree;
  const std::size_t count = 60;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = "f" + std::to_string(100 + i);
    // Each content starts with its name and has a different length (3000 + i bytes), so a whole
    // copy is told apart from any other file.
    tree.file("src/" + name, name + pattern_bytes(3000 + i));
    // Every fourth file (f100, f104, ... 15 in all) already has an "old" target that the run
    // replaces.
    if (i % 4 == 0) tree.file("dst/" + name, "old");
  }
  const std::string src = tree.text("src");
  const std::string dst = tree.text("dst");
  const unsigned threads = GetParam();

  // The value the child returns appears in the prefix of the temporary names its run left behind.
  const auto child = kova::testing::kill_child_at(
      kProgram, "ExecutorCrashChild.RunsUntilKilled",
      {{"KOVA_RUN_SOURCE", src}, {"KOVA_RUN_TARGET", dst}, {"KOVA_RUN_THREADS", std::to_string(threads)}});
  ASSERT_TRUE(child) << "the child never reached its eleventh report";

  std::size_t whole = 0;
  std::size_t leftovers = 0;
  // Each destination entry must be a leftover temporary name, a whole copy, or untouched "old"
  // content, never a partial file.
  for (const std::string& name : names_in(tree.path("dst"))) {
    if (name.rfind(".kova_tmp_" + std::to_string(*child) + "_", 0) == 0) {
      ++leftovers;
      continue;
    }
    const std::string now = tree.read("dst/" + name);
    if (now == tree.read("src/" + name)) {
      ++whole;
    } else {
      EXPECT_EQ(now, "old") << name;
    }
  }
  // At least eleven targets are whole, matching the eleven reports the child reached.
  EXPECT_GE(whole, 11U);
  EXPECT_GT(leftovers, 0U) << "nothing was written ahead when the run was killed";

  // The next plan in ExactMirror mode must not list the temporary leftovers, yet after the run the
  // destination's names equal the source's.
  const auto plan =
      generate_preview_with_exclusions(src, dst, SyncMode::ExactMirror, MissingFilePolicy::RestoreToDestination, {});
  for (const auto& item : plan.items) EXPECT_EQ(item.relative_path.find(".kova_tmp_"), std::string::npos);
  Harness h(threads);
  const BackupSummary summary = h.run(plan);
  EXPECT_TRUE(summary.success);
  EXPECT_EQ(names_in(tree.path("dst")), names_in(tree.path("src")));
  for (const std::string& name : names_in(tree.path("src"))) EXPECT_EQ(tree.read("dst/" + name), tree.read("src/" + name));
}

// ------------------------------------------------------- settled state

struct ModeCase {
  SyncMode mode;
  MissingFilePolicy policy;
  const char* name;
};

// A first run makes the two sides agree; a second run right after it must
// find nothing to do. This needs the copies to carry their source's time.
TEST_P(ExecutorSettles, SecondRunPlansNothingInEveryMode) {
  // Three modes, with TwoWaySync tried under both missing-file policies.
  const ModeCase cases[] = {
      {SyncMode::SafeBackup, MissingFilePolicy::RestoreToDestination, "SafeBackup"},
      {SyncMode::ExactMirror, MissingFilePolicy::RestoreToDestination, "ExactMirror"},
      {SyncMode::TwoWaySync, MissingFilePolicy::RestoreToDestination, "TwoWaySync restore"},
      {SyncMode::TwoWaySync, MissingFilePolicy::DeleteFromSource, "TwoWaySync delete"},
  };
  for (const auto& c : cases) {
    TempTree tree;
    tree.file("src/new.txt", "new file");
    tree.file("src/docs/deep/report.txt", "report");
    tree.file("src/same-size.txt", "AAAA");
    tree.file("dst/same-size.txt", "BBBB");
    tree.set_mtime("src/same-size.txt", 1600000000, 1);
    // The times differ only below the second, and the destination is the newer one.
    tree.set_mtime("dst/same-size.txt", 1600000000, 999);  // destination newer
    tree.file("src/grown.txt", "longer than before");
    tree.file("dst/grown.txt", "short");
    tree.set_mtime("src/grown.txt", 1600000000);
    tree.set_mtime("dst/grown.txt", 1600000000);  // equal times, sizes differ
    tree.file("src/older-source.txt", "old source");
    tree.file("dst/older-source.txt", "newer destination text");
    tree.set_mtime("src/older-source.txt", 1500000000);
    // The destination is newer by whole seconds while its content differs.
    tree.set_mtime("dst/older-source.txt", 1700000000);
    tree.file("dst/orphan.txt", "only here");
    // Files and folders that exist only in the destination exercise deletion, restore, or
    // leave-alone, depending on the mode.
    tree.file("dst/orphans/sub/x.txt", "only here too");

    const std::string src = tree.text("src");
    const std::string dst = tree.text("dst");
    const auto first = generate_preview_with_exclusions(src, dst, c.mode, c.policy, {});
    ASSERT_FALSE(first.items.empty()) << c.name;
    Harness h(GetParam());
    // The report is written inside the destination, so an empty second plan also shows that it
    // draws no item.
    h.options.log_path = platform::join_path(dst, "backup_report.txt");
    const BackupSummary summary = h.run(first);
    ASSERT_TRUE(summary.success) << c.name << ": " << (summary.errors.empty() ? "" : summary.errors[0]);

    const auto second = generate_preview_with_exclusions(src, dst, c.mode, c.policy, {});
    // When this fails, the message names the first item left over and its reason.
    EXPECT_TRUE(second.items.empty()) << c.name << ": " << second.items.size() << " items, first "
                                      << (second.items.empty() ? "" : second.items[0].relative_path + " (" +
                                                                          second.items[0].reason + ")");
  }
}

TEST_P(ExecutorSettles, SecondMultiSourceRunPlansNothing) {
  for (const SyncMode mode : {SyncMode::SafeBackup, SyncMode::ExactMirror, SyncMode::TwoWaySync}) {
    TempTree tree;
    tree.file("data/Docs/a.txt", "a");
    tree.file("data/Docs/sub/b.txt", "bb");
    tree.file("data/single.pdf", "pdf bytes");
    tree.file("backup/Docs/stale.txt", "stale");
    tree.file("backup/Docs/a.txt", "an older a");
    tree.file("backup/single.pdf", "older pdf");
    tree.set_mtime("backup/single.pdf", 1000000000);
    // One folder source and one single-file source share the backup. Docs maps to backup/Docs and
    // single.pdf to the top of the backup.
    const std::vector<std::string> sources = {tree.text("data/Docs"), tree.text("data/single.pdf")};
    const std::string dst = tree.text("backup");
    const auto first =
        generate_multi_source_preview(sources, dst, mode, MissingFilePolicy::RestoreToDestination, {});
    Harness h(GetParam());
    // Versions are kept, so any versions folder made in the backup must also draw no item in the
    // second plan.
    h.options.keep_versions = true;
    const BackupSummary summary = h.run(first);
    ASSERT_TRUE(summary.success) << (summary.errors.empty() ? "" : summary.errors[0]);
    const auto second =
        generate_multi_source_preview(sources, dst, mode, MissingFilePolicy::RestoreToDestination, {});
    EXPECT_TRUE(second.items.empty()) << models::to_string(mode) << ": "
                                      << (second.items.empty() ? "" : second.items[0].relative_path);
  }
}

// ------------------------------------------------------- quoted paths

TEST(QuotedPath, EscapesWhatCouldHideOrFakePartOfAPath) {
  const struct {
    std::string path;
    std::string quoted;
  } cases[] = {
      {"/data/a.txt", "\"/data/a.txt\""},
      {"D:\\Data\\a.txt", "\"D:\\\\Data\\\\a.txt\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"it's", "\"it's\""},
      {"a\tb\rc\nd", "\"a\\tb\\rc\\nd\""},
      {std::string("nul\0x", 5), "\"nul\\u{0}x\""},
      {"bell\x07", "\"bell\\u{7}\""},
      {"del\x7F", "\"del\\u{7f}\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},                 // é stays
      {"e\xCC\x81", "\"e\\u{301}\""},                      // combining acute accent
      {"nb\xC2\xA0sp", "\"nb\\u{a0}sp\""},                 // no-break space
      {"soft\xC2\xAD", "\"soft\\u{ad}\""},                 // soft hyphen (format character)
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\"\xE6\x97\xA5\xE6\x9C\xAC\""},
      {"bad\xFF", "\"bad\\xFF\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_path(c.path), c.quoted) << c.path;
}

TEST(QuotedPath, MessagesQuoteThePathsTheyName) {
  TempTree tree;
  // The name holds a quote, a backslash and a tab, each of which the message must escape.
  const std::string odd = tree.text("we\"ird\\name\t.txt");
  const auto plan = PlanBuilder().copy("x", odd, tree.text("dst/x"), 1).build();
  Harness h;
  const BackupSummary summary = h.run(plan);
  ASSERT_EQ(summary.errors.size(), 1U);
  if constexpr (kWindows) {
    // '"' and a tab are no part of a name there, '\\' is the separator.
    EXPECT_EQ(summary.errors[0],
              "Error copying " + quoted_path(odd) + ": " + OsError{123}.message());  // ERROR_INVALID_NAME
  } else {
    EXPECT_EQ(summary.errors[0], "Error copying \"" + tree.str() +
                                     "/we\\\"ird\\\\name\\t.txt\": No such file or directory (os error 2)");
  }
}

}  // namespace
}  // namespace kova::sync_engine
