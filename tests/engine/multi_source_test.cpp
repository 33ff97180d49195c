#include "engine/multi_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/planner.h"
#include "engine/quoted_path.h"
#include "support/plan_testing.h"
#include "support/temp_tree.h"

namespace {

using kova::models::ActionKind;
using kova::models::MissingFilePolicy;
using kova::models::PlannedItem;
using kova::models::SyncMode;
using kova::models::SyncPreview;
using kova::sync_engine::destination_folder_name;
using kova::sync_engine::generate_multi_source_preview;
using kova::sync_engine::normalize_source_path;
using kova::sync_engine::quoted_path;
using kova::sync_engine::remove_nested_paths;
using kova::testing::TempTree;

using namespace kova::testing::plan_modes;

using kova::testing::items_of;
constexpr auto item = kova::testing::planned_item;

std::vector<std::string> dest_paths(const SyncPreview& plan) {
  std::vector<std::string> out;
  for (const auto& i : plan.items) out.push_back(i.dest_path.value_or("(none)"));
  return out;
}

TEST(NormalizeSourcePath, TextRules) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/data/work/docs/", "/data/work/docs"},
      {"/data/work/docs///", "/data/work/docs"},
      {"/data/work/docs", "/data/work/docs"},
      {"/", "/"},      // the root folder keeps its separator
      {"///", "/"},
      {"", ""},
      {"relative/dir/", "relative/dir"},
      {"C:", "C:/"},   // drive forms stay pure text rules
      {"C:/", "C:/"},
      {"C://", "C:"},
      {"D:/Backup/", "D:/Backup"},
      {"/data/back\\slash\\", "/data/back\\slash\\"},  // '\' is a file-name character here
      // "." and doubled separators are taken away by the text alone.
      {"/data/photos/.", "/data/photos"},
      {"/data/./photos//2024/", "/data/photos/2024"},
      {"./", "."},
      // ".." is left to the file system; where it cannot resolve the path,
      // the ".." stays.
      {"/kova-missing/photos/..", "/kova-missing/photos/.."},
      {"/kova-missing/./a//../b/", "/kova-missing/a/../b"},
      {"/..", "/"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(normalize_source_path(text), expected) << text;
}

// A source "LINK/.." once planned the folder holding the link (the text
// collapsed) while validation checked the link target's parent: the backup
// could land inside the folder it backed up. ".." now means what the file
// system makes of it, for validation and plan alike.
TEST(NormalizeSourcePath, ParentIsWhatTheFileSystemMakesOfIt) {
  TempTree tree;
  tree.file("home/sub/x.txt", "x");
  tree.file("home/notes.txt", "n");
  tree.file("elsewhere/inner/y.txt", "y");
  std::filesystem::create_directory_symlink(tree.path("elsewhere/inner"), tree.path("home/LINK"));
  const std::string root = std::filesystem::canonical(tree.root()).string();
  const auto p = [&](std::string_view relative) { return tree.path(relative).string(); };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {p("home/LINK/.."), root + "/elsewhere"},
      {p("home/LINK/./../"), root + "/elsewhere"},
      {p("home/LINK/../inner/y.txt"), root + "/elsewhere/inner/y.txt"},
      {p("home/sub/.."), root + "/home"},
      {p("home/sub/../LINK"), root + "/home/LINK"},  // the link after the ".." stays a name
      // The file system refuses these, so they name nothing, as they should.
      {p("home/notes.txt/.."), p("home/notes.txt/..")},
      {p("home/missing/../sub"), p("home/missing/../sub")},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(normalize_source_path(text), expected) << text;
}

TEST(RemoveNestedPaths, KeepsOuterRootsShortestFirst) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> out;
  };
  const std::vector<Case> cases = {
      {{"/data/work/docs/", "/data/work/docs"}, {"/data/work/docs"}},
      {{"/data/work/docs", "/data/work"}, {"/data/work"}},
      {{"/data/work", "/data/workshop"}, {"/data/work", "/data/workshop"}},
      {{"/C/Data/Work", "/C/data"}, {"/C/data", "/C/Data/Work"}},  // case-sensitive
      {{"/home", "/"}, {"/", "/home"}},                              // the root absorbs nothing
      {{"C:/Users", "C:"}, {"C:/", "C:/Users"}},
      {{"/bb/x", "/aa/y", "/cc"}, {"/cc", "/bb/x", "/aa/y"}},        // stable by length
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(remove_nested_paths(c.in), c.out);
}

