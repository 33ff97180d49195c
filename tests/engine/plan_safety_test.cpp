// A backup never loses, hides or overwrites a user's file because of what
// the plan makes of names and places: the engine's own names are exact names
// in exact places, an empty root is no evidence, patterns judge only what
// lies below the chosen root, the report never takes a user's place, and the
// source is never scanned into the destination. Every case plans and runs on
// real folders, and checks that a folder outside the run's trees is left
// exactly as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/log_report.h"
#include "engine/multi_source.h"
#include "engine/planner.h"
#include "engine/quoted_path.h"
#include "engine/reserved_names.h"
#include "engine/time_resolution.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "support/plan_testing.h"
#include "support/run_harness.h"
#include "support/temp_tree.h"
#include "support/tree_digest.h"

namespace kova::sync_engine {
namespace {

namespace fs = std::filesystem;
using kova::testing::Harness;
using kova::testing::joined;
using kova::testing::keys_of;
using kova::testing::kWindows;
using kova::testing::native;
using kova::testing::TempTree;
using kova::testing::tree_digest;
using models::ActionKind;
using models::BackupSummary;
using models::MissingFilePolicy;
using models::SeenEntry;
using models::SyncMode;
using models::SyncPreview;
using platform::ErrorKind;
using platform::OsError;

constexpr auto kSafe = SyncMode::SafeBackup;
constexpr auto kMirror = SyncMode::ExactMirror;
constexpr auto kTwoWay = SyncMode::TwoWaySync;
constexpr auto kRestore = MissingFilePolicy::RestoreToDestination;
constexpr auto kDeleteSource = MissingFilePolicy::DeleteFromSource;

// A job's source as its plan names it: the planner writes sources with '/'
// between names on both systems.
std::string as_source(const std::string& path) { return platform::to_forward_slashes(path); }

// Keys written with '/', as this platform's plans give them.
std::vector<std::string> keys(std::initializer_list<const char*> slashed) {
  std::vector<std::string> out;
  for (const char* key : slashed) out.push_back(native(key));
  return out;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class PlanSafety : public kova::testing::RunTest {
 protected:
  PlanSafety() {
    tree_.file("outside/secret.txt", "outside secret");
    tree_.file("outside/_KovaVersions/x.txt.1700000000_000001.bak", "outside version");
    tree_.file("outside/backup_report.txt", "outside notes");
    before_ = tree_digest(tree_.path("outside"));
  }
  void TearDown() override {
    EXPECT_EQ(tree_digest(tree_.path("outside")), before_) << "the run changed a folder outside its trees";
  }

  std::string p(std::string_view relative) const { return tree_.text(relative); }

  // One folder pair planned and run as the run commands do: the report at
  // the top of the destination, versions kept.
  SyncPreview plan_pair(std::string_view source, std::string_view destination, SyncMode mode,
                        MissingFilePolicy policy = kRestore, const std::vector<std::string>& exclusions = {}) const {
    PlanOptions options;
    options.report_path = report_of(destination);
    return generate_preview_with_exclusions(p(source), p(destination), mode, policy, exclusions, options);
  }
  std::string report_of(std::string_view destination) const {
    return joined(p(destination), "backup_report.txt");
  }

  BackupSummary run(const SyncPreview& plan, std::string_view destination) const {
    Harness h(GetParam());
    h.options.log_path = report_of(destination);
    h.options.log_level = "all";
    h.options.keep_versions = true;
    h.options.verify_copy = true;
    return h.run(plan);
  }

  TempTree tree_;
  std::vector<std::string> before_;
};

INSTANTIATE_TEST_SUITE_P(FlushThreads, PlanSafety, kova::testing::kFlushThreadCounts,
                         kova::testing::flush_threads_name);

// A user's file named like a temporary copy is the user's: backed up where
// the engine never writes (a one-way source), and where the engine does
// write (both sides of a two-way sync) left alone and named, never skipped
// in silence and never deleted.
TEST_P(PlanSafety, UserFileNamedLikeATempCopyIsBackedUpOrNamedNeverSkippedSilently) {
  tree_.file("src/.kova_tmp_999999_1", "only copy");
  tree_.file("src/a.txt", "a");
  const SyncPreview safe = plan_pair("src", "dst", kSafe);
  EXPECT_EQ(keys_of(safe), keys({".kova_tmp_999999_1", "a.txt"}));
  EXPECT_TRUE(run(safe, "dst").success);
  EXPECT_EQ(tree_.read("dst/.kova_tmp_999999_1"), "only copy");
  // Once in both trees it is planned like any other file, and a mirror run
  // deletes nothing of it.
  tree_.file("src/.kova_tmp_999999_1", "only copy, edited");
  const SyncPreview mirror = plan_pair("src", "dst", kMirror);
  EXPECT_EQ(keys_of(mirror), keys({".kova_tmp_999999_1"}));
  EXPECT_TRUE(mirror.problems.empty());

  for (const MissingFilePolicy policy : {kRestore, kDeleteSource}) {
    SCOPED_TRACE(models::to_string(policy));
    fs::remove_all(tree_.path("two"));
    tree_.file("two/src/.kova_tmp_999999_1", "source only");
    tree_.file("two/dst/.kova_tmp_888888_2", "destination only");
    tree_.file("two/src/shared.txt", "s");
    tree_.file("two/dst/shared.txt", "s");
    tree_.set_mtime("two/src/shared.txt", 1000);
    tree_.set_mtime("two/dst/shared.txt", 1000);
    const SyncPreview twoway = plan_pair("two/src", "two/dst", kTwoWay, policy);
    EXPECT_TRUE(twoway.items.empty());
    const std::vector<std::string> named{left_out_as_temp_copy(p("two/dst/.kova_tmp_888888_2")),
                                         left_out_as_temp_copy(p("two/src/.kova_tmp_999999_1"))};
    EXPECT_EQ(twoway.problems, named);
    const BackupSummary summary = run(twoway, "two/dst");
    EXPECT_FALSE(summary.success);
    for (const auto& line : named) EXPECT_TRUE(contains(summary.errors, line)) << line;
    EXPECT_EQ(tree_.read("two/src/.kova_tmp_999999_1"), "source only");
    EXPECT_EQ(tree_.read("two/dst/.kova_tmp_888888_2"), "destination only");
  }
}

// A destination folder that exists but holds nothing of the user's (made in
// the folder picker, an unmounted disk's mount point, or holding only the
// engine's own files) is a first run under two-way sync: everything is
// copied and nothing is deleted from the source.
TEST_P(PlanSafety, EmptyDestinationFolderIsAFirstRunThatNeverDeletesFromTheSource) {
  // Each way of being empty: the folder, and the place of the run's report.
  const std::vector<std::function<void(const std::string&, const std::string&)>> empties = {
      [&](const std::string& folder, const std::string&) { tree_.dir(folder); },
      [&](const std::string& folder, const std::string& report) {
        tree_.file(report, format_backup_log({}, {}, true));
        tree_.file(folder + "/_KovaVersions/a.txt.1700000000_000001.bak", "old a");
      },
  };
  for (std::size_t n = 0; n < empties.size(); ++n) {
    SCOPED_TRACE(n == 0 ? "an empty folder" : "only the engine's own files");
    fs::remove_all(tree_.path("src"));
    fs::remove_all(tree_.path("dst"));
    fs::remove_all(tree_.path("job"));
    tree_.file("src/a.txt", "a");
    tree_.file("src/sub/b.txt", "bb");
    empties[n]("dst", "dst/backup_report.txt");
    const SyncPreview pair = plan_pair("src", "dst", kTwoWay, kDeleteSource);
    EXPECT_EQ(pair.total_files_to_delete, 0U);
    EXPECT_TRUE(run(pair, "dst").success);
    EXPECT_EQ(tree_.read("src/a.txt"), "a");
    EXPECT_EQ(tree_.read("src/sub/b.txt"), "bb");
    EXPECT_EQ(tree_.read("dst/sub/b.txt"), "bb");

    // A job's sub-folder for the source: the same.
    empties[n]("job/src", "job/backup_report.txt");
    PlanOptions options;
    options.report_path = p("job/backup_report.txt");
    const SyncPreview job = generate_multi_source_preview({p("src")}, p("job"), kTwoWay, kDeleteSource, {}, options);
    EXPECT_EQ(job.total_files_to_delete, 0U);
    EXPECT_TRUE(run(job, "job").success);
    EXPECT_EQ(tree_.read("src/sub/b.txt"), "bb");
    EXPECT_EQ(tree_.read("job/src/sub/b.txt"), "bb");
  }
}

// An exact mirror from a source folder that holds nothing (an unmounted
// disk's mount point) deletes nothing from a backup that holds files, and
// the run says why it failed.
TEST_P(PlanSafety, EmptySourceRootDeletesNothingFromItsBackupUnderExactMirror) {
  tree_.dir("src");
  for (int i = 0; i < 50; ++i) tree_.file("dst/d" + std::to_string(i % 5) + "/f" + std::to_string(i), "kept");
  const auto backup_before = tree_digest(tree_.path("dst"));
  const SyncPreview pair = plan_pair("src", "dst", kMirror);
  EXPECT_TRUE(pair.items.empty());
  const std::string line = "Source folder " + quoted_path(p("src")) + " is empty: nothing was deleted from " +
                           quoted_path(p("dst"));
  EXPECT_EQ(pair.problems, std::vector<std::string>{line});
  Harness h(GetParam());
  const BackupSummary summary = h.run(pair);
  EXPECT_FALSE(summary.success);
  EXPECT_EQ(summary.errors, std::vector<std::string>{line});
  EXPECT_EQ(tree_digest(tree_.path("dst")), backup_before);

  // A job's source folder whose sub-folder holds the backup: the same.
  tree_.dir("job-dst");
  fs::rename(tree_.path("dst"), tree_.path("job-dst/src"));
  const SyncPreview job = generate_multi_source_preview({p("src")}, p("job-dst"), kMirror, kRestore, {});
  EXPECT_TRUE(job.items.empty());
  EXPECT_EQ(job.problems,
            std::vector<std::string>{"Source folder " + quoted_path(as_source(p("src"))) +
                                     " is empty: nothing was deleted from " + quoted_path(p("job-dst/src"))});
}

// A source folder named like the versions folder, beside a single file
// backed up with versions kept: it is refused, so the file's kept versions
// are never taken for its orphans.
TEST_P(PlanSafety, SourceFolderNamedLikeTheVersionsFolderNeverDeletesKeptVersions) {
  tree_.file("x/file.txt", "first");
  tree_.file("x/_KovaVersions/notes.txt", "the user's folder of this name");
  const std::vector<std::string> sources{p("x/file.txt"), p("x/_KovaVersions")};
  const std::string dst = p("dst");
  EXPECT_EQ(reserved_place_problem(sources, dst, {joined(dst, "backup_report.txt"), true}),
            "Source '" + p("x/_KovaVersions") + "' cannot be backed up into '" +
                joined(dst, "_KovaVersions") + "': " + reserved_place_reason(ReservedPlace::VersionsFolder) +
                ".");

  const std::string skipped = "Skipped source " + quoted_path(as_source(p("x/_KovaVersions"))) + ": " +
                              quoted_path(joined(dst, "_KovaVersions")) + " is kept for the backup: " +
                              reserved_place_reason(ReservedPlace::VersionsFolder);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    tree_.file("x/file.txt", std::string(static_cast<std::size_t>(round + 1), 'v'));
    const SyncPreview plan = generate_multi_source_preview(sources, dst, kMirror, kRestore, {});
    EXPECT_EQ(plan.problems, std::vector<std::string>{skipped});
    for (const auto& item : plan.items) EXPECT_EQ(item.relative_path, "file.txt");
    (void)run(plan, "dst");
  }
  // Two replaced versions kept, none deleted.
  std::size_t versions = 0;
  for (const auto& entry : fs::directory_iterator(tree_.path("dst/_KovaVersions"))) {
    EXPECT_TRUE(is_kept_version_name(kova::testing::utf8_of(entry.path().filename())));
    ++versions;
  }
  EXPECT_EQ(versions, 2U);
  EXPECT_EQ(tree_.read("x/_KovaVersions/notes.txt"), "the user's folder of this name");
}

// The run's report never takes a user's place: a file chosen on its own
// named like the report, or a two-way source's own top-level file of that
// name, is left out and named, and stays as it was run after run.
TEST_P(PlanSafety, ReportNeverReplacesAUsersFileOfTheSameName) {
  tree_.file("docs/backup_report.txt", "the user's own report notes");
  tree_.file("docs/other.txt", "other");
  const std::string dst = p("job");
  const std::string report = joined(dst, "backup_report.txt");
  const std::vector<std::string> sources{p("docs/backup_report.txt"), p("docs/other.txt")};
  EXPECT_EQ(reserved_place_problem(sources, dst, {report, true}),
            "Source '" + p("docs/backup_report.txt") + "' cannot be backed up into '" + report +
                "': the run writes its report there.");
  for (int round = 0; round < 2; ++round) {
    const SyncPreview plan = generate_multi_source_preview(sources, dst, kSafe, kRestore, {});
    EXPECT_EQ(keys_of(plan), std::vector<std::string>(round == 0 ? 1 : 0, "other.txt"));
    ASSERT_EQ(plan.problems.size(), 1U);
    const BackupSummary summary = run(plan, "job");
    EXPECT_FALSE(summary.success);
    EXPECT_TRUE(is_backup_report(report));
  }

  // Two-way sync of a folder pair, laid over each other: the source's own
  // file of the report's name against the report in the destination.
  tree_.file("src/backup_report.txt", "the user's top-level file");
  tree_.file("src/a.txt", "a");
  tree_.dir("dst");
  EXPECT_EQ(reserved_place_problem({p("src")}, p("dst"), {report_of("dst"), false}),
            "Source '" + p("src/backup_report.txt") + "' cannot be backed up into '" + report_of("dst") +
                "': the run writes its report there.");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const SyncPreview plan = plan_pair("src", "dst", kTwoWay);
    EXPECT_EQ(plan.problems,
              std::vector<std::string>{left_out_for_report(p("src/backup_report.txt"), report_of("dst"))});
    for (const auto& item : plan.items) EXPECT_NE(item.relative_path, "backup_report.txt");
    (void)run(plan, "dst");
    EXPECT_EQ(tree_.read("src/backup_report.txt"), "the user's top-level file");
    EXPECT_TRUE(is_backup_report(report_of("dst")));
  }

