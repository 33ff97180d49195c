// What a plan decides about the user's files when the two trees disagree in
// ways a run meets in daily use: a backup copy newer than its source, a root
// that holds nothing but what desktops leave behind, a run that would empty
// a whole tree, an old backup disk inside a source. Every case plans and
// runs on real folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/multi_source.h"
#include "engine/planner.h"
#include "engine/quoted_path.h"
#include "engine/time_resolution.h"
#include "engine/two_way_record.h"
#include "platform/paths.h"
#include "support/plan_testing.h"
#include "support/run_harness.h"
#include "support/temp_tree.h"

namespace kova::sync_engine {
namespace {

namespace fs = std::filesystem;
using kova::testing::Harness;
using kova::testing::joined;
using kova::testing::keys_of;
using kova::testing::native;
using kova::testing::TempTree;
using models::ActionKind;
using models::BackupSummary;
using models::MissingFilePolicy;
using models::SyncMode;
using models::SyncPreview;
using namespace kova::testing::plan_modes;

std::vector<std::string> keys(std::initializer_list<const char*> slashed) {
  std::vector<std::string> out;
  for (const char* key : slashed) out.push_back(native(key));
  return out;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class PlanDecisions : public kova::testing::RunTest {
 protected:
  std::string p(std::string_view relative) const { return tree_.text(relative); }

  SyncPreview plan(SyncMode mode, MissingFilePolicy policy = kRestore) const {
    PlanOptions options;
    options.report_path = joined(p("dst"), "backup_report.txt");
    return generate_preview_with_exclusions(p("src"), p("dst"), mode, policy, {}, options);
  }

  BackupSummary run(const SyncPreview& plan, bool keep_versions = true) const {
    Harness h(GetParam());
    h.options.log_path = joined(p("dst"), "backup_report.txt");
    h.options.keep_versions = keep_versions;
    h.options.verify_copy = true;
    return h.run(plan);
  }

  TempTree tree_;
};

INSTANTIATE_TEST_SUITE_P(FlushThreads, PlanDecisions, kova::testing::kFlushThreadCounts,
                         kova::testing::flush_threads_name);

// A mirror follows its source back to an earlier version of a file; a backup
// copy dated in the future (a wrong clock) is replaced by a safe backup too,
// while one that is merely newer than its source stays (a restore must not
// undo later work).
TEST_P(PlanDecisions, NewerCopiesAreTrustedOnlyWhereThatIsSafe) {
  const struct {
    const char* name;
    SyncMode mode;
    std::int64_t dest_seconds;
    bool copied;
  } cases[] = {
      {"mirror/source put back", kMirror, 2'000'000'000, true},
      {"safe/clock ahead", kSafe, 4'000'000'000, true},
      {"safe/newer copy", kSafe, 1'700'000'100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tree_.path(""));
    tree_.file("src/thesis.odt", "version 1");
    tree_.set_mtime("src/thesis.odt", 1'700'000'000);
    tree_.file("dst/thesis.odt", "version 2");
    tree_.set_mtime("dst/thesis.odt", c.dest_seconds);
    const SyncPreview planned = plan(c.mode);
    EXPECT_EQ(keys_of(planned), c.copied ? keys({"thesis.odt"}) : keys({}));
    EXPECT_TRUE(run(planned).success);
    EXPECT_EQ(tree_.read("dst/thesis.odt"), c.copied ? "version 1" : "version 2");
  }
}

// A source root that holds nothing but what desktops leave (a stale trash
// folder and view settings on an unmounted disk's mount point) is empty: a
// mirror deletes nothing from the backup and says so.
TEST_P(PlanDecisions, SourceHoldingOnlyDesktopLitterIsEmpty) {
  for (int n = 0; n < 5; ++n) tree_.file("dst/photo" + std::to_string(n) + ".jpg", "photo");
  tree_.file("src/.directory", "[Dolphin]");
  tree_.file("src/.DS_Store", "x");
  tree_.file("src/Thumbs.db", "x");
  tree_.file("src/desktop.ini", "x");
  tree_.file("src/.Trash-1000/files/old.txt", "trash");
  tree_.dir("src/lost+found");
  const SyncPreview planned = plan(kMirror);
  for (const auto& item : planned.items) EXPECT_NE(item.action, ActionKind::DeleteTarget) << item.relative_path;
  EXPECT_TRUE(contains(planned.problems, "Source folder " + quoted_path(p("src")) +
                                              " is empty: nothing was deleted from " + quoted_path(p("dst"))));
  run(planned);
  for (int n = 0; n < 5; ++n) EXPECT_TRUE(tree_.exists("dst/photo" + std::to_string(n) + ".jpg")) << n;
}

// A run that would delete every file of a tree that holds files deletes none
// of them and says why: the destination's under an exact mirror, the
// source's under two-way sync deleting from the source. One file less is an
// ordinary deletion.
TEST_P(PlanDecisions, ARunNeverDeletesEveryFileOfATree) {
  const struct {
    const char* name;
    SyncMode mode;
    MissingFilePolicy policy;
    std::vector<const char*> source;
    std::vector<const char*> dest;
    std::vector<std::string> deleted;
    const char* spared;  // the tree named in the problem, or nullptr
  } cases[] = {
      {"mirror/every file", kMirror, kRestore, {"other.txt"}, {"a.jpg", "sub/b.jpg", "Thumbs.db"}, {}, "dst"},
      {"mirror/all but one", kMirror, kRestore, {"a.jpg"}, {"a.jpg", "sub/b.jpg"}, keys({"sub/b.jpg", "sub"}),
       nullptr},
      // The file that was to take the folder's place does not find it free.
      {"mirror/folder now a file", kMirror, kRestore, {"photos"}, {"photos/a.jpg", "photos/b.jpg"}, {}, "dst"},
      {"two-way/every file", kTwoWay, kDeleteSource, {"a.txt", "b.txt"}, {"c.txt"}, {}, "src"},
      {"two-way/all but one", kTwoWay, kDeleteSource, {"a.txt", "b.txt"}, {"a.txt"}, keys({"b.txt"}), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tree_.path(""));
    for (const char* name : c.source) {
      tree_.file(std::string("src/") + name, "same");
      tree_.set_mtime(std::string("src/") + name, 1'700'000'000);
    }
    for (const char* name : c.dest) {
      tree_.file(std::string("dst/") + name, "same");
      tree_.set_mtime(std::string("dst/") + name, 1'700'000'000);
    }
    const SyncPreview planned = plan(c.mode, c.policy);
    std::vector<std::string> deleted;
    for (const auto& item : planned.items) {
      if (item.action == ActionKind::DeleteTarget || item.action == ActionKind::DeleteSource)
        deleted.push_back(item.relative_path);
    }
    EXPECT_EQ(deleted, c.deleted);
    const std::string kept = c.spared ? p(c.spared) : std::string();
    const std::string other = c.spared ? p(std::string(c.spared) == "src" ? "dst" : "src") : std::string();
    EXPECT_EQ(contains(planned.problems, "None of the files in " + quoted_path(kept) + " is in " +
                                             quoted_path(other) + ": nothing was deleted from " + quoted_path(kept)),
              c.spared != nullptr);
    EXPECT_EQ(run(planned).errors, planned.problems);
    if (c.spared) {
      for (const char* name : std::string(c.spared) == "src" ? c.source : c.dest)
        EXPECT_TRUE(tree_.exists(std::string(c.spared) + "/" + name)) << name;
    }
  }
}

// An old backup disk inside a source: its folders of kept versions are never
// backed up, and the run says so once, whatever number of them it meets and
// whichever source holds them. Two-way sync keeps its own versions in the
// source, so there they are the pair's own and nothing is said.
TEST_P(PlanDecisions, VersionsOfAnotherBackupInASourceAreNamedOnce) {
  tree_.file("src/old-disk/_KovaVersions/a.txt.1700000000_000001.bak", "v");
  tree_.file("src/old-disk/sub/_KovaVersions/b.txt.1700000000_000002.bak", "v");
  tree_.file("src/old-disk/a.txt", "a");
  tree_.file("src2/_KovaVersions/c.txt.1700000000_000003.bak", "v");
  tree_.dir("src2/empty/_KovaVersions");
  // A job's planner writes its sources with '/' between names on both systems.
  const std::string line = "Left out " + quoted_path(joined(platform::to_forward_slashes(p("src")), "old-disk/_KovaVersions")) +
                           ": it holds kept versions of another backup";
  auto job = [&](SyncMode mode, std::vector<std::string> sources) {
    return generate_multi_source_preview(sources, p("dst"), mode, kRestore, {}, PlanOptions{});
  };
  for (const SyncMode mode : {kSafe, kMirror}) {
    const SyncPreview one = job(mode, {p("src")});
    EXPECT_EQ(keys_of(one), keys({"old-disk", "old-disk/a.txt", "old-disk/sub"}));
    EXPECT_EQ(one.problems, std::vector<std::string>{line});
  }
  EXPECT_TRUE(job(kTwoWay, {p("src")}).problems.empty());
  EXPECT_EQ(job(kSafe, {p("src"), p("src2")}).problems, std::vector<std::string>{line});
  // A restore's source is the backup itself: its versions are its own.
  EXPECT_TRUE(plan(kSafe).problems.empty());
  EXPECT_EQ(run(job(kSafe, {p("src")})).errors, std::vector<std::string>{line});
  EXPECT_FALSE(tree_.exists("dst/src/old-disk/_KovaVersions"));
  EXPECT_TRUE(tree_.exists("dst/src/old-disk/a.txt"));
}

// Two-way sync remembers its last run: the side that changed a file since
// gives it to the other whatever the times say, a file changed on both sides
// overwrites neither and is named, and a file the source gained since is no
// file the destination lost. A first run has no record: the later time wins
// and the file it replaces is kept as a version even with versions off.
TEST_P(PlanDecisions, TwoWaySyncNeverLosesAnEditOfEitherSide) {
  auto put = [&](const char* relative, const char* content, std::int64_t seconds) {
    tree_.file(relative, content);
    tree_.set_mtime(relative, seconds);
  };
  auto versions_of = [&](const char* folder) {
    return fs::exists(tree_.path(folder)) ? kova::testing::names_in(tree_.path(folder))
                                          : std::vector<std::string>{};
  };
  put("src/a.txt", "mine", 1'700'000'000);
  put("dst/a.txt", "theirs", 1'700'000'500);
  put("src/b.txt", "b", 1'700'000'000);
  put("dst/b.txt", "b", 1'700'000'000);
  // First run: the later time wins, and the source's own text is kept.
  SyncPreview planned = plan(kTwoWay, kDeleteSource);
  EXPECT_EQ(keys_of(planned), keys({"a.txt"}));
  EXPECT_TRUE(run(planned, /*keep_versions=*/false).success);
  EXPECT_EQ(tree_.read("src/a.txt"), "theirs");
  const std::vector<std::string> kept = versions_of("src/_KovaVersions");
  ASSERT_EQ(kept.size(), 1U);
  EXPECT_EQ(tree_.read("src/_KovaVersions/" + kept[0]), "mine");
  ASSERT_TRUE(tree_.exists("dst/_KovaVersions/.kova_two_way_record"));
  EXPECT_TRUE(plan(kTwoWay, kDeleteSource).items.empty());
  EXPECT_TRUE(plan(kTwoWay, kDeleteSource).problems.empty());

  // The source's edit carries an earlier time (restored from an archive):
  // the destination did not change, so the edit goes there.
  put("src/a.txt", "my edit, dated earlier", 1'600'000'000);
  // Edited on both sides: neither is overwritten, and the run says so.
  put("src/b.txt", "source edit", 1'700'001'000);
  put("dst/b.txt", "dest edit!!", 1'700'002'000);
  // New in the source since the last sync: copied, never deleted.
  put("src/c.txt", "new", 1'700'000'000);
  planned = plan(kTwoWay, kDeleteSource);
  const std::string conflict = "Changed on both sides since the last sync: " + quoted_path(joined(p("src"), "b.txt"));
  EXPECT_EQ(planned.problems, std::vector<std::string>{conflict});
  EXPECT_EQ(keys_of(planned), keys({"a.txt", "c.txt"}));
  const BackupSummary summary = run(planned, /*keep_versions=*/false);
  EXPECT_EQ(summary.errors, std::vector<std::string>{conflict});
  EXPECT_EQ(tree_.read("dst/a.txt"), "my edit, dated earlier");
  EXPECT_EQ(tree_.read("src/b.txt"), "source edit");
  EXPECT_EQ(tree_.read("dst/b.txt"), "dest edit!!");
  EXPECT_EQ(tree_.read("src/c.txt"), "new");
  EXPECT_EQ(tree_.read("dst/c.txt"), "new");
  EXPECT_EQ(versions_of("dst/_KovaVersions"), std::vector<std::string>{".kova_two_way_record"});
  // The conflict stays until the user settles it; the rest is in sync.
  planned = plan(kTwoWay, kDeleteSource);
  EXPECT_TRUE(planned.items.empty());
  EXPECT_EQ(planned.problems, std::vector<std::string>{conflict});
  put("dst/b.txt", "source edit", 1'700'001'000);
  EXPECT_TRUE(plan(kTwoWay, kDeleteSource).problems.empty());
}

// A name that is a file on one side and a folder on the other under two-way
// sync: the record of the last sync tells which side changed it, and that
// side's entry stays; the other side's gives way (a file kept as a version,
// a folder's unchanged content deleted as the run deletes). Where the record
// cannot tell (a first run, or both sides changed since), both stay as they
// are and the run says so.
TEST_P(PlanDecisions, TwoWaySyncSwapsAFolderAndAFileOnlyWhereTheRecordTellsWhichSideChanged) {
  enum class Start { FolderOnBothSides, FileOnBothSides, Nothing };
  const struct {
    const char* name;
    Start start;
    std::vector<std::pair<const char*, const char*>> files_after;  // written after the first sync
    const char* file_wins;  // the side whose entry stays: "src" (the file), "dst" (the folder), nullptr (both)
    std::vector<std::string> planned;  // the plan's items, in order, as "reason: key"
  } cases[] = {
      {"source made it a file", Start::FolderOnBothSides, {{"src/X", "now a file"}}, "src",
       {"In a folder that became a file in the source: deleting it from the destination: " + native("X/a.txt"),
        "In a folder that became a file in the source: deleting it from the destination: " + native("X/sub/b.txt"),
        "A folder in a folder that became a file in the source: removing it from the destination: " + native("X/sub"),
        "A folder in the destination where the source has a file: replacing it by the file: X"}},
      {"destination made it a folder", Start::FileOnBothSides, {{"dst/X/new.txt", "new in the folder"}}, "dst",
       {"A file in the source where the destination has a folder: replacing it by the folder: X",
        "New file in destination: copying to source: " + native("X/new.txt")}},
      {"source made it a file, destination edited the folder", Start::FolderOnBothSides,
       {{"src/X", "now a file"}, {"dst/X/a.txt", "edited in the destination"}}, nullptr, {}},
      {"destination made it a folder, source edited the file", Start::FileOnBothSides,
       {{"src/X", "the file, edited"}, {"dst/X/new.txt", "new in the folder"}}, nullptr, {}},
      {"first run", Start::Nothing, {{"src/X", "now a file"}, {"dst/X/a.txt", "a"}}, nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tree_.path(""));
    tree_.file("src/other.txt", "other");
    tree_.file("dst/other.txt", "other");
    tree_.set_mtime("src/other.txt", 1'700'000'000);
    tree_.set_mtime("dst/other.txt", 1'700'000'000);
    if (c.start != Start::Nothing) {
      tree_.file(c.start == Start::FolderOnBothSides ? "src/X/a.txt" : "src/X", "as synced");
      if (c.start == Start::FolderOnBothSides) tree_.file("src/X/sub/b.txt", "as synced");
      ASSERT_TRUE(run(plan(kTwoWay)).success);
      fs::remove_all(tree_.path(c.start == Start::FolderOnBothSides ? "src/X" : "dst/X"));
    }
    for (const auto& [path, content] : c.files_after) tree_.file(path, content);
    const std::string src_x = fs::is_regular_file(tree_.path("src/X")) ? tree_.read("src/X") : "";
    const SyncPreview planned = plan(kTwoWay);
    std::vector<std::string> items;
    for (const auto& item : planned.items) items.push_back(item.reason + ": " + item.relative_path);
    EXPECT_EQ(items, c.planned);
    const BackupSummary summary = run(planned, /*keep_versions=*/false);
    const std::string left_out = "Left out " + quoted_path(joined(p("src"), "X")) +
                                 ": a file in the source and a folder in the destination, and the last sync does not "
                                 "tell which one to keep";
    if (c.file_wins == nullptr) {
      EXPECT_EQ(summary.errors, std::vector<std::string>{left_out});
      EXPECT_EQ(tree_.read("src/X"), src_x);
      for (const auto& [path, content] : c.files_after) EXPECT_EQ(tree_.read(path), content) << path;
      EXPECT_EQ(plan(kTwoWay).problems, std::vector<std::string>{left_out});
      continue;
    }
    EXPECT_TRUE(summary.success) << (summary.errors.empty() ? "" : summary.errors[0]);
    if (std::string(c.file_wins) == "src") {
      EXPECT_EQ(tree_.read("dst/X"), "now a file");
      EXPECT_EQ(tree_.read("src/X"), "now a file");
    } else {
      EXPECT_EQ(tree_.read("src/X/new.txt"), "new in the folder");
      EXPECT_EQ(tree_.read("dst/X/new.txt"), "new in the folder");
      // The source's file, unchanged since the last sync, is kept all the same.
      const std::vector<std::string> kept = kova::testing::names_in(tree_.path("src/_KovaVersions"));
      ASSERT_EQ(kept.size(), 1U);
      EXPECT_EQ(tree_.read("src/_KovaVersions/" + kept[0]), "as synced");
    }
    const SyncPreview next = plan(kTwoWay);
    EXPECT_TRUE(next.items.empty());
    EXPECT_TRUE(next.problems.empty());
  }
}

// A name written composed in the source and decomposed in the backup (as a
// system that decomposes names writes it) is one entry: the backup's copy is
// updated under its own name, never kept beside a second copy or deleted as
// an orphan, and two-way sync never deletes the source's newer edit.
TEST_P(PlanDecisions, NamesDifferingOnlyInNormalisationAreOneEntry) {
  const std::string composed = "Caf\xC3\xA9.txt";
  const std::string decomposed = "Cafe\xCC\x81.txt";
  const struct {
    SyncMode mode;
    MissingFilePolicy policy;
  } cases[] = {{kSafe, kRestore}, {kMirror, kRestore}, {kTwoWay, kDeleteSource}};
  for (const auto& c : cases) {
    SCOPED_TRACE(models::to_string(c.mode));
    fs::remove_all(tree_.path(""));
    tree_.file("src/" + composed, "the newer edit");
    tree_.set_mtime("src/" + composed, 1'700'000'500);
    tree_.file("dst/" + decomposed, "older");
    tree_.set_mtime("dst/" + decomposed, 1'700'000'000);
    for (const char* side : {"src/same.txt", "dst/same.txt"}) {
      tree_.file(side, "same");
      tree_.set_mtime(side, 1'700'000'000);
    }
    const SyncPreview planned = plan(c.mode, c.policy);
    ASSERT_EQ(planned.items.size(), 1U);
    EXPECT_EQ(planned.items[0].action, ActionKind::UpdateModified);
    EXPECT_EQ(planned.items[0].dest_path, joined(p("dst"), decomposed));
    EXPECT_TRUE(run(planned).success);
    EXPECT_EQ(tree_.read("src/" + composed), "the newer edit");
    EXPECT_EQ(tree_.read("dst/" + decomposed), "the newer edit");
    EXPECT_FALSE(tree_.exists("dst/" + composed));
    EXPECT_TRUE(plan(c.mode, c.policy).items.empty());
  }
}

// The destination's file system decides how times and names compare: a FAT
// or exFAT disk (here through the test's seam: this kernel may have neither)
// takes names in any letter case as one, so a backup's "docs" folder is the
// source's "Docs" and two source names that differ only in case cannot both
// go there; NTFS or exFAT through FUSE keeps times no finer than 10 ms.
TEST_P(PlanDecisions, TheDestinationsFileSystemDecidesTimeStepAndLetterCase) {
  struct Reset {
    ~Reset() { set_file_system_type_for_testing({}); }
  } reset;
  std::string type;
  const std::string dst_root = p("dst");
  set_file_system_type_for_testing([&](std::string_view path) -> std::optional<std::string> {
    if (path.starts_with(dst_root)) return type;
    return std::nullopt;
  });
  for (const char* side : {"src/same.txt", "dst/same.txt"}) {
    tree_.file(side, "same");
    tree_.set_mtime(side, 1'700'000'000);
  }
  tree_.file("src/Docs/a.txt", "new text");
  tree_.set_mtime("src/Docs/a.txt", 1'700'000'100);
  tree_.file("dst/docs/a.txt", "old");
  tree_.set_mtime("dst/docs/a.txt", 1'700'000'000);
  tree_.file("src/t.txt", "t");
  tree_.set_mtime("src/t.txt", 1'700'000'000, 4'000'000);
  tree_.file("dst/t.txt", "t");
  tree_.set_mtime("dst/t.txt", 1'700'000'000, 0);

  type = "ext4";
  const std::vector<std::string> keys_seen = keys_of(plan(kMirror));
  // Windows takes names in any letter case as one on every file system.
  EXPECT_EQ(std::find(keys_seen.begin(), keys_seen.end(), native("docs/a.txt")) != keys_seen.end(),
            !kova::testing::kWindows);
  EXPECT_NE(std::find(keys_seen.begin(), keys_seen.end(), native("t.txt")), keys_seen.end());
  for (const char* fuse_or_fat : {"vfat", "exfat", "fuseblk"}) {
    SCOPED_TRACE(fuse_or_fat);
    type = fuse_or_fat;
    const SyncPreview planned = plan(kMirror);
    EXPECT_EQ(keys_of(planned), keys({"Docs/a.txt"}));
    ASSERT_FALSE(planned.items.empty());
    EXPECT_EQ(planned.items[0].dest_path, joined(p("dst"), "docs/a.txt"));
  }
  if constexpr (!kova::testing::kWindows) {
    // Two source names the destination takes as one: the first goes, the
    // other is named.
    tree_.file("src/Report.txt", "capital");
    tree_.file("src/report.txt", "small");
    type = "vfat";
    const SyncPreview planned = plan(kSafe);
    const std::vector<std::string> planned_keys = keys_of(planned);
    EXPECT_NE(std::find(planned_keys.begin(), planned_keys.end(), "Report.txt"), planned_keys.end());
    EXPECT_EQ(std::find(planned_keys.begin(), planned_keys.end(), "report.txt"), planned_keys.end());
    EXPECT_TRUE(contains(planned.problems, "Left out " + quoted_path(joined(p("src"), "report.txt")) +
                                                ": the destination's file system takes its name for the same as " +
                                                quoted_path(joined(p("src"), "Report.txt"))));
    type = "ext4";
    const std::vector<std::string> both = keys_of(plan(kSafe));
    EXPECT_NE(std::find(both.begin(), both.end(), "report.txt"), both.end());
  }
}

// The record belongs to its source: another source syncing with the same
// destination plans as a first run. A record that is not of the record's form
// is no record either.
TEST(TwoWayRecord, TextRoundTripsAndBelongsToItsSource) {
  const std::vector<RecordedFile> files = {
      {"a.txt", {4, {1'700'000'000, 5}}, {4, {1'700'000'000, 0}}},
      {std::string("odd\tname\n%25\x01", 13), {0, {-5, 999'999'999}}, {7, {0, 0}}},
  };
  const std::string text = format_two_way_record("/data/src", files);
  EXPECT_EQ(parse_two_way_record(text, "/data/src"), files);
  EXPECT_EQ(parse_two_way_record(text, "/data/other"), std::nullopt);
  for (const std::string& broken : {text.substr(0, text.size() - 1), text + "x\t1\n", text + "a\t1\t2\t3\t4\t5\n",
                                    text + "b\t1\t2\t1000000000\t4\t5\t6\n", text + "%G1\t1\t2\t3\t4\t5\t6\n"}) {
    EXPECT_EQ(parse_two_way_record(broken, "/data/src"), std::nullopt) << broken;
  }
}

}  // namespace
}  // namespace kova::sync_engine