TEST(DestinationFolderName, FinalComponentOrDriveName) {
  EXPECT_EQ(destination_folder_name("/data/work/Docs"), "Docs");
  EXPECT_EQ(destination_folder_name("/"), "Drive_root");
  EXPECT_EQ(destination_folder_name("C:/"), "C:");  // a folder named "C:" here, not a drive
  EXPECT_EQ(destination_folder_name("/data/.."), "Drive_root");
}

TEST(MultiSourcePlan, SourceFoldersLandInSubFoldersNamedAfterThem) {
  TempTree t;
  t.file("data/work/Docs/sub/a.txt", "aaa");
  t.file("data/Music/song.mp3", "12345");
  const std::string docs = t.path("data/work/Docs").string();
  const std::string music = t.path("data/Music").string();
  const std::string dest = t.path("backup").string();
  // Doubled in two spellings: one root.
  const SyncPreview plan = generate_multi_source_preview({docs + "/", music, docs}, dest, kSafe, kRestore, {});
  // Roots come shortest first: ".../Music" before ".../work/Docs".
  const std::vector<PlannedItem> expected{
      item("song.mp3", music + "/song.mp3", dest + "/Music/song.mp3", ActionKind::CopyNew, 5, "New file to back up"),
      item("sub", docs + "/sub", dest + "/Docs/sub", ActionKind::CopyNew, 0, "New folder"),
      item("sub/a.txt", docs + "/sub/a.txt", dest + "/Docs/sub/a.txt", ActionKind::CopyNew, 3,
           "New file to back up"),
  };
  EXPECT_EQ(items_of(plan), expected);
  // Unlike the one-folder plan, every kept item counts, the folder too.
  EXPECT_EQ(plan.total_files_to_copy, 3u);
  EXPECT_EQ(plan.total_bytes_to_copy, 8u);
}

TEST(MultiSourcePlan, NestedRootsArePlannedOnceAndComparisonIsCaseSensitive) {
  TempTree t;
  t.file("d/Work/Docs/a.txt", "a");
  t.file("d/work/b.txt", "b");
  const std::string base = t.str() + "/d";
  const std::string dest = t.path("dst").string();
  const SyncPreview nested =
      generate_multi_source_preview({base + "/Work/Docs", base + "/Work"}, dest, kSafe, kRestore, {});
  EXPECT_EQ(dest_paths(nested), (std::vector<std::string>{dest + "/Work/Docs", dest + "/Work/Docs/a.txt"}));

  const SyncPreview both = generate_multi_source_preview({base + "/Work/Docs", base + "/work"}, dest, kSafe, kRestore, {});
  EXPECT_EQ(dest_paths(both), (std::vector<std::string>{dest + "/work/b.txt", dest + "/Docs/a.txt"}));
}

TEST(MultiSourcePlan, SingleFilesAreCopiedOneWayInEveryMode) {
  TempTree t;
  t.file("src/new.txt", "new!");
  t.file("src/same.txt", "same");
  t.file("dst/same.txt", "same");
  t.set_mtime("src/same.txt", 1000, 5);
  t.set_mtime("dst/same.txt", 1000, 5);
  t.file("src/newer-target.txt", "n");
  t.file("dst/newer-target.txt", "n");
  t.set_mtime("src/newer-target.txt", 1000);
  t.set_mtime("dst/newer-target.txt", 2000);
  t.file("src/older-target.txt", "o");
  t.file("dst/older-target.txt", "o");
  t.set_mtime("src/older-target.txt", 1000, 2);
  t.set_mtime("dst/older-target.txt", 1000, 1);
  t.file("src/other-size.txt", "long");
  t.file("dst/other-size.txt", "s");
  t.set_mtime("src/other-size.txt", 1000);
  t.set_mtime("dst/other-size.txt", 2000);
  const std::string src = t.path("src").string();
  const std::string dst = t.path("dst").string();
  for (SyncMode mode : {kSafe, kMirror, kTwoWay}) {
    const SyncPreview plan = generate_multi_source_preview(
        {src + "/same.txt", src + "/new.txt", src + "/newer-target.txt", src + "/older-target.txt",
         src + "/other-size.txt"},
        dst, mode, kDeleteSource, {});
    // Roots in length order: new, same, other-size, newer-target, older-target.
    const std::vector<PlannedItem> expected{
        item("new.txt", src + "/new.txt", dst + "/new.txt", ActionKind::CopyNew, 4, "File in backup queue"),
        item("other-size.txt", src + "/other-size.txt", dst + "/other-size.txt", ActionKind::CopyNew, 4,
             "File in backup queue"),
        item("older-target.txt", src + "/older-target.txt", dst + "/older-target.txt", ActionKind::CopyNew, 1,
             "File in backup queue"),
    };
    EXPECT_EQ(items_of(plan), expected);
    EXPECT_EQ(plan.total_files_to_copy, 3u);
    EXPECT_EQ(plan.total_bytes_to_copy, 9u);
    EXPECT_EQ(plan.total_files_to_delete, 0u);
  }
}

