#include "engine/executor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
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
#include "support/run_harness.h"
#include "support/temp_tree.h"
#include "support/test_files.h"

namespace kova::sync_engine {
namespace {

namespace fs = std::filesystem;
using kova::testing::Harness;
using kova::testing::PlanBuilder;
using kova::testing::TempTree;
using kova::testing::expect_final_report;
using kova::testing::has_temp_leftover;
using kova::testing::names_in;
using kova::testing::one_decimal;
using kova::testing::pattern_bytes;
using models::ActionKind;
using models::BackupProgress;
using models::BackupSummary;
using models::MissingFilePolicy;
using models::PlannedItem;
using models::SyncMode;
using models::SyncPreview;

// ---------------------------------------------------------------- the run

TEST(Executor, EmptyPlanSendsOnlyTheFinalReportAndStillWritesTheLog) {
  TempTree tree;
  Harness h;
  h.options.log_path = tree.path("report.txt").string();
  h.options.log_level = "full_audit";
  const BackupSummary summary = h.run(SyncPreview{});
  EXPECT_TRUE(summary.success);
  EXPECT_EQ(summary.log_path, tree.path("report.txt").string());
  ASSERT_EQ(h.reports.size(), 1U);
  EXPECT_EQ(h.reports[0].total_files, 0U);
  expect_final_report(h, summary);
  EXPECT_EQ(tree.read("report.txt"), format_backup_log(summary, {}, false));
}

TEST(Executor, FolderItemsCreateFoldersWithoutReports) {
  TempTree tree;
  tree.dir("src/a/b");
  const auto plan = PlanBuilder()
                        .folder("a", tree.path("src/a").string(), tree.path("dst/a").string())
                        .folder("a/b", tree.path("src/a/b").string(), tree.path("dst/deep/x/b").string())
                        .build();
  Harness h;
  const BackupSummary summary = h.run(plan);
  EXPECT_TRUE(summary.success);
  EXPECT_TRUE(fs::is_directory(tree.path("dst/a")));
  EXPECT_TRUE(fs::is_directory(tree.path("dst/deep/x/b")));
  EXPECT_EQ(h.reports.size(), 1U);
  EXPECT_EQ(h.reports[0].files_completed, 0U);
  expect_final_report(h, summary);
}

TEST(Executor, CopiesFilesReportsEachItemAndWritesTheAuditTrail) {
  TempTree tree;
  tree.file("src/a.txt", "hello");
  tree.file("src/sub/b.txt", "0123456789");
  tree.set_mtime("src/sub/b.txt", 1500000000, 5);
  const auto plan = PlanBuilder()
                        .copy("a.txt", tree.path("src/a.txt").string(), tree.path("dst/a.txt").string(), 5)
                        .copy("sub/b.txt", tree.path("src/sub/b.txt").string(), tree.path("dst/sub/b.txt").string(),
                              10, "Newer modified date", ActionKind::UpdateModified)
                        .build();
  Harness h;
  h.options.log_level = "all";
  h.options.log_path = tree.path("dst/backup_report.txt").string();
  const BackupSummary summary = h.run(plan);

  EXPECT_TRUE(summary.success);
  EXPECT_TRUE(summary.errors.empty());
  EXPECT_EQ(summary.files_copied, 2U);
  EXPECT_EQ(summary.files_deleted, 0U);
  EXPECT_EQ(summary.bytes_transferred, 15U);
  EXPECT_EQ(tree.read("dst/a.txt"), "hello");
  EXPECT_EQ(tree.read("dst/sub/b.txt"), "0123456789");  // the missing parent was created
  EXPECT_EQ(platform::stat_path(tree.path("dst/sub/b.txt").string(), false)->mtime,
            (platform::Timestamp{1500000000, 5}));

  ASSERT_EQ(h.reports.size(), 3U);
  EXPECT_EQ(h.reports[0].current_file, "a.txt");
  EXPECT_EQ(h.reports[0].files_completed, 1U);
  EXPECT_EQ(h.reports[0].total_files, 2U);
  EXPECT_EQ(h.reports[0].bytes_completed, 5U);
  EXPECT_EQ(h.reports[0].total_bytes, 15U);
  EXPECT_EQ(h.reports[0].percent, 5.0F / 15.0F * 100.0F);
  EXPECT_GE(h.reports[0].speed_mb_s, 0.0);
  EXPECT_EQ(h.reports[0].message, "New file to back up: a.txt");
  EXPECT_EQ(h.reports[1].message, "Newer modified date: sub/b.txt");
  EXPECT_EQ(h.reports[1].percent, 100.0F);
  expect_final_report(h, summary);
  EXPECT_EQ(h.reports[2].files_completed, 2U);
  EXPECT_EQ(h.reports[2].bytes_completed, 15U);

  EXPECT_EQ(summary.log_path, tree.path("dst/backup_report.txt").string());
  EXPECT_EQ(tree.read("dst/backup_report.txt"),
            format_backup_log(summary, {"[COPIED] a.txt (5 bytes)", "[COPIED] sub/b.txt (10 bytes)"}, false));
}

TEST(Executor, PercentIsSinglePrecisionAndNotClamped) {
  TempTree tree;
  tree.file("src/e1");
  tree.file("src/e2");
  tree.file("src/e3");
  tree.file("src/grown.txt", "twenty bytes of text");
  tree.file("dst/old.txt", "1234");

  // Only empty files: the share of files decides.
  {
    const auto plan = PlanBuilder()
                          .copy("e1", tree.path("src/e1").string(), tree.path("dst/e1").string(), 0)
                          .copy("e2", tree.path("src/e2").string(), tree.path("dst/e2").string(), 0)
                          .copy("e3", tree.path("src/e3").string(), tree.path("dst/e3").string(), 0)
                          .build();
    Harness h;
    h.run(plan);
    ASSERT_EQ(h.reports.size(), 4U);
    EXPECT_EQ(h.reports[0].percent, 1.0F / 3.0F * 100.0F);
    EXPECT_EQ(h.reports[0].percent, 33.333336F);  // divided first, then times 100
    EXPECT_EQ(h.reports[1].percent, 2.0F / 3.0F * 100.0F);
    EXPECT_EQ(h.reports[2].percent, 100.0F);
  }
  // Bytes to delete count in the total but never complete: below 100 until the end.
  {
    const auto plan = PlanBuilder()
                          .remove("old.txt", tree.path("dst/old.txt").string(), 4)
                          .copy("e1", tree.path("src/e1").string(), tree.path("dst/e1").string(), 0)
                          .build();
    Harness h;
    const BackupSummary summary = h.run(plan);
    ASSERT_EQ(h.reports.size(), 3U);
    EXPECT_EQ(h.reports[0].percent, 0.0F);
    EXPECT_EQ(h.reports[1].percent, 0.0F);
    EXPECT_EQ(h.reports[1].files_completed, 2U);
    EXPECT_EQ(h.reports[2].percent, 100.0F);
    EXPECT_EQ(summary.files_deleted, 1U);
  }
  // A file that grew after planning passes 100 per cent.
  {
    const auto plan =
        PlanBuilder().copy("grown.txt", tree.path("src/grown.txt").string(), tree.path("dst/grown.txt").string(), 10)
            .build();
    Harness h;
    h.run(plan);
    ASSERT_EQ(h.reports.size(), 2U);
    EXPECT_EQ(h.reports[0].bytes_completed, 20U);
    EXPECT_EQ(h.reports[0].percent, 200.0F);
  }
}

TEST(Executor, DeletionsOfFilesAndEmptyFoldersOnBothSides) {
  TempTree tree;
  tree.file("dst/gone.txt", "abc");
  tree.file("src/only-source.txt", "abcdef");
  tree.dir("dst/empty/inner");
  tree.dir("src/empty-source");
  SyncPreview plan = PlanBuilder()
                         .remove("gone.txt", tree.path("dst/gone.txt").string(), 3)
                         .remove("only-source.txt", tree.path("src/only-source.txt").string(), 6,
                                 ActionKind::DeleteSource)
                         .remove("missing.txt", tree.path("dst/missing.txt").string(), 1)
                         .remove("empty/inner", tree.path("dst/empty/inner").string(), 0)
                         .remove("empty", tree.path("dst/empty").string(), 0)
                         .remove("empty-source", tree.path("src/empty-source").string(), 0, ActionKind::DeleteSource)
                         .build();
  plan.items.push_back({"no-path", std::nullopt, std::nullopt, ActionKind::DeleteTarget, 0, "r"});
  plan.items.push_back({"skip", tree.path("src/x").string(), tree.path("dst/x").string(), ActionKind::SkipIdentical,
                        0, "r"});
  Harness h;
  h.options.log_level = "full_audit";
  h.options.log_path = tree.path("report.txt").string();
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
  EXPECT_EQ(h.reports[4].files_completed, 4U);
  EXPECT_EQ(h.reports[5].files_completed, 5U);
  expect_final_report(h, summary);
  EXPECT_EQ(tree.read("report.txt"),
            format_backup_log(summary,
                              {"[DELETED] gone.txt", "[DELETED SOURCE] only-source.txt", "[DELETED DIR] empty/inner",
                               "[DELETED DIR] empty", "[DELETED SOURCE DIR] empty-source"},
                              false));
}

// ------------------------------------------------------- failure table

// Sets or clears the immutable flag, which makes unlink fail even for root.
bool set_immutable(const fs::path& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

TEST(ExecutorFailures, FolderThatStillHoldsEntriesIsNotRemoved) {
  TempTree tree;
  tree.file("dst/old/new-arrival.txt", "x");
  const auto plan = PlanBuilder().remove("old", tree.path("dst/old").string(), 0).build();
  Harness h;
  const BackupSummary summary = h.run(plan);
  EXPECT_FALSE(summary.success);
  EXPECT_EQ(summary.errors, (std::vector<std::string>{"Error deleting directory " +
                                                      quoted_path(tree.path("dst/old").string()) +
                                                      ": Directory not empty (os error 39)"}));
  EXPECT_EQ(tree.read("dst/old/new-arrival.txt"), "x");
  EXPECT_EQ(h.reported_files(), (std::vector<std::string>{"old"}));
  EXPECT_EQ(h.reports[0].files_completed, 0U);
  expect_final_report(h, summary);
}

TEST(ExecutorFailures, FileThatCannotBeRemoved) {
  TempTree tree;
  const auto locked = tree.file("dst/locked.txt", "x");
  if (!set_immutable(locked, true)) GTEST_SKIP() << "the file system or user cannot set the immutable flag";
  const auto plan = PlanBuilder().remove("locked.txt", locked.string(), 1).build();
  Harness h;
  h.options.log_path = tree.path("report.txt").string();
  h.options.log_level = "all";
  const BackupSummary summary = h.run(plan);
  set_immutable(locked, false);
  EXPECT_EQ(summary.errors, (std::vector<std::string>{"Error deleting file " + quoted_path(locked.string()) +
                                                      ": Operation not permitted (os error 1)"}));
  EXPECT_EQ(summary.files_deleted, 0U);
  EXPECT_TRUE(tree.exists("dst/locked.txt"));
  EXPECT_EQ(h.reported_files(), (std::vector<std::string>{"locked.txt"}));
  // The failed removal has no audit line.
  EXPECT_EQ(tree.read("report.txt"), format_backup_log(summary, {}, false));
}

TEST(ExecutorFailures, FolderCreationFailsWithoutReport) {
  TempTree tree;
  tree.dir("src/a");
  tree.file("dst/blocker", "a file in the way");
  const auto plan = PlanBuilder()
                        .folder("a", tree.path("src/a").string(), tree.path("dst/blocker/a").string())
                        .folder("a", tree.path("src/a").string(), tree.path("dst/blocker").string())
                        .build();
  Harness h;
  const BackupSummary summary = h.run(plan);
  EXPECT_EQ(summary.errors,
            (std::vector<std::string>{
                "Failed to create folder " + quoted_path(tree.path("dst/blocker/a").string()) +
                    ": Not a directory (os error 20)",
                "Failed to create folder " + quoted_path(tree.path("dst/blocker").string()) +
                    ": File exists (os error 17)",
            }));
  EXPECT_EQ(h.reports.size(), 1U);
  expect_final_report(h, summary);
}

TEST(ExecutorFailures, CopyOfASourceRemovedAfterPlanningFailsAsACopy) {
  TempTree tree;
  tree.file("src/b.txt", "bbb");
  const std::string gone = tree.path("src/gone.txt").string();
  const auto plan = PlanBuilder()
                        .copy("gone.txt", gone, tree.path("dst/gone.txt").string(), 4)
                        .copy("b.txt", tree.path("src/b.txt").string(), tree.path("dst/b.txt").string(), 3)
                        .build();
  Harness h;
  h.options.log_path = tree.path("report.txt").string();
  h.options.log_level = "all";
  const BackupSummary summary = h.run(plan);
  const std::string message = "Error copying " + quoted_path(gone) + ": No such file or directory (os error 2)";
  EXPECT_EQ(summary.errors, (std::vector<std::string>{message}));
  EXPECT_FALSE(summary.success);
  EXPECT_EQ(summary.files_copied, 1U);
  EXPECT_EQ(h.reported_files(), (std::vector<std::string>{"gone.txt", "b.txt"}));
  EXPECT_EQ(h.reports[0].files_completed, 0U);
  EXPECT_FALSE(tree.exists("dst/gone.txt"));
  EXPECT_FALSE(has_temp_leftover(tree.path("dst")));
  expect_final_report(h, summary);
  EXPECT_EQ(tree.read("report.txt"), format_backup_log(summary, {"[ERROR] " + message, "[COPIED] b.txt (3 bytes)"},
                                                       false));
}

TEST(ExecutorFailures, FailedVerificationRestoresAKeptVersionOrLeavesTheNewFile) {
  for (const bool keep : {true, false}) {
    TempTree tree;
    tree.file("src/a.txt", "new");
    tree.file("dst/a.txt", "old");
    const std::string target = tree.path("dst/a.txt").string();
    const auto plan =
        PlanBuilder().copy("a.txt", tree.path("src/a.txt").string(), target, 3, "r", ActionKind::UpdateModified)
            .build();
    Harness h;
    h.options.keep_versions = keep;
    h.options.verify_copy = true;
    h.options.log_path = tree.path("report.txt").string();
    h.options.log_level = "all";
    // Something else writes to the copy between its rename and the size check.
    h.hooks.after_copy = [](const std::string& path) {
      std::FILE* f = std::fopen(path.c_str(), "ab");
      std::fputs(" and more", f);
      std::fclose(f);
    };
    const BackupSummary summary = h.run(plan);
    const std::string message = "Verification failed for " + quoted_path(target);
    EXPECT_EQ(summary.errors, (std::vector<std::string>{message})) << keep;
    EXPECT_EQ(summary.files_copied, 0U);
    EXPECT_EQ(summary.bytes_transferred, 0U);
    EXPECT_EQ(h.reported_files(), (std::vector<std::string>{"a.txt"}));
    EXPECT_EQ(h.reports[0].files_completed, 0U);
    EXPECT_EQ(tree.read("dst/a.txt"), keep ? "old" : "new and more") << keep;
    EXPECT_TRUE(names_in(tree.path("dst/_KovaVersions")).empty());
    EXPECT_EQ(tree.read("report.txt"), format_backup_log(summary, {"[ERROR] " + message}, false));
  }
}

TEST(ExecutorFailures, VerificationPassesForAnUntouchedCopy) {
  TempTree tree;
  tree.file("src/a.txt", "12345");
  const auto plan =
      PlanBuilder().copy("a.txt", tree.path("src/a.txt").string(), tree.path("dst/a.txt").string(), 5).build();
  Harness h;
  h.options.verify_copy = true;
  const BackupSummary summary = h.run(plan);
  EXPECT_TRUE(summary.success);
  EXPECT_EQ(summary.files_copied, 1U);
}

TEST(ExecutorFailures, LogReportThatCannotBeWrittenFailsTheRun) {
  TempTree tree;
  tree.dir("report-is-a-folder");
  Harness h;
  h.options.log_path = tree.path("report-is-a-folder").string();
  const BackupSummary summary = h.run(SyncPreview{});
  EXPECT_FALSE(summary.success);
  // The path is shown as plain text, not quoted.
  EXPECT_EQ(summary.errors, (std::vector<std::string>{"Failed to write log file to " +
                                                      tree.path("report-is-a-folder").string() +
                                                      ": Is a directory (os error 21)"}));
  EXPECT_EQ(summary.log_path, "");
  expect_final_report(h, summary);
  EXPECT_NE(h.reports.back().message.find("with 1 warning(s)"), std::string::npos);
}

TEST(ExecutorFailures, BlankOrAbsentLogPathWritesNoReport) {
  TempTree tree;
  for (const std::optional<std::string>& path :
       {std::optional<std::string>{}, std::optional<std::string>{""},
        std::optional<std::string>{" \t\n\xE2\x80\x83"}}) {  // ends with an em space
    Harness h;
    h.options.log_path = path;
    const BackupSummary summary = h.run(SyncPreview{});
    EXPECT_TRUE(summary.success);
    EXPECT_EQ(summary.log_path, "");
  }
  EXPECT_TRUE(names_in(tree.root()).empty());
}

TEST(ExecutorFailures, LogPathIsTrimmedAndTheLevelDecidesTheAuditTrail) {
  const struct {
    const char* level;
    bool audit;
  } cases[] = {{"all", true}, {"full_audit", true}, {"errors_only", false}, {"ALL", false}, {"", false}};
  for (const auto& c : cases) {
    TempTree tree;
    tree.file("src/a.txt", "a");
    const auto plan =
        PlanBuilder().copy("a.txt", tree.path("src/a.txt").string(), tree.path("dst/a.txt").string(), 1).build();
    Harness h;
    h.options.log_level = c.level;
    h.options.log_path = "  " + tree.path("logs/report.txt").string() + "\n";
    const BackupSummary summary = h.run(plan);
    EXPECT_EQ(summary.log_path, tree.path("logs/report.txt").string());
    const std::string report = tree.read("logs/report.txt");
    EXPECT_EQ(report.find("[COPIED] a.txt (1 bytes)") != std::string::npos, c.audit) << c.level;
  }
}

// ------------------------------------------------------- kept versions

TEST(ExecutorVersions, ReplacedFileIsKeptUnderAStampedName) {
  TempTree tree;
  tree.file("src/doc.txt", "new");
  tree.file("dst/doc.txt", "old");
  const auto plan = PlanBuilder()
                        .copy("doc.txt", tree.path("src/doc.txt").string(), tree.path("dst/doc.txt").string(), 3, "r",
                              ActionKind::UpdateModified)
                        .build();
  Harness h;
  h.options.keep_versions = true;
  const BackupSummary summary = h.run(plan);
  EXPECT_TRUE(summary.success);
  EXPECT_EQ(tree.read("dst/doc.txt"), "new");
  const auto versions = names_in(tree.path("dst/_KovaVersions"));
  ASSERT_EQ(versions.size(), 1U);
  EXPECT_TRUE(std::regex_match(versions[0], std::regex(R"(doc\.txt\.[0-9]+_[0-9]{6}\.bak)"))) << versions[0];
  EXPECT_EQ(tree.read("dst/_KovaVersions/" + versions[0]), "old");
}

TEST(ExecutorVersions, NoVersionForANewFile) {
  TempTree tree;
  tree.file("src/doc.txt", "new");
  const auto plan =
      PlanBuilder().copy("doc.txt", tree.path("src/doc.txt").string(), tree.path("dst/doc.txt").string(), 3).build();
  Harness h;
  h.options.keep_versions = true;
  EXPECT_TRUE(h.run(plan).success);
  EXPECT_FALSE(tree.exists("dst/_KovaVersions"));
}

TEST(ExecutorVersions, FailedCopyPutsTheVersionBack) {
  TempTree tree;
  tree.file("dst/doc.txt", "old");
  const auto plan = PlanBuilder()
                        .copy("doc.txt", tree.path("src/vanished.txt").string(), tree.path("dst/doc.txt").string(), 3,
                              "r", ActionKind::UpdateModified)
                        .build();
  Harness h;
  h.options.keep_versions = true;
  const BackupSummary summary = h.run(plan);
  EXPECT_EQ(summary.errors.size(), 1U);
  EXPECT_EQ(tree.read("dst/doc.txt"), "old");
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
  for (const auto& c : cases) EXPECT_EQ(version_stamp(system_clock::time_point(c.since_epoch)), c.stamp);
}

TEST(FileVersions, SameMicrosecondGetsARetrySuffix) {
  TempTree tree;
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000) +
                                                         std::chrono::microseconds(42));
  tree.file("dst/a.txt", "first");
  const auto folder = platform::Directory::open(tree.path("dst").string());
  ASSERT_TRUE(folder.ok());
  const auto first = keep_version(*folder, "a.txt", now);
  tree.file("dst/a.txt", "second");
  const auto second = keep_version(*folder, "a.txt", now);
  tree.file("dst/a.txt", "third");
  const auto third = keep_version(*folder, "a.txt", now);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->name, "a.txt.1700000000_000042.bak");
  EXPECT_EQ(second->name, "a.txt.1700000000_000042_1.bak");
  EXPECT_EQ(third->name, "a.txt.1700000000_000042_2.bak");
  EXPECT_EQ(tree.read("dst/_KovaVersions/a.txt.1700000000_000042_1.bak"), "second");
  EXPECT_FALSE(tree.exists("dst/a.txt"));
}

