#include "engine/multi_source.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/planner.h"
#include "engine/quoted_path.h"
#include "platform/canonical.h"
#include "platform/paths.h"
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
using kova::testing::joined;
using kova::testing::kWindows;
using kova::testing::LinkKind;
using kova::testing::make_symlink;
using kova::testing::native;
using kova::testing::TempTree;

// A source as the planner normalises it: '/' between names on both systems.
std::string slashed(const std::string& path) { return kova::platform::to_forward_slashes(path); }

// A canonical path without the extended-length prefix Windows gives it.
std::string plain(std::string path) { return path.starts_with("//?/") ? path.substr(4) : path; }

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
      // '\' separates on Windows; elsewhere it is a file-name character.
      {"/data/back\\slash\\", kWindows ? "/data/back/slash" : "/data/back\\slash\\"},
      {"C:\\Data\\Work\\Docs\\", kWindows ? "C:/Data/Work/Docs" : "C:\\Data\\Work\\Docs\\"},
      // A share keeps its two slashes on Windows, and an extended-length path
      // is written in its plain form; on Linux "//" is "/".
      {"\\\\server\\share\\x\\", kWindows ? "//server/share/x" : "\\\\server\\share\\x\\"},
      {"//server/share/x/", kWindows ? "//server/share/x" : "/server/share/x"},
      {"\\\\?\\C:\\Data\\", kWindows ? "C:/Data" : "\\\\?\\C:\\Data\\"},
      {"\\\\?\\UNC\\server\\share\\x", kWindows ? "//server/share/x" : "\\\\?\\UNC\\server\\share\\x"},
      // "." and doubled separators are taken away by the text alone.
      {"/data/photos/.", "/data/photos"},
      {"/data/./photos//2024/", "/data/photos/2024"},
      {"./", "."},
      // ".." is left to the file system; where it cannot resolve the path,
      // the ".." stays.
      {"/kova-missing/photos/..", "/kova-missing/photos/.."},
      {"/kova-missing/./a//../b/", "/kova-missing/a/../b"},
#ifndef _WIN32
      {"/..", "/"},  // (on Windows "\\" is the current drive's root)
#endif
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(normalize_source_path(text), expected) << text;
}

// ".." means what the file system makes of it: the canonical path of the
// folder it leads to. Where the file system refuses the path, it stays.
TEST(NormalizeSourcePath, ParentIsWhatTheFileSystemMakesOfIt) {
  TempTree tree;
  tree.file("home/sub/x.txt", "x");
  tree.file("home/notes.txt", "n");
  const std::string home = plain(slashed(kova::platform::canonical_path(tree.text("home")).value()));
  const auto p = [&](std::string_view relative) { return slashed(tree.text(relative)); };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {p("home/sub/.."), home},
      {p("home/sub/./../"), home},
      {p("home/sub/../sub/x.txt"), home + "/sub/x.txt"},
      // Linux refuses these, so they name nothing, as they should; Windows
      // takes ".." by the text before it looks, so they name what the text says.
      {p("home/notes.txt/.."), kWindows ? home : p("home/notes.txt/..")},
      {p("home/missing/../sub"), kWindows ? home + "/sub" : p("home/missing/../sub")},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(normalize_source_path(text), expected) << text;
}

// A source "LINK/.." once planned the folder holding the link (the text
// collapsed) while validation checked the link target's parent: the backup
// could land inside the folder it backed up.
TEST(NormalizeSourcePath, ParentOfALinkIsTheParentOfItsTarget) {
  TempTree tree;
  tree.file("home/sub/x.txt", "x");
  tree.file("elsewhere/inner/y.txt", "y");
  if (!make_symlink(tree.path("elsewhere/inner"), tree.path("home/LINK"), LinkKind::Folder)) {
    ASSERT_TRUE(kWindows) << "this system made no link";
    GTEST_SKIP() << "this system made no link (Wine's CreateSymbolicLinkW reports success and makes none); "
                    "'..' through the file system is covered by ParentIsWhatTheFileSystemMakesOfIt";
  }
  const std::string root = plain(slashed(kova::platform::canonical_path(tree.str()).value()));
  const auto p = [&](std::string_view relative) { return slashed(tree.text(relative)); };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {p("home/LINK/.."), root + "/elsewhere"},
      {p("home/LINK/./../"), root + "/elsewhere"},
      {p("home/LINK/../inner/y.txt"), root + "/elsewhere/inner/y.txt"},
      {p("home/sub/../LINK"), root + "/home/LINK"},  // the link after the ".." stays a name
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
  // A drive's root on Windows; a folder named "C:" on Linux.
  EXPECT_EQ(destination_folder_name("C:/"), kWindows ? "Drive_C" : "C:");
  EXPECT_EQ(destination_folder_name("/data/.."), "Drive_root");
}