  // A report path that names a user's file fails the run and keeps the file.
  tree_.file("mine.txt", "not a report");
  Harness h(GetParam());
  h.options.log_path = p("mine.txt");
  const BackupSummary failed = h.run(SyncPreview{});
  EXPECT_EQ(failed.errors,
            std::vector<std::string>{
                "Failed to write log file to " + p("mine.txt") + ": " +
                (kWindows ? OsError::of(ErrorKind::AlreadyExists).message() : "File exists (os error 17)")});
  EXPECT_EQ(tree_.read("mine.txt"), "not a report");
}

// Patterns judge what lies below the chosen root: a source inside a folder
// named "target" is backed up whole with the preset "target/*", while a
// "target" folder inside it is still left out.
TEST_P(PlanSafety, PatternsNeverMatchTheFoldersAboveTheChosenRoot) {
  tree_.file("mnt/target/proj/src/main.rs", "fn main() {}");
  tree_.file("mnt/target/proj/README", "readme");
  tree_.file("mnt/target/proj/target/debug/app", "built");
  const SyncPreview plan = plan_pair("mnt/target/proj", "dst", kSafe, kRestore, {"target/*", "*.tmp"});
  EXPECT_EQ(keys_of(plan), keys({"README", "src", "src/main.rs"}));
  EXPECT_TRUE(run(plan, "dst").success);
  EXPECT_EQ(tree_.read("dst/src/main.rs"), "fn main() {}");
  EXPECT_FALSE(tree_.exists("dst/target"));
}

// Names that merely hold a reserved word are the user's and are synced both
// ways like any other.
TEST_P(PlanSafety, NamesHoldingReservedWordsAreSyncedUnderTwoWay) {
  const std::vector<std::string> names{"server_backup_report.txt", "System Volume Information notes.txt",
                                       "my_KovaVersions_list.txt", "sub/backup_report.txt", "x.kova_tmp_1_2",
                                       "sub/System Volume Information/a.txt"};
  tree_.file("src/keep.txt", "k");
  tree_.file("dst/keep.txt", "k");
  tree_.set_mtime("src/keep.txt", 1000);
  tree_.set_mtime("dst/keep.txt", 1000);
  for (const auto& name : names) {
    tree_.file("src/from-source/" + name, "source " + name);
    tree_.file("dst/from-dest/" + name, "dest " + name);
  }
  const SyncPreview plan = plan_pair("src", "dst", kTwoWay);
  EXPECT_TRUE(plan.problems.empty());
  EXPECT_TRUE(run(plan, "dst").success);
  for (const auto& name : names) {
    EXPECT_EQ(tree_.read("dst/from-source/" + name), "source " + name);
    EXPECT_EQ(tree_.read("src/from-dest/" + name), "dest " + name);
  }
  EXPECT_TRUE(plan_pair("src", "dst", kTwoWay).items.empty());
}

// An exact mirror removes a folder deleted from the source, but a folder
// that must stay because it holds what the run leaves alone (kept versions,
// an excluded file) is not planned for deletion and fails no run.
TEST_P(PlanSafety, FolderHoldingKeptVersionsOrExcludedFilesStaysAndFailsNoRun) {
  tree_.file("src/keep.txt", "k");
  tree_.file("src/old/a.txt", "one");
  tree_.file("src/gone/b.txt", "b");
  tree_.file("src/cache/c.txt", "c");
  const std::vector<std::string> exclusions{"*.tmp"};
  ASSERT_TRUE(run(plan_pair("src", "dst", kMirror, kRestore, exclusions), "dst").success);
  tree_.file("src/old/a.txt", "one, then longer");  // replaced: a version is kept
  ASSERT_TRUE(run(plan_pair("src", "dst", kMirror, kRestore, exclusions), "dst").success);
  ASSERT_TRUE(tree_.exists("dst/old/_KovaVersions"));
  tree_.file("dst/cache/left.tmp", "excluded, never the run's to delete");
  fs::remove_all(tree_.path("src/old"));
  fs::remove_all(tree_.path("src/gone"));
  fs::remove_all(tree_.path("src/cache"));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const SyncPreview plan = plan_pair("src", "dst", kMirror, kRestore, exclusions);
    const BackupSummary summary = run(plan, "dst");
    EXPECT_TRUE(summary.success) << (summary.errors.empty() ? "" : summary.errors.front());
    EXPECT_FALSE(tree_.exists("dst/gone"));
    EXPECT_FALSE(tree_.exists("dst/old/a.txt"));
    EXPECT_FALSE(tree_.exists("dst/cache/c.txt"));
    EXPECT_EQ(tree_.read("dst/cache/left.tmp"), "excluded, never the run's to delete");
    EXPECT_FALSE(fs::is_empty(tree_.path("dst/old/_KovaVersions")));
  }
}