// ------------------------------------------------------- cancel and pause

struct ThreeCopies {
  TempTree tree;
  SyncPreview plan;
  ThreeCopies() {
    tree.file("src/1.txt", "one");
    tree.file("src/2.bin", pattern_bytes(3 * 65536));
    tree.file("src/3.txt", "three");
    tree.file("dst/2.bin", "old second");
    plan = PlanBuilder()
               .copy("1.txt", tree.path("src/1.txt").string(), tree.path("dst/1.txt").string(), 3)
               .copy("2.bin", tree.path("src/2.bin").string(), tree.path("dst/2.bin").string(), 3 * 65536, "r",
                     ActionKind::UpdateModified)
               .copy("3.txt", tree.path("src/3.txt").string(), tree.path("dst/3.txt").string(), 5)
               .build();
  }
};

TEST(ExecutorCancel, CancelSeenBeforeTheNextItem) {
  ThreeCopies f;
  Harness h;
  h.on_report = [&](const BackupProgress& r) {
    if (r.current_file == "1.txt") *h.cancel = true;
  };
  const BackupSummary summary = h.run(f.plan);
  EXPECT_EQ(summary.errors, (std::vector<std::string>{"Operation cancelled by user"}));
  EXPECT_EQ(summary.files_copied, 1U);
  EXPECT_EQ(h.reported_files(), (std::vector<std::string>{"1.txt"}));
  EXPECT_EQ(f.tree.read("dst/2.bin"), "old second");
  EXPECT_FALSE(f.tree.exists("dst/3.txt"));
  expect_final_report(h, summary);
  EXPECT_EQ(h.reports.back().total_files, 3U);
}

