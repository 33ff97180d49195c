// What a run leaves at every moment and after it: the name of a replaced
// file holds a whole file all the while (the new copy is flushed before the
// old one is kept), deleted files are kept among the versions when versions
// are kept, a copy whose owner, mode or time cannot be set is no copy, and
// every folder whose entries changed is flushed once, after its last change.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "engine/atomic_copy.h"
#include "engine/executor.h"
#include "engine/file_versions.h"
#include "engine/planner.h"
#include "engine/quoted_path.h"
#include "platform/file_stat.h"
#include "support/run_harness.h"
#include "support/temp_tree.h"
#include "support/test_files.h"

namespace kova::sync_engine {
namespace {

namespace fs = std::filesystem;
using kova::testing::Harness;
using kova::testing::has_temp_leftover;
using kova::testing::names_in;
using kova::testing::pattern_bytes;
using kova::testing::PlanBuilder;
using kova::testing::TempTree;
using models::ActionKind;
using models::BackupSummary;
using models::MissingFilePolicy;
using models::SyncMode;
using platform::ErrorKind;
using platform::OsError;

class CopyDurability : public kova::testing::RunTest {};
INSTANTIATE_TEST_SUITE_P(FlushThreads, CopyDurability, kova::testing::kFlushThreadCounts,
                         kova::testing::flush_threads_name);

// The one version of name in folder, read back; empty when there is not
// exactly one.
std::string only_version(const TempTree& tree, const std::string& folder, const std::string& name) {
  const std::regex form(std::regex_replace(name, std::regex(R"(\.)"), R"(\.)") + R"(\.[0-9]+_[0-9]{6}\.bak)");
  std::vector<std::string> versions;
  for (const auto& entry : names_in(tree.path(folder))) {
    if (std::regex_match(entry, form)) versions.push_back(entry);
  }
  return versions.size() == 1 ? tree.read(folder + "/" + versions[0]) : std::string();
}

// While the new copy is written (where a kill or a power cut may come), the
// target's name still holds the whole old file and nothing has gone among
// the versions yet; afterwards the name holds the new file and the version
// the old one. A backup and a restore into the user's own folder alike.
TEST_P(CopyDurability, NameHoldsTheOldFileUntilTheNewCopyReplacesIt) {
  for (const bool restore : {false, true}) {
    SCOPED_TRACE(restore ? "restore" : "backup");
    TempTree tree;
    const std::string from = restore ? "backup" : "home";
    const std::string to = restore ? "home" : "backup";
    tree.file(from + "/thesis.odt", pattern_bytes(4 * kCopyBlockSize));
    tree.file(to + "/thesis.odt", "the user's old thesis");
    const auto plan = PlanBuilder()
                          .copy("thesis.odt", tree.text(from + "/thesis.odt"), tree.text(to + "/thesis.odt"),
                                4 * kCopyBlockSize, "r", ActionKind::UpdateModified)
                          .build();
    Harness h(GetParam());
    h.options.keep_versions = true;
    h.options.verify_copy = restore;
    int observed = 0;
    h.hooks.block_observer = [&](std::uint64_t) {
      ++observed;
      EXPECT_EQ(tree.read(to + "/thesis.odt"), "the user's old thesis");
      EXPECT_FALSE(tree.exists(to + "/_KovaVersions"));
    };
    const BackupSummary summary = h.run(plan);
    EXPECT_TRUE(summary.success);
    EXPECT_EQ(observed, 4);
    EXPECT_EQ(tree.read(to + "/thesis.odt"), pattern_bytes(4 * kCopyBlockSize));
    EXPECT_EQ(only_version(tree, to + "/_KovaVersions", "thesis.odt"), "the user's old thesis");
    EXPECT_FALSE(has_temp_leftover(tree.path(to)));
  }
}

// A copy that fails at its flush (a failing device) or whose owner, mode or
// time cannot be set leaves the old file at its name, keeps no version and
// leaves no temporary file; the item's error is the system's. A copy left
// with the time of the copy would look newer than its source to the next
// two-way run.
TEST_P(CopyDurability, FailedFlushOrMetadataLeavesTheOldFile) {
  const OsError denied = OsError::of(ErrorKind::AccessDenied);
  const OsError io{kova::testing::kWindows ? 1117 : 5};  // ERROR_IO_DEVICE, EIO
  const struct {
    const char* what;
    CopyFaultsForTesting faults;
    std::optional<OsError> flush;
    OsError reported;
  } rows[] = {
      {"flush", {}, io, io},
      {"owner and mode", {std::nullopt, denied, std::nullopt, {}}, std::nullopt, denied},
      {"time", {std::nullopt, std::nullopt, denied, {}}, std::nullopt, denied},
  };
  for (const bool versions : {true, false}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.what) + (versions ? ", versions kept" : ""));
      TempTree tree;
      tree.file("src/a.txt", "new content");
      tree.file("dst/a.txt", "old content");
      tree.set_mtime("dst/a.txt", 1500000000);
      const auto plan = PlanBuilder()
                            .copy("a.txt", tree.text("src/a.txt"), tree.text("dst/a.txt"), 11, "r",
                                  ActionKind::UpdateModified)
                            .build();
      Harness h(GetParam());
      h.options.keep_versions = versions;
      if (row.flush) h.hooks.flush_fault = [&](const std::string&) { return row.flush; };
      inject_copy_faults_for_testing(row.faults);
      const BackupSummary summary = h.run(plan);
      inject_copy_faults_for_testing({});
      EXPECT_EQ(summary.errors,
                (std::vector<std::string>{"Error copying " + quoted_path(tree.text("src/a.txt")) + ": " +
                                          row.reported.message()}));
      EXPECT_EQ(summary.files_copied, 0U);
      EXPECT_EQ(tree.read("dst/a.txt"), "old content");
      EXPECT_EQ(platform::stat_path(tree.text("dst/a.txt"), false)->mtime,
                (platform::Timestamp{1500000000, 0}));
      EXPECT_EQ(names_in(tree.path("dst")), (std::vector<std::string>{"a.txt"}));
    }
  }
}