// A restore copies a backup folder back: the user's files come back, the
// version store and the backup's own report do not, and the restore's own
// report is written where a restore writes it.
TEST_P(PlanSafety, RestoreBringsBackTheFilesNotTheKeptVersions) {
  tree_.file("backup/Docs/a.txt", "a, latest");
  tree_.file("backup/Docs/_KovaVersions/a.txt.1700000000_000001.bak", "a, older");
  tree_.file("backup/_KovaVersions/top.txt.1700000000_000002.bak", "top, older");
  tree_.file("backup/top.txt", "top");
  tree_.file("backup/backup_report.txt", format_backup_log({}, {"[COPIED] a.txt (9 bytes)"}, false));
  tree_.file("restored/backup_report.txt", format_backup_log({}, {}, true));  // an earlier restore's
  const SyncPreview plan = plan_pair("backup", "restored", kSafe);
  EXPECT_EQ(keys_of(plan), keys({"Docs", "Docs/a.txt", "top.txt"}));
  EXPECT_TRUE(plan.problems.empty());
  EXPECT_EQ(reserved_place_problem({p("backup")}, p("restored"), {report_of("restored"), false}), std::nullopt);
  const BackupSummary summary = run(plan, "restored");
  EXPECT_TRUE(summary.success);
  EXPECT_EQ(tree_.read("restored/Docs/a.txt"), "a, latest");
  EXPECT_FALSE(tree_.exists("restored/Docs/_KovaVersions"));
  EXPECT_FALSE(tree_.exists("restored/_KovaVersions"));
  EXPECT_TRUE(is_backup_report(p("restored/backup_report.txt")));
  EXPECT_NE(tree_.read("restored/backup_report.txt").find("Files Copied: 2\n"), std::string::npos);
}