TEST(MultiSourcePlan, TwoSourcesWithTheSameNameShareOnePlace) {
  TempTree t;
  t.file("a/report.pdf", "first");
  t.file("b/report.pdf", "second");
  t.file("bb/report.pdf", "third");
  t.file("u/report.pdf", "same");
  t.file("dst/report.pdf", "same");
  t.set_mtime("u/report.pdf", 1000);
  t.set_mtime("dst/report.pdf", 1000);
  const std::string dst = t.path("dst").string();
  // The first root in list order that needs copying wins.
  const SyncPreview two = generate_multi_source_preview(
      {t.path("b/report.pdf").string(), t.path("a/report.pdf").string()}, dst, kSafe, kRestore, {});
  EXPECT_EQ(items_of(two), (std::vector<PlannedItem>{item("report.pdf", t.path("b/report.pdf").string(),
                                                      dst + "/report.pdf", ActionKind::CopyNew, 6,
                                                      "File in backup queue")}));
  EXPECT_EQ(two.total_files_to_copy, 1u);
  // A root that planned nothing leaves the place to the next one.
  const SyncPreview skip = generate_multi_source_preview(
      {t.path("bb/report.pdf").string(), t.path("u/report.pdf").string()}, dst, kSafe, kRestore, {});
  ASSERT_EQ(skip.items.size(), 1u);
  EXPECT_EQ(skip.items[0].source_path, t.path("bb/report.pdf").string());

  // Two folders with one name would delete each other's files: the second
  // is left out and named among the problems.
  t.file("x/Docs/shared.txt", "x");
  t.file("y/Docs/shared.txt", "y");
  t.file("y/Docs/own.txt", "own");
  const SyncPreview folders = generate_multi_source_preview(
      {t.path("x/Docs").string(), t.path("y/Docs").string()}, dst, kSafe, kRestore, {});
  EXPECT_EQ(dest_paths(folders), (std::vector<std::string>{dst + "/Docs/shared.txt"}));
  EXPECT_EQ(folders.items[0].source_path, t.path("x/Docs").string() + "/shared.txt");
  EXPECT_EQ(folders.problems,
            (std::vector<std::string>{"Skipped source " + quoted_path(t.path("y/Docs").string()) + ": " +
                                      quoted_path(dst + "/Docs") + " already receives source " +
                                      quoted_path(t.path("x/Docs").string())}));
}

TEST(MultiSourcePlan, ItemsWithoutADestinationAreKeyedBySubFolderAndPath) {
  TempTree t;
  t.file("x/Docs/new.txt", "1");
  t.file("y/Docs/new.txt", "22");
  t.file("z/Other/new.txt", "333");
  // Sub-folders listed, holding what the sources hold too, so deleting
  // from the sources is allowed.
  for (const char* both : {"x/Docs/both.txt", "dst/Docs/both.txt", "z/Other/both.txt", "dst/Other/both.txt"}) {
    t.file(both, "b");
    t.set_mtime(both, 1000);
  }
  const std::string dst = t.path("dst").string();
  const SyncPreview plan = generate_multi_source_preview(
      {t.path("x/Docs").string(), t.path("y/Docs").string(), t.path("z/Other").string()}, dst, kTwoWay,
      kDeleteSource, {});
  // "Docs/new.txt" is planned once (the second "Docs" is left out);
  // "Other/new.txt" is another key.
  EXPECT_EQ(items_of(plan), (std::vector<PlannedItem>{
                            item("new.txt", t.path("x/Docs").string() + "/new.txt", std::nullopt,
                                 ActionKind::DeleteSource, 1, "Missing in destination: deleting from source"),
                            item("new.txt", t.path("z/Other").string() + "/new.txt", std::nullopt,
                                 ActionKind::DeleteSource, 3, "Missing in destination: deleting from source"),
                        }));
  EXPECT_EQ(plan.total_files_to_delete, 2u);
  EXPECT_EQ(plan.total_bytes_to_delete, 4u);
}