TEST(ExecutorCancel, CancelDuringACopyThatIsNotTheLast) {
  ThreeCopies f;
  Harness h;
  h.options.keep_versions = true;
  h.options.log_level = "all";
  h.options.log_path = f.tree.path("report.txt").string();
  // The first copy is shorter than a block; the second is cancelled after its
  // first block.
  h.hooks.block_observer = [&](std::uint64_t copied) {
    if (copied == 65536) *h.cancel = true;
  };
  const BackupSummary summary = h.run(f.plan);
  const std::string message = "Error copying " + quoted_path(f.tree.path("src/2.bin").string()) + ": Copy cancelled";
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

TEST(ExecutorCancel, CancelDuringTheLastCopyLeavesOnlyTheCopyError) {
  TempTree tree;
  tree.file("src/1.txt", "one");
  tree.file("src/2.bin", pattern_bytes(2 * 65536));
  const auto plan =
      PlanBuilder()
          .copy("1.txt", tree.path("src/1.txt").string(), tree.path("dst/1.txt").string(), 3)
          .copy("2.bin", tree.path("src/2.bin").string(), tree.path("dst/2.bin").string(), 2 * 65536)
          .build();
  Harness h;
  h.hooks.block_observer = [&](std::uint64_t copied) {
    if (copied == 65536) *h.cancel = true;
  };
  const BackupSummary summary = h.run(plan);
  EXPECT_EQ(summary.errors,
            (std::vector<std::string>{"Error copying " + quoted_path(tree.path("src/2.bin").string()) +
                                      ": Copy cancelled"}));
  EXPECT_EQ(h.reported_files(), (std::vector<std::string>{"1.txt", "2.bin"}));
  EXPECT_FALSE(tree.exists("dst/2.bin"));
  EXPECT_FALSE(has_temp_leftover(tree.path("dst")));
  expect_final_report(h, summary);
}

TEST(ExecutorPause, PauseHoldsTheNextItemUntilResumed) {
  ThreeCopies f;
  Harness h;
  int steps = 0;
  std::size_t reports_while_paused = 0;
  h.on_report = [&](const BackupProgress& r) {
    if (r.current_file == "1.txt") *h.pause = true;
  };
  h.hooks.pause_step = [&] {
    ++steps;
    reports_while_paused = h.reports.size();
    EXPECT_EQ(f.tree.read("dst/2.bin"), "old second");
    if (steps == 3) *h.pause = false;
  };
  const BackupSummary summary = h.run(f.plan);
  EXPECT_TRUE(summary.success);
  EXPECT_EQ(steps, 3);
  EXPECT_EQ(reports_while_paused, 1U);  // nothing reported while paused
  EXPECT_EQ(h.reported_files(), (std::vector<std::string>{"1.txt", "2.bin", "3.txt"}));
  EXPECT_EQ(f.tree.read("dst/2.bin"), pattern_bytes(3 * 65536));
}

TEST(ExecutorPause, PauseDuringACopyLetsThatCopyFinish) {
  ThreeCopies f;
  Harness h;
  int steps = 0;
  h.hooks.block_observer = [&](std::uint64_t copied) {
    if (copied == 65536) *h.pause = true;
  };
  h.hooks.pause_step = [&] {
    if (++steps == 1) {
      EXPECT_EQ(f.tree.read("dst/2.bin"), pattern_bytes(3 * 65536));
      EXPECT_EQ(h.reported_files(), (std::vector<std::string>{"1.txt", "2.bin"}));
      *h.pause = false;
    }
  };
  const BackupSummary summary = h.run(f.plan);
  EXPECT_TRUE(summary.success);
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(summary.files_copied, 3U);
}

TEST(ExecutorPause, CancelWhilePausedEndsTheRun) {
  ThreeCopies f;
  Harness h;
  int steps = 0;
  h.on_report = [&](const BackupProgress& r) {
    if (r.current_file == "1.txt") *h.pause = true;
  };
  h.hooks.pause_step = [&] {
    if (++steps == 2) *h.cancel = true;
  };
  const BackupSummary summary = h.run(f.plan);
  EXPECT_EQ(steps, 2);
  EXPECT_EQ(summary.errors, (std::vector<std::string>{"Operation cancelled by user"}));
  EXPECT_EQ(h.reported_files(), (std::vector<std::string>{"1.txt"}));
  EXPECT_EQ(f.tree.read("dst/2.bin"), "old second");
  expect_final_report(h, summary);
}

TEST(ExecutorPause, CancelAndPauseSetBeforeTheRunCancelAtOnce) {
  ThreeCopies f;
  Harness h;
  *h.cancel = true;
  *h.pause = true;
  // The ordinary entry point: a pause wait here would sleep, a cancel must not.
  std::vector<BackupProgress> reports;
  const BackupSummary summary = execute_sync_advanced(f.plan, h.cancel, h.pause, h.options,
                                                      [&](BackupProgress p) { reports.push_back(std::move(p)); });
  EXPECT_EQ(summary.errors, (std::vector<std::string>{"Operation cancelled by user"}));
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_TRUE(reports[0].is_finished);
  EXPECT_FALSE(f.tree.exists("dst/1.txt"));
}

// ------------------------------------------------------- disk full

// Runs body in a child process with its own mount namespace, so a tmpfs
// mounted there disappears with it. Returns the child's verdict; a skip
// reason when the namespace or the mount is not allowed here.
std::optional<std::string> run_with_small_tmpfs(const fs::path& mount_point, const std::string& size,
                                                const std::function<void()>& body, bool* child_failed) {
  int channel[2];
  if (::pipe(channel) != 0) return std::string("pipe failed");
  const pid_t child = ::fork();
  if (child < 0) return std::string("fork failed");
  if (child == 0) {
    ::close(channel[0]);
    auto skip = [&](const std::string& reason) {
      const std::string text = reason + ": " + std::strerror(errno);
      (void)!::write(channel[1], text.data(), text.size());
      ::_exit(77);
    };
    if (::unshare(CLONE_NEWNS) != 0) skip("unshare(CLONE_NEWNS)");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) skip("making / private");
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) skip("mounting tmpfs");
    body();
    std::fflush(stdout);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  ::close(channel[1]);
  std::string reason;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(channel[0], buffer, sizeof buffer)) > 0) reason.append(buffer, static_cast<std::size_t>(n));
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return reason;
  *child_failed = !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return std::nullopt;
}