// The scan of the source never enters the folder the backup is written to,
// found by what the folder is, not by how its path is spelled: a destination
// inside the source, reached through another name of the source, never nests
// the backup inside itself. The other names: a link to the source where this
// machine makes links (Wine's CreateSymbolicLinkW makes none), and on Windows
// the same folder spelled in other letter case, which the file system takes
// for the same name. (A second mount of the disk: plan_safety_posix_test.cpp.)
TEST_P(PlanSafety, SourceScanNeverEntersTheDestinationFolder) {
  tree_.file("real/a.txt", "a");
  tree_.file("real/sub/b.txt", "b");
  struct Alias {
    std::string source;       // how the source is named
    std::string destination;  // how the folder holding the destination is named
  };
  std::vector<Alias> aliases;
  if (kova::testing::make_symlink(tree_.path("real"), tree_.path("via"), kova::testing::LinkKind::Folder)) {
    aliases.push_back({"via", "real"});
  }
  if constexpr (kWindows) aliases.push_back({"real", "REAL"});
  ASSERT_FALSE(aliases.empty()) << "a link to a folder could not be made";

  for (const Alias& alias : aliases) {
    SCOPED_TRACE(alias.source + " and " + alias.destination);
    fs::remove_all(tree_.path("real/backup"));
    fs::remove_all(tree_.path("real/job"));
    const std::string source = p(alias.source);
    const std::string backup = joined(p(alias.destination), "backup");
    const std::string left_out =
        "Left out " + quoted_path(joined(source, "backup")) + ": it is the folder the backup is written to";
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      PlanOptions options;
      options.report_path = joined(backup, "backup_report.txt");
      const SyncPreview plan =
          generate_preview_with_exclusions(source, backup, kMirror, kRestore, {}, options);
      EXPECT_EQ(keys_of(plan), round == 0 ? keys({"a.txt", "sub", "sub/b.txt"}) : keys({}));
      // Before the first run the destination does not exist yet.
      EXPECT_EQ(plan.problems, std::vector<std::string>(round == 0 ? 0 : 1, left_out));
      (void)run(plan, alias.destination + "/backup");
      EXPECT_FALSE(tree_.exists("real/backup/backup"));
      EXPECT_EQ(tree_.read("real/backup/sub/b.txt"), "b");
    }
    // A job's whole destination is left out, not only the source's
    // sub-folder in it.
    tree_.dir("real/job");
    const SyncPreview job =
        generate_multi_source_preview({source}, joined(p(alias.destination), "job"), kSafe, kRestore, {});
    EXPECT_EQ(keys_of(job), keys({"a.txt", "backup", "backup/a.txt", "backup/backup_report.txt", "backup/sub",
                                  "backup/sub/b.txt", "sub", "sub/b.txt"}));
    EXPECT_EQ(job.problems,
              std::vector<std::string>{"Left out " + quoted_path(joined(as_source(source), "job")) +
                                       ": it is the folder the backup is written to"});
    // The source root being the destination itself plans nothing.
    const SyncPreview same =
        generate_preview_with_exclusions(source, p(alias.destination), kMirror, kRestore, {});
    EXPECT_TRUE(same.items.empty());
    EXPECT_EQ(same.problems, std::vector<std::string>{"Left out " + quoted_path(source) +
                                                      ": it is the folder the backup is written to"});
  }
}