// With versions kept, a deletion keeps the file like a replacement does: a
// file deleted by mistake can be had back after the next run. A file whose
// folder goes too is kept by the nearest folder that stays, under the names
// of the folders that go, so those folders can still be removed. Without
// versions the files are gone.
TEST_P(CopyDurability, DeletionsAreKeptAmongTheVersions) {
  for (const bool versions : {true, false}) {
    SCOPED_TRACE(versions ? "versions kept" : "no versions");
    {
      SCOPED_TRACE("exact mirror");
      TempTree tree;
      tree.file("src/keep.txt", "k");
      tree.file("dst/keep.txt", "k");
      tree.set_mtime("src/keep.txt", 1600000000);
      tree.set_mtime("dst/keep.txt", 1600000000);
      tree.file("dst/gone.txt", "deleted by mistake");
      tree.file("dst/old/deep/b.txt", "in a folder that went");
      const auto plan =
          generate_preview_with_exclusions(tree.text("src"), tree.text("dst"), SyncMode::ExactMirror,
                                           MissingFilePolicy::RestoreToDestination, {});
      Harness h(GetParam());
      h.options.keep_versions = versions;
      const BackupSummary summary = h.run(plan);
      EXPECT_TRUE(summary.success) << (summary.errors.empty() ? "" : summary.errors[0]);
      EXPECT_EQ(summary.files_deleted, 2U);
      EXPECT_FALSE(tree.exists("dst/gone.txt"));
      EXPECT_FALSE(tree.exists("dst/old"));
      if (versions) {
        EXPECT_EQ(only_version(tree, "dst/_KovaVersions", "gone.txt"), "deleted by mistake");
        EXPECT_EQ(only_version(tree, "dst/_KovaVersions/old/deep", "b.txt"), "in a folder that went");
        EXPECT_EQ(names_in(tree.path("dst")), (std::vector<std::string>{"_KovaVersions", "keep.txt"}));
      } else {
        EXPECT_EQ(names_in(tree.path("dst")), (std::vector<std::string>{"keep.txt"}));
      }
      // The next run sees nothing left to do.
      EXPECT_TRUE(generate_preview_with_exclusions(tree.text("src"), tree.text("dst"), SyncMode::ExactMirror,
                                                   MissingFilePolicy::RestoreToDestination, {})
                      .items.empty());
    }
    {
      SCOPED_TRACE("two-way, deleted from the source");
      TempTree tree;
      tree.file("src/both.txt", "b");
      tree.file("dst/both.txt", "b");
      tree.set_mtime("src/both.txt", 1600000000);
      tree.set_mtime("dst/both.txt", 1600000000);
      tree.file("src/x.txt", "deleted on the other side");
      const auto plan = generate_preview_with_exclusions(
          tree.text("src"), tree.text("dst"), SyncMode::TwoWaySync, MissingFilePolicy::DeleteFromSource, {});
      Harness h(GetParam());
      h.options.keep_versions = versions;
      const BackupSummary summary = h.run(plan);
      EXPECT_TRUE(summary.success);
      EXPECT_EQ(summary.files_deleted, 1U);
      EXPECT_FALSE(tree.exists("src/x.txt"));
      EXPECT_EQ(only_version(tree, "src/_KovaVersions", "x.txt"),
                versions ? "deleted on the other side" : "");
    }
  }
}