TEST(ExecutorDiskFull, HaltsRestoresTheVersionAndStillReports) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  TempTree tree;
  tree.file("src/1.txt", "first");
  tree.file("src/big.bin", pattern_bytes(2 * 1024 * 1024));
  tree.file("src/3.txt", "third");
  const fs::path mount_point = tree.dir("dst");

  bool child_failed = false;
  const auto skipped = run_with_small_tmpfs(mount_point, "1m", [&] {
    tree.file("dst/big.bin", "old big");
    const std::string big_target = tree.path("dst/big.bin").string();
    const auto plan = PlanBuilder()
                          .copy("1.txt", tree.path("src/1.txt").string(), tree.path("dst/1.txt").string(), 5)
                          .copy("big.bin", tree.path("src/big.bin").string(), big_target, 2 * 1024 * 1024, "r",
                                ActionKind::UpdateModified)
                          .copy("3.txt", tree.path("src/3.txt").string(), tree.path("dst/3.txt").string(), 5)
                          .build();
    Harness h;
    h.options.keep_versions = true;
    h.options.log_level = "all";
    h.options.log_path = tree.path("report.txt").string();  // outside the full disk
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
    EXPECT_EQ(h.reports.back().total_files, 3U);
    EXPECT_EQ(tree.read("report.txt"),
              format_backup_log(summary, {"[COPIED] 1.txt (5 bytes)", "[CRITICAL] " + halt}, false));

    // The copy itself reports the class that decides the halt.
    std::atomic<bool> cancel{false};
    const auto direct = copy_file_atomic(tree.path("src/big.bin").string(), big_target, cancel);
    ASSERT_FALSE(direct.ok());
    EXPECT_EQ(direct.error().kind(), CopyErrorKind::StorageFull);
    EXPECT_EQ(direct.error().message(), "No space left on device (os error 28)");
    EXPECT_FALSE(has_temp_leftover(tree.path("dst")));
  }, &child_failed);
  if (skipped) GTEST_SKIP() << *skipped;
  EXPECT_FALSE(child_failed) << "see the child's failures above";
}