// A copy on a disk that keeps times in 2-second steps (FAT, told through the
// seam: there is no FAT driver here) carries its source's time cut down; it
// is the same time, not an older copy to replace on every run. Times further
// apart than a step still decide.
TEST(PlanTimes, CopiesOnACoarseClockDiskAreNotReplacedOnEveryRun) {
  TempTree t;
  const std::string dst = t.text("dst");
  set_time_resolution_for_testing([dst](std::string_view path) -> std::optional<TimeResolution> {
    if (path.starts_with(dst)) return TimeResolution{2'000'000'000};
    return std::nullopt;
  });
  struct Restore {
    ~Restore() { set_time_resolution_for_testing({}); }
  } restore;
  struct Case {
    SyncMode mode;
    long source_nanos;  // the source at 1001 s and this; the copy at 1000 s
    std::int64_t dest_seconds;
    std::size_t dest_size;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {kSafe, 700'000'000, 1000, 4, std::nullopt},                  // cut to 2 s: 1.7 s apart
      {kMirror, 0, 999, 4, "Newer modified date"},                  // 2 s apart: older
      {kSafe, 0, 1000, 5, "File size modified (4 vs 5)"},           // sizes still decide
      {kTwoWay, 700'000'000, 1000, 4, std::nullopt},
      {kTwoWay, 0, 1002, 4, std::nullopt},                          // 1 s later: the same time
      {kTwoWay, 0, 1003, 4, "Destination is newer: updating source"},
      {kTwoWay, 0, 1002, 6, "File size modified (4 vs 6)"},         // same time, sizes differ
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(models::to_string(c.mode)) + " " + std::to_string(c.dest_seconds));
    t.file("src/k", "four");
    t.file("dst/k", std::string(c.dest_size, 'd'));
    t.set_mtime("src/k", 1001, c.source_nanos);
    t.set_mtime("dst/k", c.dest_seconds);
    const SyncPreview plan = generate_preview_with_exclusions(t.text("src"), dst, c.mode, kRestore, {});
    ASSERT_EQ(plan.items.size(), c.reason ? 1U : 0U);
    if (c.reason) {
      EXPECT_EQ(plan.items[0].reason, *c.reason);
    }
  }
  // A file chosen on its own, copied to the top of the destination.
  t.file("one.txt", "four");
  t.set_mtime("one.txt", 1001, 900'000'000);
  t.file("dst/one.txt", "four");
  t.set_mtime("dst/one.txt", 1000);
  EXPECT_TRUE(generate_multi_source_preview({t.text("one.txt")}, dst, kSafe, kRestore, {}).items.empty());
  set_time_resolution_for_testing({});
  EXPECT_EQ(generate_multi_source_preview({t.text("one.txt")}, dst, kSafe, kRestore, {}).items.size(), 1U);
}