// Each folder whose entries the run made, renamed or removed is flushed
// once, after the last of its changes (the report's rename among them),
// before the run reports its end; a folder the run did not change is not.
TEST_P(CopyDurability, ChangedFoldersAreFlushedOnceAfterTheirLastChange) {
  TempTree tree;
  tree.file("src/a.txt", "new a");
  tree.file("src/sub/b.txt", "b");
  tree.file("src/sub/c.txt", "c");
  tree.file("src/same/s.txt", "s");
  tree.file("dst/same/s.txt", "s");
  tree.set_mtime("src/same/s.txt", 1600000000);
  tree.set_mtime("dst/same/s.txt", 1600000000);
  tree.file("dst/a.txt", "old a");
  tree.set_mtime("src/a.txt", 1600000000);
  tree.set_mtime("dst/a.txt", 1500000000);
  tree.file("dst/old/d.txt", "d");
  const auto plan = generate_preview_with_exclusions(
      tree.text("src"), tree.text("dst"), SyncMode::ExactMirror, MissingFilePolicy::RestoreToDestination, {});
  Harness h(GetParam());
  h.options.keep_versions = true;
  h.options.log_path = tree.text("dst/backup_report.txt");
  std::vector<std::string> events;
  h.hooks.after_copy = [&](const std::string& target) { events.push_back("copied " + target); };
  bool report_there_at_flush = false;
  h.hooks.folder_flushed = [&](const std::string& folder) {
    events.push_back("flushed " + folder);
    if (folder == tree.text("dst")) report_there_at_flush = tree.exists("dst/backup_report.txt");
  };
  bool flushes_before_end = false;
  h.on_report = [&](const models::BackupProgress& progress) {
    if (progress.is_finished) flushes_before_end = !events.empty() && events.back().starts_with("flushed ");
  };
  ASSERT_TRUE(h.run(plan).success);
  EXPECT_TRUE(flushes_before_end);
  EXPECT_TRUE(report_there_at_flush);
  std::map<std::string, int> flushed;
  std::size_t first_flush = events.size();
  std::size_t last_copy = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].starts_with("flushed ")) {
      ++flushed[events[i].substr(8)];
      first_flush = std::min(first_flush, i);
    } else {
      last_copy = i;
    }
  }
  EXPECT_LT(last_copy, first_flush);
  const std::map<std::string, int> expected{{tree.text("dst"), 1},
                                            {tree.text("dst/sub"), 1},
                                            {tree.text("dst/_KovaVersions"), 1},
                                            {tree.text("dst/_KovaVersions/old"), 1}};
  EXPECT_EQ(flushed, expected);
}

}  // namespace
}  // namespace kova::sync_engine