// ------------------------------------------------------- settled state

struct ModeCase {
  SyncMode mode;
  MissingFilePolicy policy;
  const char* name;
};

// A first run makes the two sides agree; a second run right after it must
// find nothing to do. This needs the copies to carry their source's time.
TEST(ExecutorSettles, SecondRunPlansNothingInEveryMode) {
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
    tree.set_mtime("dst/same-size.txt", 1600000000, 999);  // destination newer
    tree.file("src/grown.txt", "longer than before");
    tree.file("dst/grown.txt", "short");
    tree.set_mtime("src/grown.txt", 1600000000);
    tree.set_mtime("dst/grown.txt", 1600000000);  // equal times, sizes differ
    tree.file("src/older-source.txt", "old source");
    tree.file("dst/older-source.txt", "newer destination text");
    tree.set_mtime("src/older-source.txt", 1500000000);
    tree.set_mtime("dst/older-source.txt", 1700000000);
    tree.file("dst/orphan.txt", "only here");
    tree.file("dst/orphans/sub/x.txt", "only here too");

    const std::string src = tree.path("src").string();
    const std::string dst = tree.path("dst").string();
    const auto first = generate_preview_with_exclusions(src, dst, c.mode, c.policy, {});
    ASSERT_FALSE(first.items.empty()) << c.name;
    Harness h;
    h.options.log_path = platform::join_path(dst, "backup_report.txt");
    const BackupSummary summary = h.run(first);
    ASSERT_TRUE(summary.success) << c.name << ": " << (summary.errors.empty() ? "" : summary.errors[0]);

    const auto second = generate_preview_with_exclusions(src, dst, c.mode, c.policy, {});
    EXPECT_TRUE(second.items.empty()) << c.name << ": " << second.items.size() << " items, first "
                                      << (second.items.empty() ? "" : second.items[0].relative_path + " (" +
                                                                          second.items[0].reason + ")");
  }
}