// Every planned item says what the plan saw where it changes: the copy's
// target (nothing for a new entry) or the entry a delete removes.
TEST(PlanSeen, EveryItemRecordsWhatStandsWhereItChanges) {
  TempTree t;
  // Fractions of a second in the finest steps this platform sets.
  const long step = kova::testing::file_time_step_nanoseconds();
  const auto at = [step](std::int64_t seconds, long steps) {
    return platform::Timestamp{seconds, static_cast<std::uint32_t>(steps * step)};
  };
  t.file("src/new.txt", "new");
  t.file("src/changed.txt", "longer now");
  t.file("dst/changed.txt", "short");
  t.set_mtime("dst/changed.txt", 1000, 5 * step);
  t.file("dst/orphan.txt", "orphan!");
  t.set_mtime("dst/orphan.txt", 2000, 7 * step);
  t.dir("dst/orphan-dir");
  t.set_mtime("dst/orphan-dir", 3000);
  t.file("src/older.txt", "old");
  t.file("dst/older.txt", "newer");
  t.set_mtime("src/older.txt", 4000, step);
  t.set_mtime("dst/older.txt", 5000);
  t.file("src/dir/only.txt", "o");
  t.set_mtime("src/dir/only.txt", 6000, 3 * step);
  t.file("single.txt", "single");
  t.file("job/single.txt", "old single!");
  t.set_mtime("job/single.txt", 7000, 9 * step);
  const std::string src = t.text("src");
  const std::string dst = t.text("dst");
  auto seen_in = [](const SyncPreview& plan, const std::string& key) {
    for (const auto& item : plan.items)
      if (item.relative_path == key) return item.seen;
    return std::optional<SeenEntry>();
  };
  const SeenEntry absent{};
  const SyncPreview mirror = generate_preview_with_exclusions(src, dst, kMirror, kRestore, {});
  EXPECT_EQ(seen_in(mirror, "new.txt"), absent);
  EXPECT_EQ(seen_in(mirror, "dir"), absent);
  EXPECT_EQ(seen_in(mirror, "changed.txt"), (SeenEntry{true, false, 5, at(1000, 5)}));
  EXPECT_EQ(seen_in(mirror, "orphan.txt"), (SeenEntry{true, false, 7, at(2000, 7)}));
  EXPECT_EQ(seen_in(mirror, "orphan-dir"), (SeenEntry{true, true, 0, at(3000, 0)}));
  // Two-way: a newer destination replaces the source, whose entry is seen;
  // a file deleted from the source is seen there.
  t.file("dst/dir/other.txt", "so the folder is listed");
  const SyncPreview twoway = generate_preview_with_exclusions(src, dst, kTwoWay, kDeleteSource, {});
  EXPECT_EQ(seen_in(twoway, "older.txt"), (SeenEntry{true, false, 3, at(4000, 1)}));
  EXPECT_EQ(seen_in(twoway, native("dir/only.txt")), (SeenEntry{true, false, 1, at(6000, 3)}));
  // A file chosen on its own: its target at the top of the destination.
  const SyncPreview job =
      generate_multi_source_preview({t.text("single.txt"), src}, t.text("job"), kSafe, kRestore, {});
  EXPECT_EQ(seen_in(job, "single.txt"), (SeenEntry{true, false, 11, at(7000, 9)}));
  EXPECT_EQ(seen_in(job, "new.txt"), absent);
}

}  // namespace
}  // namespace kova::sync_engine