TEST(MultiSourcePlan, SourceFoldersLandInSubFoldersNamedAfterThem) {
  TempTree t;
  t.file("data/work/Docs/sub/a.txt", "aaa");
  t.file("data/Music/song.mp3", "12345");
  const std::string docs = t.text("data/work/Docs");
  const std::string music = t.text("data/Music");
  const std::string dest = t.text("backup");
  // Doubled in two spellings: one root.
  const SyncPreview plan = generate_multi_source_preview({joined(docs, ""), music, docs}, dest, kSafe, kRestore, {});
  // Roots come shortest first: ".../Music" before ".../work/Docs", and are
  // written with '/' as sources are compared.
  const std::vector<PlannedItem> expected{
      item("song.mp3", joined(slashed(music), "song.mp3"), joined(dest, "Music/song.mp3"), ActionKind::CopyNew, 5,
           "New file to back up"),
      item("sub", joined(slashed(docs), "sub"), joined(dest, "Docs/sub"), ActionKind::CopyNew, 0, "New folder"),
      item(native("sub/a.txt"), joined(slashed(docs), "sub/a.txt"), joined(dest, "Docs/sub/a.txt"),
           ActionKind::CopyNew, 3, "New file to back up"),
  };
  EXPECT_EQ(items_of(plan), expected);
  // Unlike the one-folder plan, every kept item counts, the folder too.
  EXPECT_EQ(plan.total_files_to_copy, 3u);
  EXPECT_EQ(plan.total_bytes_to_copy, 8u);
}

// Nested roots are found by their texts, byte for byte. Two roots whose
// names differ only in letter case are two places where names keep their
// case, and one place on Windows: the second is left out there, as two
// folders of one name are.
TEST(MultiSourcePlan, NestedRootsArePlannedOnceAndComparisonIsCaseSensitive) {
  TempTree t;
  t.file("d/Work/Docs/a.txt", "a");
  t.file("e/work/b.txt", "b");
  const std::string base = t.text("d");
  const std::string dest = t.text("dst");
  const SyncPreview nested = generate_multi_source_preview({joined(base, "Work/Docs"), joined(base, "Work")}, dest,
                                                           kSafe, kRestore, {});
  EXPECT_EQ(dest_paths(nested), (std::vector<std::string>{joined(dest, "Work/Docs"), joined(dest, "Work/Docs/a.txt")}));

  const SyncPreview both = generate_multi_source_preview({joined(base, "Work/Docs"), t.text("e/work")}, dest, kSafe,
                                                         kRestore, {});
  EXPECT_EQ(dest_paths(both), (std::vector<std::string>{joined(dest, "work/b.txt"), joined(dest, "Docs/a.txt")}));

  const SyncPreview one_name = generate_multi_source_preview({t.text("e/work"), joined(base, "Work")}, dest, kSafe,
                                                             kRestore, {});
  if (kWindows) {
    EXPECT_EQ(dest_paths(one_name), (std::vector<std::string>{joined(dest, "work/b.txt")}));
    EXPECT_EQ(one_name.problems,
              (std::vector<std::string>{"Skipped source " + quoted_path(slashed(joined(base, "Work"))) + ": " +
                                        quoted_path(joined(dest, "Work")) + " already receives source " +
                                        quoted_path(slashed(t.text("e/work")))}));
  } else {
    EXPECT_EQ(dest_paths(one_name), (std::vector<std::string>{joined(dest, "work/b.txt"), joined(dest, "Work/Docs"),
                                                              joined(dest, "Work/Docs/a.txt")}));
    EXPECT_TRUE(one_name.problems.empty());
  }
}