TEST(ExecutorSettles, SecondMultiSourceRunPlansNothing) {
  for (const SyncMode mode : {SyncMode::SafeBackup, SyncMode::ExactMirror, SyncMode::TwoWaySync}) {
    TempTree tree;
    tree.file("data/Docs/a.txt", "a");
    tree.file("data/Docs/sub/b.txt", "bb");
    tree.file("data/single.pdf", "pdf bytes");
    tree.file("backup/Docs/stale.txt", "stale");
    tree.file("backup/single.pdf", "older pdf");
    tree.set_mtime("backup/single.pdf", 1000000000);
    const std::vector<std::string> sources = {tree.path("data/Docs").string(), tree.path("data/single.pdf").string()};
    const std::string dst = tree.path("backup").string();
    const auto first =
        generate_multi_source_preview(sources, dst, mode, MissingFilePolicy::RestoreToDestination, {});
    Harness h;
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
  const std::string odd = tree.path("we\"ird\\name\t.txt").string();
  const auto plan = PlanBuilder().copy("x", odd, tree.path("dst/x").string(), 1).build();
  Harness h;
  const BackupSummary summary = h.run(plan);
  ASSERT_EQ(summary.errors.size(), 1U);
  EXPECT_EQ(summary.errors[0], "Error copying \"" + tree.str() +
                                   "/we\\\"ird\\\\name\\t.txt\": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kova::sync_engine