TEST(MultiSourcePlan, ExclusionsApplyToFilesAndToTheEntriesOfFolders) {
  TempTree t;
  t.file("src/notes.txt", "n");
  t.file("src/p/node_modules/lib/index.js", "x");
  const std::string dst = t.path("dst").string();
  EXPECT_TRUE(generate_multi_source_preview({t.path("src/notes.txt").string()}, dst, kSafe, kRestore, {"*.TXT"})
                  .items.empty());
  // The folder itself is not tested, and its entries are judged by what
  // lies below it: the name of the chosen folder excludes nothing, a folder
  // of that name inside it does.
  t.file("src/p/node_modules/lib/node_modules/inner.js", "y");
  EXPECT_EQ(dest_paths(generate_multi_source_preview({t.path("src/p/node_modules").string()}, dst, kMirror,
                                                     kRestore, {"node_modules/*"})),
            (std::vector<std::string>{dst + "/node_modules/lib", dst + "/node_modules/lib/index.js"}));
}

TEST(MultiSourcePlan, OrphanFoldersCountAsDeletions) {
  TempTree t;
  t.file("src/Docs/a.txt", "a");
  t.file("dst/Docs/a.txt", "a");
  t.set_mtime("src/Docs/a.txt", 1000);
  t.set_mtime("dst/Docs/a.txt", 1000);
  t.dir("dst/Docs/extra/inner");
  t.file("src/single.txt", "s");
  const std::string dst = t.path("dst").string();
  const SyncPreview plan = generate_multi_source_preview(
      {t.path("src/Docs").string(), t.path("src/single.txt").string()}, dst, kMirror, kRestore, {});
  EXPECT_EQ(dest_paths(plan),
            (std::vector<std::string>{dst + "/Docs/extra/inner", dst + "/Docs/extra", dst + "/single.txt"}));
  EXPECT_EQ(plan.total_files_to_delete, 2u);
  EXPECT_EQ(plan.total_bytes_to_delete, 0u);
  EXPECT_EQ(plan.total_files_to_copy, 1u);
}

TEST(MultiSourcePlan, UnusableSourcesAreSkippedSilently) {
  TempTree t;
  t.file("real/a.txt", "a");
  ASSERT_EQ(::mkfifo(t.path("pipe").c_str(), 0644), 0);
  std::filesystem::create_symlink(t.path("real"), t.path("link"));
  const std::string dst = t.path("dst").string();
  const SyncPreview plan = generate_multi_source_preview(
      {t.path("missing").string(), t.path("pipe").string(), t.path("link").string()}, dst, kSafe, kRestore, {});
  // A link given as a source is followed, and named after the link.
  EXPECT_EQ(dest_paths(plan), (std::vector<std::string>{dst + "/link/a.txt"}));
  const SyncPreview none = generate_multi_source_preview({}, dst, kMirror, kRestore, {});
  EXPECT_TRUE(none.items.empty());
  EXPECT_EQ(none.total_files_to_copy + none.total_files_to_delete, 0u);
  EXPECT_TRUE(none.problems.empty());
}

TEST(MultiSourcePlan, OneFolderRootGivesTheOneFolderPlanInItsSubFolder) {
  TempTree t;
  t.file("src/Proj/a.txt", "aaa");
  t.file("src/Proj/d/b.txt", "b");
  t.file("dst/Proj/old.txt", "o");
  const std::string root = t.path("src/Proj").string();
  const std::string dst = t.path("dst").string();
  const SyncPreview one = kova::sync_engine::generate_preview_with_exclusions(root, dst + "/Proj", kMirror, kRestore, {});
  const SyncPreview multi = generate_multi_source_preview({root}, dst, kMirror, kRestore, {});
  EXPECT_EQ(multi.items, one.items);
  EXPECT_EQ(multi.total_files_to_copy, one.total_files_to_copy + 1);  // the folder "d"
  EXPECT_EQ(multi.total_files_to_delete, one.total_files_to_delete);
}

}  // namespace