TEST(MultiSourcePlan, SingleFilesAreCopiedOneWayInEveryMode) {
  TempTree t;
  t.file("src/new.txt", "new!");
  t.file("src/same.txt", "same");
  t.file("dst/same.txt", "same");
  t.set_mtime("src/same.txt", 1000, 500);
  t.set_mtime("dst/same.txt", 1000, 500);
  t.file("src/newer-target.txt", "n");
  t.file("dst/newer-target.txt", "n");
  t.set_mtime("src/newer-target.txt", 1000);
  t.set_mtime("dst/newer-target.txt", 2000);
  t.file("src/older-target.txt", "o");
  t.file("dst/older-target.txt", "o");
  t.set_mtime("src/older-target.txt", 1000, 2 * kova::testing::file_time_step_nanoseconds());
  t.set_mtime("dst/older-target.txt", 1000, kova::testing::file_time_step_nanoseconds());
  t.file("src/other-size.txt", "long");
  t.file("dst/other-size.txt", "s");
  t.set_mtime("src/other-size.txt", 1000);
  t.set_mtime("dst/other-size.txt", 2000);
  const std::string src = t.text("src");
  const std::string dst = t.text("dst");
  const auto in_src = [&](const char* name) { return joined(src, name); };
  const auto planned_src = [&](const char* name) { return slashed(joined(src, name)); };
  for (SyncMode mode : {kSafe, kMirror, kTwoWay}) {
    const SyncPreview plan = generate_multi_source_preview(
        {in_src("same.txt"), in_src("new.txt"), in_src("newer-target.txt"), in_src("older-target.txt"),
         in_src("other-size.txt")},
        dst, mode, kDeleteSource, {});
    // Roots in length order: new, same, other-size, newer-target, older-target.
    const std::vector<PlannedItem> expected{
        item("new.txt", planned_src("new.txt"), joined(dst, "new.txt"), ActionKind::CopyNew, 4, "File in backup queue"),
        item("other-size.txt", planned_src("other-size.txt"), joined(dst, "other-size.txt"), ActionKind::CopyNew, 4,
             "File in backup queue"),
        item("older-target.txt", planned_src("older-target.txt"), joined(dst, "older-target.txt"),
             ActionKind::CopyNew, 1, "File in backup queue"),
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
  const std::string dst = t.text("dst");
  const auto planned = [&](const char* relative) { return slashed(t.text(relative)); };
  // The first root in list order that needs copying wins.
  const SyncPreview two =
      generate_multi_source_preview({t.text("b/report.pdf"), t.text("a/report.pdf")}, dst, kSafe, kRestore, {});
  EXPECT_EQ(items_of(two), (std::vector<PlannedItem>{item("report.pdf", planned("b/report.pdf"),
                                                      joined(dst, "report.pdf"), ActionKind::CopyNew, 6,
                                                      "File in backup queue")}));
  EXPECT_EQ(two.total_files_to_copy, 1u);
  // A root that planned nothing leaves the place to the next one.
  const SyncPreview skip =
      generate_multi_source_preview({t.text("bb/report.pdf"), t.text("u/report.pdf")}, dst, kSafe, kRestore, {});
  ASSERT_EQ(skip.items.size(), 1u);
  EXPECT_EQ(skip.items[0].source_path, planned("bb/report.pdf"));
  // Names in other letter case are one place where the file system ignores
  // case (Windows), two places where it keeps it.
  t.file("c/REPORT.PDF", "fourth");
  const SyncPreview cased =
      generate_multi_source_preview({t.text("a/report.pdf"), t.text("c/REPORT.PDF")}, dst, kSafe, kRestore, {});
  EXPECT_EQ(dest_paths(cased), (kWindows ? std::vector<std::string>{joined(dst, "report.pdf")}
                                         : std::vector<std::string>{joined(dst, "report.pdf"), joined(dst, "REPORT.PDF")}));

  // Two folders with one name would delete each other's files: the second
  // is left out and named among the problems.
  t.file("x/Docs/shared.txt", "x");
  t.file("y/Docs/shared.txt", "y");
  t.file("y/Docs/own.txt", "own");
  const SyncPreview folders =
      generate_multi_source_preview({t.text("x/Docs"), t.text("y/Docs")}, dst, kSafe, kRestore, {});
  EXPECT_EQ(dest_paths(folders), (std::vector<std::string>{joined(dst, "Docs/shared.txt")}));
  EXPECT_EQ(folders.items[0].source_path, joined(planned("x/Docs"), "shared.txt"));
  EXPECT_EQ(folders.problems,
            (std::vector<std::string>{"Skipped source " + quoted_path(planned("y/Docs")) + ": " +
                                      quoted_path(joined(dst, "Docs")) + " already receives source " +
                                      quoted_path(planned("x/Docs"))}));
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
  const std::string dst = t.text("dst");
  const SyncPreview plan = generate_multi_source_preview({t.text("x/Docs"), t.text("y/Docs"), t.text("z/Other")}, dst,
                                                         kTwoWay, kDeleteSource, {});
  // "Docs/new.txt" is planned once (the second "Docs" is left out);
  // "Other/new.txt" is another key.
  EXPECT_EQ(items_of(plan), (std::vector<PlannedItem>{
                                item("new.txt", joined(slashed(t.text("x/Docs")), "new.txt"), std::nullopt,
                                     ActionKind::DeleteSource, 1, "Missing in destination: deleting from source"),
                                item("new.txt", joined(slashed(t.text("z/Other")), "new.txt"), std::nullopt,
                                     ActionKind::DeleteSource, 3, "Missing in destination: deleting from source"),
                            }));
  EXPECT_EQ(plan.total_files_to_delete, 2u);
  EXPECT_EQ(plan.total_bytes_to_delete, 4u);
}

TEST(MultiSourcePlan, ExclusionsApplyToFilesAndToTheEntriesOfFolders) {
  TempTree t;
  t.file("src/notes.txt", "n");
  t.file("src/p/node_modules/lib/index.js", "x");
  const std::string dst = t.text("dst");
  EXPECT_TRUE(generate_multi_source_preview({t.text("src/notes.txt")}, dst, kSafe, kRestore, {"*.TXT"}).items.empty());
  // The folder itself is not tested, and its entries are judged by what
  // lies below it: the name of the chosen folder excludes nothing, a folder
  // of that name inside it does.
  t.file("src/p/node_modules/lib/node_modules/inner.js", "y");
  EXPECT_EQ(dest_paths(generate_multi_source_preview({t.text("src/p/node_modules")}, dst, kMirror, kRestore,
                                                     {"node_modules/*"})),
            (std::vector<std::string>{joined(dst, "node_modules/lib"), joined(dst, "node_modules/lib/index.js")}));
}

TEST(MultiSourcePlan, OrphanFoldersCountAsDeletions) {
  TempTree t;
  t.file("src/Docs/a.txt", "a");
  t.file("dst/Docs/a.txt", "a");
  t.set_mtime("src/Docs/a.txt", 1000);
  t.set_mtime("dst/Docs/a.txt", 1000);
  t.dir("dst/Docs/extra/inner");
  t.file("src/single.txt", "s");
  const std::string dst = t.text("dst");
  const SyncPreview plan =
      generate_multi_source_preview({t.text("src/Docs"), t.text("src/single.txt")}, dst, kMirror, kRestore, {});
  EXPECT_EQ(dest_paths(plan), (std::vector<std::string>{joined(dst, "Docs/extra/inner"), joined(dst, "Docs/extra"),
                                                         joined(dst, "single.txt")}));
  EXPECT_EQ(plan.total_files_to_delete, 2u);
  EXPECT_EQ(plan.total_bytes_to_delete, 0u);
  EXPECT_EQ(plan.total_files_to_copy, 1u);
}

TEST(MultiSourcePlan, UnusableSourcesAreSkippedSilently) {
  TempTree t;
  t.file("real/a.txt", "a");
  const std::string dst = t.text("dst");
  std::vector<std::string> sources{t.text("missing"), t.text("real")};
#ifndef _WIN32
  // A FIFO is neither file nor folder. (Windows has no FIFOs in a folder.)
  ASSERT_EQ(::mkfifo(t.path("pipe").c_str(), 0644), 0);
  sources.push_back(t.text("pipe"));
#endif
  const SyncPreview plan = generate_multi_source_preview(sources, dst, kSafe, kRestore, {});
  EXPECT_EQ(dest_paths(plan), (std::vector<std::string>{joined(dst, "real/a.txt")}));
  EXPECT_TRUE(plan.problems.empty());
  const SyncPreview none = generate_multi_source_preview({}, dst, kMirror, kRestore, {});
  EXPECT_TRUE(none.items.empty());
  EXPECT_EQ(none.total_files_to_copy + none.total_files_to_delete, 0u);
  EXPECT_TRUE(none.problems.empty());
}

TEST(MultiSourcePlan, ALinkGivenAsASourceIsFollowedAndNamedAfterTheLink) {
  TempTree t;
  t.file("real/a.txt", "a");
  if (!make_symlink(t.path("real"), t.path("link"), LinkKind::Folder)) {
    ASSERT_TRUE(kWindows) << "this system made no link";
    GTEST_SKIP() << "this system made no link (Wine's CreateSymbolicLinkW reports success and makes none); "
                    "a link's kind is covered by WindowsListing.KindsFromTheAttributeWordAndTheReparseTag";
  }
  const std::string dst = t.text("dst");
  const SyncPreview plan = generate_multi_source_preview({t.text("link")}, dst, kSafe, kRestore, {});
  EXPECT_EQ(dest_paths(plan), (std::vector<std::string>{joined(dst, "link/a.txt")}));
}

TEST(MultiSourcePlan, OneFolderRootGivesTheOneFolderPlanInItsSubFolder) {
  TempTree t;
  t.file("src/Proj/a.txt", "aaa");
  t.file("src/Proj/d/b.txt", "b");
  t.file("dst/Proj/old.txt", "o");
  const std::string root = slashed(t.text("src/Proj"));
  const std::string dst = t.text("dst");
  const SyncPreview one =
      kova::sync_engine::generate_preview_with_exclusions(root, joined(dst, "Proj"), kMirror, kRestore, {});
  const SyncPreview multi = generate_multi_source_preview({root}, dst, kMirror, kRestore, {});
  EXPECT_EQ(multi.items, one.items);
  EXPECT_EQ(multi.total_files_to_copy, one.total_files_to_copy + 1);  // the folder "d"
  EXPECT_EQ(multi.total_files_to_delete, one.total_files_to_delete);
}

}  // namespace
