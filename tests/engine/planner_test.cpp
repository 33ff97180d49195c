#include "engine/planner.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/quoted_path.h"
#include "engine/reserved_names.h"
#include "support/plan_testing.h"
#include "support/run_harness.h"
#include "support/temp_tree.h"
#include "platform/os_error.h"
#ifndef _WIN32
#include "support/unprivileged.h"
#endif

namespace {

using kova::models::ActionKind;
using kova::models::MissingFilePolicy;
using kova::models::PlannedItem;
using kova::models::SyncMode;
using kova::models::SyncPreview;
using kova::sync_engine::generate_preview_with_exclusions;
using kova::sync_engine::quoted_path;
using kova::testing::joined;
using kova::testing::kWindows;
using kova::testing::LinkKind;
using kova::testing::make_symlink;
using kova::testing::native;
using kova::testing::TempTree;

// Keys written with '/' as this system's keys.
std::vector<std::string> native_keys(std::initializer_list<const char*> keys) {
  std::vector<std::string> out;
  for (const char* key : keys) out.push_back(native(key));
  return out;
}

using namespace kova::testing::plan_modes;

struct Totals {
  std::uint64_t files_to_copy = 0;
  std::uint64_t bytes_to_copy = 0;
  std::uint64_t files_to_delete = 0;
  std::uint64_t bytes_to_delete = 0;
  bool operator==(const Totals&) const = default;
};

Totals totals_of(const SyncPreview& plan) {
  return {plan.total_files_to_copy, plan.total_bytes_to_copy, plan.total_files_to_delete, plan.total_bytes_to_delete};
}

using kova::testing::items_of;
using kova::testing::keys_of;
constexpr auto item = kova::testing::planned_item;

// One side's state of the key "k" in a decision-table case.
struct Side {
  enum Kind { Missing, File, Folder } kind = Missing;
  std::size_t size = 0;
  std::int64_t seconds = 0;
  long nanos = 0;
};
constexpr Side kNone{};
// Times a number of the system's finest time steps past the second (1 ns on
// Linux, 100 ns on Windows), so that "one step later" means the same on both.
Side file(std::size_t size, std::int64_t seconds, long steps = 0) {
  return {Side::File, size, seconds, steps * kova::testing::file_time_step_nanoseconds()};
}
Side folder(std::int64_t seconds) { return {Side::Folder, 0, seconds, 0}; }

struct Row {
  const char* name;
  SyncMode mode;
  MissingFilePolicy policy;
  Side source;
  Side dest;
  // Expected item for "k": 's'/'d' name the side whose path is used, '-' none.
  std::optional<ActionKind> action;
  char from = '-';
  char to = '-';
  std::uint64_t size = 0;
  const char* reason = "";
  Totals totals;
};

// Each side also holds the same file, so that neither root is empty: an
// empty root is never taken as evidence that its entries were deleted.
void make_side(const TempTree& t, const std::string& base, const Side& side) {
  t.file(base + "/both.txt", "b");
  t.set_mtime(base + "/both.txt", 1000);
  if (side.kind == Side::File) t.file(base + "/k", std::string(side.size, 'x'));
  if (side.kind == Side::Folder) t.dir(base + "/k");
  if (side.kind != Side::Missing) t.set_mtime(base + "/k", side.seconds, side.nanos);
}

const std::vector<Row> kDecisionTable = {
    // Two folders are never compared.
    {"folders/safe", kSafe, kRestore, folder(100), folder(200), std::nullopt, '-', '-', 0, "", {}},
    {"folders/mirror", kMirror, kRestore, folder(200), folder(100), std::nullopt, '-', '-', 0, "", {}},
    {"folders/twoway", kTwoWay, kRestore, folder(100), folder(200), std::nullopt, '-', '-', 0, "", {}},
    // Identical files: nothing in any mode.
    {"same/safe", kSafe, kRestore, file(10, 500, 7), file(10, 500, 7), std::nullopt, '-', '-', 0, "", {}},
    {"same/mirror", kMirror, kRestore, file(10, 500, 7), file(10, 500, 7), std::nullopt, '-', '-', 0, "", {}},
    {"same/twoway", kTwoWay, kRestore, file(10, 500, 7), file(10, 500, 7), std::nullopt, '-', '-', 0, "", {}},
    // One way: equal sizes replace only a strictly older copy...
    {"older/safe", kSafe, kRestore, file(10, 500), file(10, 400), ActionKind::UpdateModified, 's', 'd', 10,
     "Newer modified date", {1, 10, 0, 0}},
    {"older-by-one-step/mirror", kMirror, kRestore, file(10, 500, 2), file(10, 500, 1), ActionKind::UpdateModified, 's',
     'd', 10, "Newer modified date", {1, 10, 0, 0}},
    {"newer/safe", kSafe, kRestore, file(10, 400), file(10, 500), std::nullopt, '-', '-', 0, "", {}},
    // A mirror follows its source back to an earlier version...
    {"newer/mirror", kMirror, kRestore, file(10, 400), file(10, 500), ActionKind::UpdateModified, 's', 'd', 10,
     "Newer modified date", {1, 10, 0, 0}},
    {"newer-by-one-step/mirror", kMirror, kRestore, file(10, 500, 1), file(10, 500, 2), ActionKind::UpdateModified,
     's', 'd', 10, "Newer modified date", {1, 10, 0, 0}},
    // ...and a backup never trusts a copy dated after the run's start (a wrong clock).
    {"future/safe", kSafe, kRestore, file(10, 400), file(10, 4'000'000'000), ActionKind::UpdateModified, 's', 'd', 10,
     "Newer modified date", {1, 10, 0, 0}},
    // ...and a different size always, even a newer copy.
    {"size-newer/safe", kSafe, kRestore, file(120, 400), file(80, 500), ActionKind::UpdateModified, 's', 'd', 120,
     "File size modified (120 vs 80)", {1, 120, 0, 0}},
    {"size-older/mirror", kMirror, kRestore, file(3, 500), file(9, 400), ActionKind::UpdateModified, 's', 'd', 3,
     "File size modified (3 vs 9)", {1, 3, 0, 0}},
    {"folder-vs-file/safe", kSafe, kRestore, folder(100), file(5, 900), ActionKind::UpdateModified, 's', 'd', 0,
     "A file in the destination where the source has a folder: replacing it by the folder", {0, 0, 0, 0}},
    // A folder where the source has a file: refused by a safe backup (which
    // names it), replaced under a mirror, and under two-way sync where the
    // folder holds nothing that could be an edit.
    {"file-vs-folder/safe", kSafe, kRestore, file(5, 900), folder(100), std::nullopt, '-', '-', 0, "", {}},
    {"file-vs-folder/mirror", kMirror, kRestore, file(5, 900), folder(100), ActionKind::UpdateModified, 's', 'd', 5,
     "A folder in the destination where the source has a file: replacing it by the file", {1, 5, 0, 0}},
    {"empty-file-vs-folder/mirror", kMirror, kRestore, file(0, 100), folder(100), ActionKind::UpdateModified, 's', 'd',
     0, "A folder in the destination where the source has a file: replacing it by the file", {1, 0, 0, 0}},
    {"file-vs-folder/twoway", kTwoWay, kRestore, file(5, 100), folder(900), ActionKind::UpdateModified, 's', 'd', 5,
     "A folder in the destination where the source has a file: replacing it by the file", {1, 5, 0, 0}},
    // Two-way: differing times decide alone.
    {"dest-newer/twoway", kTwoWay, kRestore, file(10, 400), file(10, 500), ActionKind::UpdateModified, 'd', 's', 10,
     "Destination is newer: updating source", {1, 10, 0, 0}},
    {"dest-newer-by-one-step/twoway", kTwoWay, kRestore, file(10, 400, 1), file(7, 400, 2), ActionKind::UpdateModified,
     'd', 's', 7, "Destination is newer: updating source", {1, 7, 0, 0}},
    {"source-newer/twoway", kTwoWay, kDeleteSource, file(30, 600), file(10, 500), ActionKind::UpdateModified, 's',
     'd', 30, "Source is newer: updating destination", {1, 30, 0, 0}},
    {"same-time-size/twoway", kTwoWay, kRestore, file(4, 500), file(6, 500), ActionKind::UpdateModified, 's', 'd', 4,
     "File size modified (4 vs 6)", {1, 4, 0, 0}},
    // Only in the source.
    {"new-folder/safe", kSafe, kRestore, folder(100), kNone, ActionKind::CopyNew, 's', 'd', 0, "New folder", {}},
    {"new-folder/twoway-delete", kTwoWay, kDeleteSource, folder(100), kNone, ActionKind::CopyNew, 's', 'd', 0,
     "New folder", {}},
    {"new-file/safe", kSafe, kRestore, file(11, 100), kNone, ActionKind::CopyNew, 's', 'd', 11,
     "New file to back up", {1, 11, 0, 0}},
    {"new-file/mirror", kMirror, kDeleteSource, file(11, 100), kNone, ActionKind::CopyNew, 's', 'd', 11,
     "New file to back up", {1, 11, 0, 0}},
    {"new-file/twoway-restore", kTwoWay, kRestore, file(11, 100), kNone, ActionKind::CopyNew, 's', 'd', 11,
     "Missing in destination: restoring from source", {1, 11, 0, 0}},
    {"new-file/twoway-delete", kTwoWay, kDeleteSource, file(11, 100), kNone, ActionKind::DeleteSource, 's', '-', 11,
     "Missing in destination: deleting from source", {0, 0, 1, 11}},
    // Only in the destination.
    {"orphan-file/safe", kSafe, kRestore, kNone, file(8, 100), std::nullopt, '-', '-', 0, "", {}},
    {"orphan-folder/safe", kSafe, kRestore, kNone, folder(100), std::nullopt, '-', '-', 0, "", {}},
    {"orphan-file/mirror", kMirror, kRestore, kNone, file(8, 100), ActionKind::DeleteTarget, '-', 'd', 8,
     "Orphan file in destination (Exact Mirror)", {0, 0, 1, 8}},
    {"orphan-folder/mirror", kMirror, kRestore, kNone, folder(100), ActionKind::DeleteTarget, '-', 'd', 0,
     "Orphan directory in destination (Exact Mirror)", {}},
    {"dest-file/twoway", kTwoWay, kDeleteSource, kNone, file(8, 100), ActionKind::CopyNew, 'd', 's', 8,
     "New file in destination: copying to source", {1, 8, 0, 0}},
    {"dest-folder/twoway", kTwoWay, kRestore, kNone, folder(100), ActionKind::CopyNew, 'd', 's', 0,
     "New file in destination: copying to source", {1, 0, 0, 0}},
};

TEST(OneFolderPlan, DecisionTableRowByRow) {
  for (const Row& row : kDecisionTable) {
    SCOPED_TRACE(row.name);
    TempTree t;
    make_side(t, "src", row.source);
    make_side(t, "dst", row.dest);
    const std::string src = t.text("src");
    const std::string dst = t.text("dst");
    const SyncPreview plan = generate_preview_with_exclusions(src, dst, row.mode, row.policy, {});
    std::vector<PlannedItem> expected;
    auto side_path = [&](char side) -> std::optional<std::string> {
      if (side == 's') return joined(src, "k");
      if (side == 'd') return joined(dst, "k");
      return std::nullopt;
    };
    if (row.action) expected.push_back(item("k", side_path(row.from), side_path(row.to), *row.action, row.size, row.reason));
    EXPECT_EQ(items_of(plan), expected);
    EXPECT_EQ(totals_of(plan), row.totals);
  }
}

TEST(OneFolderPlan, EmptyTreesGiveAnEmptyPlan) {
  TempTree t;
  t.dir("src");
  t.dir("dst");
  for (SyncMode mode : {kSafe, kMirror, kTwoWay}) {
    const SyncPreview plan = generate_preview_with_exclusions(t.text("src"), t.text("dst"), mode, kRestore, {});
    EXPECT_TRUE(plan.items.empty());
    EXPECT_EQ(totals_of(plan), (Totals{0, 0, 0, 0}));
    EXPECT_TRUE(plan.problems.empty());
  }
}

TEST(OneFolderPlan, MissingDestinationMakesEverythingNewInKeyOrder) {
  TempTree t;
  t.file("src/B.txt", "12");
  t.file("src/a/x", "123");
  t.file("src/a.txt", "1");
  const std::string src = t.text("src");
  const std::string dst = t.text("not-yet");
  for (SyncMode mode : {kSafe, kMirror}) {
    const SyncPreview plan = generate_preview_with_exclusions(src, dst, mode, kRestore, {});
    const std::vector<PlannedItem> expected{
        item("B.txt", joined(src, "B.txt"), joined(dst, "B.txt"), ActionKind::CopyNew, 2, "New file to back up"),
        item("a", joined(src, "a"), joined(dst, "a"), ActionKind::CopyNew, 0, "New folder"),
        item("a.txt", joined(src, "a.txt"), joined(dst, "a.txt"), ActionKind::CopyNew, 1, "New file to back up"),
        item(native("a/x"), joined(src, "a/x"), joined(dst, "a/x"), ActionKind::CopyNew, 3, "New file to back up"),
    };
    EXPECT_EQ(items_of(plan), expected);
    EXPECT_EQ(totals_of(plan), (Totals{3, 6, 0, 0}));
  }
  // A destination root ending in '/' is joined without a second one.
  const SyncPreview slash = generate_preview_with_exclusions(src, joined(dst, ""), kSafe, kRestore, {});
  EXPECT_EQ(slash.items.front().dest_path, joined(dst, "B.txt"));
}

// A source that is missing or is a file was never listed as a folder: the
// destination's entries are not deleted for its sake, and nothing is copied
// over what may be a file there. Only a source that does not exist at all is
// filled from the destination under two-way sync, as a first run would be.
TEST(OneFolderPlan, MissingOrFileSourceDeletesNothing) {
  TempTree t;
  t.file("dst/a.txt", "aaaa");
  t.file("dst/backup_report.txt", "report");
  t.file("notadir.txt", "x");
  const std::string dst = t.text("dst");
  using kova::platform::ErrorKind;
  using kova::platform::OsError;
  // "No such file or directory (os error 2)" and "Not a directory (os error
  // 20)" on Linux; the system's own texts on Windows.
  const struct {
    const char* source;
    std::string error;
  } sources[] = {{"missing", OsError::of(ErrorKind::NotFound).message()},
                 {"notadir.txt", OsError::of(ErrorKind::NotAFolder).message()}};
  for (const auto& c : sources) {
    SCOPED_TRACE(c.source);
    const std::string src = t.text(c.source);
    const std::vector<std::string> problem{"Failed to list folder " + quoted_path(src) + ": " + c.error};
    const SyncPreview safe = generate_preview_with_exclusions(src, dst, kSafe, kRestore, {});
    EXPECT_TRUE(safe.items.empty());
    EXPECT_EQ(safe.problems, problem);
    const SyncPreview mirror = generate_preview_with_exclusions(src, dst, kMirror, kRestore, {});
    EXPECT_TRUE(mirror.items.empty());
    EXPECT_EQ(mirror.problems, problem);
    const SyncPreview twoway = generate_preview_with_exclusions(src, dst, kTwoWay, kRestore, {});
    if (std::string(c.source) == "missing") {
      EXPECT_EQ(items_of(twoway), (std::vector<PlannedItem>{item("a.txt", joined(dst, "a.txt"), joined(src, "a.txt"),
                                                             ActionKind::CopyNew, 4,
                                                             "New file in destination: copying to source")}));
    } else {
      EXPECT_TRUE(twoway.items.empty());
    }
  }
}

TEST(OneFolderPlan, OrphanFoldersComeLastDeepestFirst) {
  TempTree t;
  t.file("src/keep.txt", "k");
  t.file("dst/keep.txt", "k");
  t.set_mtime("src/keep.txt", 1000);
  t.set_mtime("dst/keep.txt", 1000);
  t.file("dst/old/a.txt", "aa");
  t.file("dst/old/sub/b.txt", "bbb");
  t.dir("dst/zz");
  t.file("src/new.txt", "nnnn");
  const std::string src = t.text("src");
  const std::string dst = t.text("dst");
  const SyncPreview plan = generate_preview_with_exclusions(src, dst, kMirror, kRestore, {});
  const std::vector<PlannedItem> expected{
      item("new.txt", joined(src, "new.txt"), joined(dst, "new.txt"), ActionKind::CopyNew, 4, "New file to back up"),
      item(native("old/a.txt"), std::nullopt, joined(dst, "old/a.txt"), ActionKind::DeleteTarget, 2,
           "Orphan file in destination (Exact Mirror)"),
      item(native("old/sub/b.txt"), std::nullopt, joined(dst, "old/sub/b.txt"), ActionKind::DeleteTarget, 3,
           "Orphan file in destination (Exact Mirror)"),
      item(native("old/sub"), std::nullopt, joined(dst, "old/sub"), ActionKind::DeleteTarget, 0,
           "Orphan directory in destination (Exact Mirror)"),
      item("old", std::nullopt, joined(dst, "old"), ActionKind::DeleteTarget, 0,
           "Orphan directory in destination (Exact Mirror)"),
      item("zz", std::nullopt, joined(dst, "zz"), ActionKind::DeleteTarget, 0,
           "Orphan directory in destination (Exact Mirror)"),
  };
  EXPECT_EQ(items_of(plan), expected);
  EXPECT_EQ(totals_of(plan), (Totals{1, 4, 2, 5}));
}

// A file that takes the place of a folder is copied once the folder's
// content is deleted and the folder itself removed: after every folder to
// remove that lies inside it.
TEST(OneFolderPlan, AFileTakingAFoldersPlaceComesAfterTheFolderIsRemoved) {
  TempTree t;
  t.file("src/keep.txt", "k");
  t.file("dst/keep.txt", "k");
  t.set_mtime("src/keep.txt", 1000);
  t.set_mtime("dst/keep.txt", 1000);
  t.file("src/X", "12345");
  t.file("src/X.txt", "abc");
  t.file("dst/X/a.txt", "aa");
  t.file("dst/X/sub/b.txt", "bbb");
  t.dir("dst/zz");
  const std::string src = t.text("src");
  const std::string dst = t.text("dst");
  const SyncPreview plan = generate_preview_with_exclusions(src, dst, kMirror, kRestore, {});
  const std::vector<PlannedItem> expected{
      item("X.txt", joined(src, "X.txt"), joined(dst, "X.txt"), ActionKind::CopyNew, 3, "New file to back up"),
      item(native("X/a.txt"), std::nullopt, joined(dst, "X/a.txt"), ActionKind::DeleteTarget, 2,
           "Orphan file in destination (Exact Mirror)"),
      item(native("X/sub/b.txt"), std::nullopt, joined(dst, "X/sub/b.txt"), ActionKind::DeleteTarget, 3,
           "Orphan file in destination (Exact Mirror)"),
      item(native("X/sub"), std::nullopt, joined(dst, "X/sub"), ActionKind::DeleteTarget, 0,
           "Orphan directory in destination (Exact Mirror)"),
      item("zz", std::nullopt, joined(dst, "zz"), ActionKind::DeleteTarget, 0,
           "Orphan directory in destination (Exact Mirror)"),
      item("X", joined(src, "X"), joined(dst, "X"), ActionKind::UpdateModified, 5,
           "A folder in the destination where the source has a file: replacing it by the file"),
  };
  EXPECT_EQ(items_of(plan), expected);
  EXPECT_EQ(totals_of(plan), (Totals{2, 8, 2, 5}));
  EXPECT_TRUE(plan.problems.empty());

  // Something below the folder that stays (kept versions, an excluded
  // entry) keeps the folder, so the file cannot have its name: it is left
  // out, named, and not counted.
  t.file("dst/X/notes.tmp", "excluded");
  const SyncPreview kept = generate_preview_with_exclusions(src, dst, kMirror, kRestore, {"*.tmp"});
  EXPECT_EQ(keys_of(kept), native_keys({"X.txt", "X/a.txt", "X/sub/b.txt", "X/sub", "zz"}));
  EXPECT_EQ(totals_of(kept), (Totals{1, 3, 2, 5}));
  EXPECT_EQ(kept.problems, std::vector<std::string>{"Left out " + quoted_path(joined(src, "X")) +
                                                    ": the folder in its place in the destination holds entries "
                                                    "the run does not delete"});
}

TEST(OneFolderPlan, TwoWayDeleteFromSourceCreatesTheFolderAndDeletesItsFile) {
  TempTree t;
  t.file("src/new/a.txt", "abc");
  for (const char* both : {"src/both.txt", "dst/both.txt"}) {
    t.file(both, "b");
    t.set_mtime(both, 1000);
  }
  const std::string src = t.text("src");
  const std::string dst = t.text("dst");
  const SyncPreview plan = generate_preview_with_exclusions(src, dst, kTwoWay, kDeleteSource, {});
  EXPECT_EQ(items_of(plan), (std::vector<PlannedItem>{
                            item("new", joined(src, "new"), joined(dst, "new"), ActionKind::CopyNew, 0, "New folder"),
                            item(native("new/a.txt"), joined(src, "new/a.txt"), std::nullopt, ActionKind::DeleteSource, 3,
                                 "Missing in destination: deleting from source"),
                        }));
  EXPECT_EQ(totals_of(plan), (Totals{0, 0, 1, 3}));
}

TEST(OneFolderPlan, TheSystemsOwnFilesInTheDestinationAreNeverPlanned) {
  TempTree t;
  t.file("src/x.txt", "x");
  t.file("dst/backup_report.txt", "report");
  t.file("dst/_KovaVersions/a.txt.1700000000_000001.bak", "old");
  t.file("dst/sub/.kova_tmp_12_3", "partial");
  t.file("dst/$Recycle.Bin/junk", "j");
  t.file("dst/System Volume Information/x", "s");
  // A reserved name that the source holds too is planned like any other.
  t.file("src/shared/backup_report.txt", "newer and longer");
  t.file("dst/shared/backup_report.txt", "old");
  t.set_mtime("src/shared/backup_report.txt", 1000);
  t.set_mtime("dst/shared/backup_report.txt", 1000);
  const std::string src = t.text("src");
  const std::string dst = t.text("dst");
  // Under an exact mirror the folder "sub" stays, as it holds what stays;
  // under two-way sync it is copied to the source, and the temporary copy's
  // name there, which might be the user's, is named.
  const SyncPreview mirror = generate_preview_with_exclusions(src, dst, kMirror, kRestore, {});
  EXPECT_EQ(keys_of(mirror), (native_keys({"shared/backup_report.txt", "x.txt"})));
  EXPECT_TRUE(mirror.problems.empty());
  const SyncPreview twoway = generate_preview_with_exclusions(src, dst, kTwoWay, kRestore, {});
  EXPECT_EQ(keys_of(twoway), (native_keys({"shared/backup_report.txt", "sub", "x.txt"})));
  EXPECT_EQ(twoway.problems,
            (std::vector<std::string>{kova::sync_engine::left_out_as_temp_copy(joined(dst, "sub/.kova_tmp_12_3"))}));
}

// The engine's own names spelt in other letter case are its own where the
// file system takes them as the same names (Windows), and the user's files
// where names keep their case (Linux).
TEST(OneFolderPlan, TheSystemsOwnNamesInOtherLetterCase) {
  TempTree t;
  t.file("src/x.txt", "x");
  t.file("dst/BACKUP_REPORT.TXT", "report");
  t.file("dst/_kovaversions/a.txt.1700000000_000001.bak", "old");
  t.file("dst/sub/.KOVA_TMP_12_3", "partial");
  // A file both sides hold: a mirror never deletes every file of a backup.
  for (const char* side : {"src/same.txt", "dst/same.txt"}) {
    t.file(side, "same");
    t.set_mtime(side, 1'700'000'000);
  }
  const SyncPreview mirror = generate_preview_with_exclusions(t.text("src"), t.text("dst"), kMirror, kRestore, {});
  EXPECT_EQ(keys_of(mirror), kWindows ? native_keys({"x.txt"})
                                      : native_keys({"BACKUP_REPORT.TXT", "_kovaversions/a.txt.1700000000_000001.bak",
                                                     "sub/.KOVA_TMP_12_3", "x.txt", "_kovaversions", "sub"}));
  EXPECT_TRUE(mirror.problems.empty());
}

// A folder and a file whose names differ from the backup's only in letter
// case: where the file system takes them as one name (Windows) they are one
// entry, compared and updated in place, never copied onto and then deleted
// as an orphan (which would leave the backup without the file); where names
// keep their case (Linux) they are two entries, and the old spelling goes.
TEST(OneFolderPlan, NamesDifferingOnlyInLetterCase) {
  for (const SyncMode mode : {kSafe, kMirror, kTwoWay}) {
    SCOPED_TRACE(static_cast<int>(mode));
    TempTree t;
    kova::testing::ScopedStateFolder state;
    t.file("src/Docs/a.txt", "new text");
    t.set_mtime("src/Docs/a.txt", 1'700'000'100);
    t.file("dst/docs/a.txt", "old");
    t.set_mtime("dst/docs/a.txt", 1'700'000'000);
    for (const char* side : {"src/same.txt", "dst/same.txt"}) {
      t.file(side, "same");
      t.set_mtime(side, 1'700'000'000);
    }
    const SyncPreview plan = generate_preview_with_exclusions(t.text("src"), t.text("dst"), mode, kRestore, {});
    const bool deletes = std::any_of(plan.items.begin(), plan.items.end(),
                                     [](const PlannedItem& planned) { return planned.action == ActionKind::DeleteTarget; });
    if constexpr (kWindows) {
      ASSERT_EQ(keys_of(plan), native_keys({"Docs/a.txt"}));
      EXPECT_EQ(plan.items[0].dest_path, joined(t.text("dst"), "docs/a.txt")) << "the name the backup holds";
      EXPECT_EQ(plan.items[0].reason,
                mode == kTwoWay ? "Source is newer: updating destination" : "File size modified (8 vs 3)")
          << "compared with the backup's file";
    } else {
      EXPECT_EQ(deletes, mode == kMirror);
    }
    kova::testing::Harness run;
    const auto summary = run.run(plan);
    EXPECT_TRUE(summary.errors.empty()) << summary.errors.front();
    EXPECT_EQ(t.read("dst/Docs/a.txt"), "new text");
    EXPECT_EQ(t.read("src/Docs/a.txt"), "new text");
    if constexpr (kWindows) {
      EXPECT_EQ(t.read("dst/docs/a.txt"), "new text");
    }
  }
}

// Two-way sync keeps versions of replaced source files inside the source. Such
// folders and left-over temporary copies must not travel to the destination on
// the next run, nor be deleted as "only in the source".
TEST(OneFolderPlan, TwoWaySyncLeavesTheEnginesOwnFilesInTheSourceAlone) {
  TempTree t;
  t.file("src/a.txt", "a");
  t.file("dst/a.txt", "a");
  t.set_mtime("src/a.txt", 1000);
  t.set_mtime("dst/a.txt", 1000);
  t.file("src/_KovaVersions/a.txt.1700000000_000001.bak", "older a");
  t.file("src/sub/.kova_tmp_12_3", "partial");
  const std::string src = t.text("src");
  const std::string dst = t.text("dst");
  for (MissingFilePolicy policy : {kRestore, kDeleteSource}) {
    const SyncPreview plan = generate_preview_with_exclusions(src, dst, kTwoWay, policy, {});
    EXPECT_EQ(keys_of(plan), (std::vector<std::string>{"sub"})) << kova::models::to_string(policy);
    EXPECT_EQ(plan.problems,
              (std::vector<std::string>{kova::sync_engine::left_out_as_temp_copy(joined(src, "sub/.kova_tmp_12_3"))}));
  }
  // One-way modes never write into the source, so a temporary copy's name
  // there is the user's file; kept versions are the engine's on either side.
  const SyncPreview safe = generate_preview_with_exclusions(src, dst, kSafe, kRestore, {});
  EXPECT_EQ(keys_of(safe), (native_keys({"sub", "sub/.kova_tmp_12_3"})));
  EXPECT_TRUE(safe.problems.empty());
}

TEST(OneFolderPlan, ExclusionsApplyToBothSides) {
  TempTree t;
  t.file("src/a.tmp", "1");
  t.file("src/keep.txt", "22");
  t.file("dst/b.tmp", "333");
  t.file("dst/cache.tmp/inside.txt", "4444");
  t.file("dst/node_modules/pkg/index.js", "x");
  const std::string src = t.text("src");
  const std::string dst = t.text("dst");
  const SyncPreview plan = generate_preview_with_exclusions(src, dst, kMirror, kRestore, {" *.TMP ", "node_modules/*"});
  EXPECT_EQ(keys_of(plan), (std::vector<std::string>{"keep.txt"}));
}

TEST(OneFolderPlan, AnUntickedSourcePathStillComparesWhatTheDestinationHolds) {
  TempTree t;
  t.file("src/skip/b.txt", "new content");
  t.file("src/skip/only-source.txt", "o");
  t.file("dst/skip/b.txt", "old");
  t.set_mtime("src/skip/b.txt", 2000);
  t.set_mtime("dst/skip/b.txt", 1000);
  const std::string src = t.text("src");
  const std::string dst = t.text("dst");
  // The unticked folder is excluded on the source side only; its keys that
  // the destination holds enter from there and are decided on both scans.
  const SyncPreview plan = generate_preview_with_exclusions(src, dst, kSafe, kRestore, {joined(src, "skip")});
  EXPECT_EQ(items_of(plan), (std::vector<PlannedItem>{item(native("skip/b.txt"), joined(src, "skip/b.txt"), joined(dst, "skip/b.txt"),
                                                       ActionKind::UpdateModified, 11,
                                                       "File size modified (11 vs 3)")}));
}

TEST(OneFolderPlan, LinksInTheSourceAreNotPlannedButALinkRootIsFollowed) {
  TempTree t;
  t.file("real/a.txt", "a");
  t.file("elsewhere/e.txt", "e");
  if (!make_symlink(t.path("elsewhere"), t.path("real/link"), LinkKind::Folder) ||
      !make_symlink(t.path("real/a.txt"), t.path("real/alias.txt")) ||
      !make_symlink(t.path("real"), t.path("via"), LinkKind::Folder)) {
    ASSERT_TRUE(kWindows) << "this system made no link";
    GTEST_SKIP() << "this system made no link (Wine's CreateSymbolicLinkW reports success and makes none); "
                    "a link's kind is covered by WindowsListing.KindsFromTheAttributeWordAndTheReparseTag";
  }
  const std::string src = t.text("via");
  const std::string dst = t.text("dst");
  const SyncPreview plan = generate_preview_with_exclusions(src, dst, kMirror, kRestore, {});
  EXPECT_EQ(items_of(plan), (std::vector<PlannedItem>{item("a.txt", joined(src, "a.txt"), joined(dst, "a.txt"),
                                                       ActionKind::CopyNew, 1, "New file to back up")}));
}

#ifndef _WIN32
// A FIFO is neither planned nor opened. (Windows has no FIFOs in a folder.)
TEST(OneFolderPlan, FifosInTheSourceAreNotPlanned) {
  TempTree t;
  t.file("real/a.txt", "a");
  ASSERT_EQ(::mkfifo(t.path("real/pipe").c_str(), 0644), 0);
  const std::string src = t.text("real");
  const std::string dst = t.text("dst");
  const SyncPreview plan = generate_preview_with_exclusions(src, dst, kMirror, kRestore, {});
  EXPECT_EQ(items_of(plan), (std::vector<PlannedItem>{item("a.txt", joined(src, "a.txt"), joined(dst, "a.txt"),
                                                       ActionKind::CopyNew, 1, "New file to back up")}));
}
#endif

// A tree pair with every kind of difference, large enough that the key set
// is planned in several slices, to compare thread counts.
void make_tree_pair(const TempTree& t) {
  int n = 0;
  for (int a = 0; a < 16; ++a) {
    for (int b = 0; b < 4; ++b) {
      const std::string folder = "d" + std::to_string(a) + (b > 0 ? "/s" + std::to_string(b) : "");
      for (int f = 0; f < 10; ++f, ++n) {
        const std::string name = folder + "/f" + std::to_string(f) + ".dat";
        const int kind = n % 5;  // 0 same, 1 source only, 2 dest only, 3 dest older, 4 other size
        if (kind != 2) {
          t.file("src/" + name, std::string(static_cast<std::size_t>(n % 17), 's'));
          t.set_mtime("src/" + name, 1'700'000'000 + n, n);
        }
        if (kind != 1) {
          t.file("dst/" + name, std::string(static_cast<std::size_t>(n % 17 + (kind == 4 ? 1 : 0)), 'd'));
          t.set_mtime("dst/" + name, 1'700'000'000 + n - (kind == 3 ? 1 : 0), n);
        }
      }
    }
    t.dir("dst/orphan" + std::to_string(a) + "/inner");
  }
}

TEST(OneFolderPlan, ParallelPlanIsTheSequentialPlan) {
  TempTree t;
  make_tree_pair(t);
  const std::string src = t.text("src");
  const std::string dst = t.text("dst");
  for (SyncMode mode : {kSafe, kMirror, kTwoWay}) {
    for (MissingFilePolicy policy : {kRestore, kDeleteSource}) {
      const SyncPreview sequential = generate_preview_with_exclusions(src, dst, mode, policy, {"*1.dat"}, 1);
      ASSERT_FALSE(sequential.items.empty());
      for (unsigned threads : {3u, 8u})
        EXPECT_EQ(generate_preview_with_exclusions(src, dst, mode, policy, {"*1.dat"}, threads), sequential);
    }
  }
}

#ifndef _WIN32
// A folder taken from its reader by its mode bits. (Windows refuses through a
// folder's DACL, which Wine does not enforce: its files are all one user's.)
TEST(OneFolderPlan, AnUnreadableFolderIsPlannedButNothingBelowIt) {
  TempTree t;
  t.file("src/locked/inside.txt", "i");
  t.file("src/open.txt", "o");
  ::chmod(t.path("src/locked").c_str(), 0);
  const std::string src = t.text("src");
  const std::string dst = t.text("dst");
  auto check = [&] {
    return keys_of(generate_preview_with_exclusions(src, dst, kSafe, kRestore, {})) ==
           std::vector<std::string>{"locked", "open.txt"};
  };
  kova::testing::run_unprivileged(t, check);
}
#endif

}  // namespace
