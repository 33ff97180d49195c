/*
 * Checks the engine's rules for reserved names against tables of inputs. It covers which exact
 * names count as temporary copies, kept versions, system folders or the versions folder, and when
 * two names name one entry. It also covers where the outermost versions folder lies on a key, what
 * a versions folder may hold, where a path lies below a root, and which sources or report paths a
 * run refuses. Each test walks its table and checks every row. Answers that differ on Windows are
 * written through kWindows, so one table serves both platforms. The place tests build real folders
 * in a TempTree, because matching by identity needs entries that exist.
 */
#include "engine/reserved_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/log_report.h"
#include "support/temp_tree.h"

namespace kova::sync_engine {
namespace {

using kova::testing::joined;
using kova::testing::LinkKind;
using kova::testing::make_symlink;
using kova::testing::kWindows;
using kova::testing::native;
using kova::testing::TempTree;

// Exact names, compared as the file system compares names: byte for byte on
// Linux, in any letter case on Windows, where "_kovaversions" is the same
// folder as "_KovaVersions".
TEST(ReservedNames, ExactNamesNeverPartsOfNames) {
  // One row gives a name and the answer each of the four predicates must give. A row with all four
  // false is a near miss that none of them may accept.
  struct Case {
    const char* name;
    bool temp;
    bool version;
    bool system;
    bool versions_folder;
  };
  // The rows show that the temporary form needs both numbers and nothing after them:
  // ".kova_tmp_12" and ".kova_tmp_12_3.txt" fail. The version form needs six digits after the
  // underscore, a name part before the stamp and ".bak" in lower case.
  const Case cases[] = {
      {".kova_tmp_12_3", true, false, false, false},
      {".kova_tmp_999999_1", true, false, false, false},
      {".kova_tmp_", false, false, false, false},
      {".kova_tmp_12", false, false, false, false},
      {".kova_tmp_12_", false, false, false, false},
      {".kova_tmp__3", false, false, false, false},
      {".kova_tmp_12_3.txt", false, false, false, false},
      {".kova_tmp_1a_3", false, false, false, false},
      {"x.kova_tmp_12_3", false, false, false, false},
      {".KOVA_TMP_12_3", kWindows, false, false, false},
      {".Kova_Tmp_12_3", kWindows, false, false, false},
      {".KOVA_TMP_12_3.txt", false, false, false, false},
      {"a.txt.1700000000_000001.bak", false, true, false, false},
      {"a.txt.1700000000_000001_2.bak", false, true, false, false},
      {".1700000000_000001.bak", false, true, false, false},  // a name cut to nothing
      {"a.txt.1700000000_00001.bak", false, false, false, false},  // five digits
      {"a.txt.1700000000_0000012.bak", false, false, false, false},
      {"a.txt.1700000000.bak", false, false, false, false},
      {"a.txt.1700000000_000001_.bak", false, false, false, false},
      {"a.txt.1700000000_000001.BAK", false, false, false, false},
      {"notes.bak", false, false, false, false},
      {"1700000000_000001.bak", false, false, false, false},
      {"$RECYCLE.BIN", false, false, true, false},
      {"$Recycle.Bin", false, false, true, false},
      {"System Volume Information", false, false, true, false},
      {"system volume information", false, false, true, false},
      {"System Volume Information notes.txt", false, false, false, false},
      {"$RECYCLE.BIN.old", false, false, false, false},
      {"_KovaVersions", false, false, false, true},
      {"_kovaversions", false, false, false, kWindows},
      {"_KOVAVERSIONS", false, false, false, kWindows},
      {"_KOVAVERSIONS2", false, false, false, false},
      {"my_KovaVersions_list.txt", false, false, false, false},
      {"_KovaVersions2", false, false, false, false},
  };
  // Each row is checked against all four predicates, so a name that is accepted by more than one
  // of them also fails.
  for (const Case& c : cases) {
    // The name is put into the message of every failure below, which identifies the failing row.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_temp_copy_name(c.name), c.temp);
    EXPECT_EQ(is_kept_version_name(c.name), c.version);
    EXPECT_EQ(is_system_folder_name(c.name), c.system);
    EXPECT_EQ(is_versions_folder_name(c.name), c.versions_folder);
  }
}

// Names that name one entry: byte for byte on Linux; on Windows letter case
// aside, character by character (never "ß" against "SS": one character
// against two), bytes that are not UTF-8 kept as they are.
TEST(ReservedNames, SameNameAsTheFileSystemComparesNames) {
  // Each pair gives two names and whether the file system would take them for one entry.
  const struct {
    const char* a;
    const char* b;
    bool expected;
  } rows[] = {
      {"report.txt", "report.txt", true},
      {"report.txt", "report.txt ", false},
      {"_KovaVersions", "_kovaversions", kWindows},
      {"Docs\\A.TXT", "docs\\a.txt", kWindows},
      {"\xC3\x84rger", "\xC3\xA4rger", kWindows},  // Ärger, ärger
      {"\xCE\xA3", "\xCF\x83", kWindows},          // capital and small sigma
      {"stra\xC3\x9F" "e", "STRASSE", false},
      {"bad\xFF", "BAD\xFF", kWindows},
      {"bad\xFF", "bad\xFE", false},
      {"", "", true},
  };
  // The pair is checked in both orders, because the relation must not depend on which name comes
  // first.
  for (const auto& row : rows) {
    EXPECT_EQ(same_name(row.a, row.b), row.expected) << row.a << " | " << row.b;
    EXPECT_EQ(same_name(row.b, row.a), row.expected) << row.b << " | " << row.a;
    // The comparison keys must be equal exactly when same_name says yes, so comparing keys gives
    // the same answer as comparing names.
    EXPECT_EQ(name_for_comparison(row.a) == name_for_comparison(row.b), row.expected) << row.a << " | " << row.b;
  }
}

// versions_folder_of returns the key up to and including the first component named like the
// versions folder. For example, "a/_KovaVersions/b/_KovaVersions/c" gives "a/_KovaVersions". A
// component that only contains that name, such as "x_KovaVersions", does not count.
TEST(ReservedNames, VersionsFolderOnTheWay) {
  // A lower-case spelling is found only where names ignore letter case.
  const std::optional<std::string> on_windows_only = kWindows ? std::optional<std::string>("docs/_kovaversions") : std::nullopt;
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"_KovaVersions", "_KovaVersions"},
      {"_KovaVersions/a.txt.1_000001.bak", "_KovaVersions"},
      {"docs/_KovaVersions/a.bak", "docs/_KovaVersions"},
      {"a/_KovaVersions/b/_KovaVersions/c", "a/_KovaVersions"},  // the outermost
      {"my_KovaVersions_list.txt", std::nullopt},
      {"x_KovaVersions/a", std::nullopt},
      {"_KovaVersionsx/a", std::nullopt},
      {"a/my_KovaVersions/_KovaVersions", "a/my_KovaVersions/_KovaVersions"},
      {"docs/_kovaversions/a.bak", on_windows_only},
      {"", std::nullopt},
  };
  // Keys and expected answers are written with '/' and turned into native separators here, so the
  // same table holds on Windows.
  for (const auto& [key, expected] : cases) {
    const std::string native_key = native(key);
    const auto found = versions_folder_of(native_key);
    // The result is turned into an optional std::string before the comparison, so text is compared
    // with text.
    EXPECT_EQ(found ? std::optional<std::string>(std::string(*found)) : std::nullopt,
              expected ? std::optional<std::string>(native(*expected)) : std::nullopt)
        << key;
  }
}

// Each row gives a key below "d/_KovaVersions", whether the key is a folder, and whether the
// engine counts it as its own. Folders (the versions folder and sub-folders named after deleted
// folders) and files of the kept-version form count. Other names do not, and neither does a kind
// swapped from what the name implies.
TEST(ReservedNames, WhatAVersionsFolderOfTheEngineHolds) {
  struct Case {
    const char* key;
    bool is_dir;
    bool expected;
  };
  const Case cases[] = {
      {"d/_KovaVersions", true, true},
      {"d/_KovaVersions", false, false},  // a file of that name is the user's
      {"d/_KovaVersions/a.txt.1700000000_000001.bak", false, true},
      {"d/_KovaVersions/a.txt.1700000000_000001.bak", true, false},
      {"d/_KovaVersions/notes.txt", false, false},
      // Versions of files deleted with their folder "sub" lie in a folder of
      // that name.
      {"d/_KovaVersions/sub", true, true},
      {"d/_KovaVersions/sub/a.txt.1700000000_000001.bak", false, true},
      {"d/_KovaVersions/sub/notes.txt", false, false},
      {"d/_KovaVersions/sub/.kova_two_way_record", false, false},
  };
  // The versions folder and the key both go through native, so the '/' in the table matches on
  // every platform.
  for (const Case& c : cases)
    EXPECT_EQ(is_kept_version_key(native("d/_KovaVersions"), native(c.key), c.is_dir), c.expected) << c.key;
}

// Only "data/backup/sub" and "elsewhere" are made. "nothing-here" is never made, which tests roots
// that do not exist yet.
TEST(ReservedNames, PlaceBelowARootByTextAndByIdentity) {
  TempTree t;
  t.dir("data/backup/sub");
  t.dir("elsewhere");
  const std::string data = t.text("data");
  struct Case {
    std::string root;
    std::string path;
    std::optional<std::string> expected;
    const char* why;
  };
  // An empty optional, meaning the path is not below the root.
  const std::optional<std::string> nothing;
  // place_below gives the path relative to the root, "" for the root itself, or nothing when the
  // path is outside it. The "data2/r.txt" row shows that a root must match whole components, not a
  // text prefix. The ".." rows are resolved as the file system would resolve them, so
  // "data/backup/../r.txt" gives "r.txt".
  const std::vector<Case> cases = {
      {data, joined(data, "backup/r.txt"), native("backup/r.txt"), "below, by text"},
      {data, data, "", "the root itself"},
      {joined(data, ""), data + native("//backup/./r.txt"), native("backup/r.txt"), "doubled separators and ."},
      {data, data + native("2/r.txt"), nothing, "a sibling with a longer name"},
      {data, t.text("elsewhere/r.txt"), nothing, "elsewhere"},
      {data, data + native("/backup/../r.txt"), "r.txt", "'..' as the file system takes it"},
      {data, t.text("elsewhere") + native("/../data/r.txt"), "r.txt", "'..' on the way in"},
      {t.text("nothing-here"), t.text("nothing-here/r.txt"), "r.txt", "a root not made yet"},
      {t.text("nothing-here"), joined(t.str(), "NOTHING-HERE/r.txt"), kWindows ? std::optional<std::string>("r.txt") : nothing,
       "a root not made yet, spelt in other letter case"},
      // Another spelling of the root: the same folder where names ignore
      // letter case, found by identity; another name where they do not.
      {data, joined(t.str(), "DATA/backup/sub/r.txt"), kWindows ? std::optional(native("backup/sub/r.txt")) : nothing,
       "the root spelt in other letter case"},
  };
  for (const Case& c : cases) EXPECT_EQ(place_below(c.root, c.path), c.expected) << c.why;
}

// Links on either side are matched by the identity of the folder, including paths through a link
// to folders that are not made yet.
TEST(ReservedNames, PlaceBelowARootThroughALink) {
  TempTree t;
  t.dir("data/backup/sub");
  // If no link is made, ASSERT_TRUE(kWindows) fails the test on POSIX. Only Windows may skip.
  if (!make_symlink(t.path("data"), t.path("alias"), LinkKind::Folder)) {
    ASSERT_TRUE(kWindows) << "this system made no link";
    GTEST_SKIP() << "this system made no link (Wine's CreateSymbolicLinkW reports success and makes none); "
                    "the identity route is reached by the other spelling of PlaceBelowARootByTextAndByIdentity";
  }
  const std::string data = t.text("data");
  const std::string alias = t.text("alias");
  EXPECT_EQ(place_below(alias, joined(data, "backup/r.txt")), native("backup/r.txt")) << "the root through a link";
  EXPECT_EQ(place_below(data, joined(alias, "backup/sub/r.txt")), native("backup/sub/r.txt"))
      << "the path through a link";
  EXPECT_EQ(place_below(data, joined(alias, "missing/deeper/r.txt")), native("missing/deeper/r.txt"))
      << "folders not made yet";
}

// Each source that would land on the backup's own place is refused with its
// reason; a report that would replace a user's file is refused.
TEST(ReservedNames, ReservedPlaceProblems) {
  // "src" holds user files named like a temporary copy and like the report, both at its top and in
  // "Docs". "old" and "dst" hold reports written by format_backup_log, while "dst2" holds a user's
  // file at the report's name.
  TempTree t;
  t.dir("src/_KovaVersions");
  t.file("src/.kova_tmp_12_3", "user's");
  t.dir("src/$RECYCLE.BIN");
  t.file("src/backup_report.txt", "user's notes");
  t.file("src/Docs/backup_report.txt", "user's notes");
  t.file("src/Docs/a.txt", "a");
  // The report of an empty summary has the content that makes a file count as an earlier report.
  // Compare the "dst2" file, whose text does not.
  t.file("old/backup_report.txt", format_backup_log({}, {}, true));
  t.file("src/Plain/a.txt", "a");
  t.file("dst/backup_report.txt", format_backup_log({}, {}, true));
  t.file("dst2/backup_report.txt", "user's own file in the destination");
  // This lower-case folder serves the rows below that differ between Windows and POSIX.
  t.dir("src/lower/_kovaversions");
  const std::string dst = t.text("dst");
  const std::string report = joined(dst, "backup_report.txt");
  // Turns a relative path into this tree's path as text.
  auto p = [&](const char* relative) { return t.text(relative); };
  const std::optional<std::string> nothing;
  struct Case {
    std::vector<std::string> sources;
    std::string destination;
    // As the rows show, true places each source under its own name in the destination, so
    // "src/Docs" maps to "dst/Docs". False lays the source's contents over the destination, so
    // "src/backup_report.txt" lands on "dst/backup_report.txt", and "src/_KovaVersions" keeps no
    // name of its own.
    ReservedPlaces places;
    // This holds the refusal message expected for the row, or nothing when the run may go ahead.
    std::optional<std::string> expected;
    const char* why;
  };
  // Rows with the report in a sub-folder differ only in whether the source holds a file there.
  // "src/Docs" does and is refused, while "src/Plain" does not and goes ahead.
  const std::vector<Case> cases = {
      {{p("src/_KovaVersions")}, dst, {report, true},
       "Source '" + p("src/_KovaVersions") + "' cannot be backed up into '" + joined(dst, "_KovaVersions") +
           "': that folder holds the kept versions of replaced files.",
       "a folder named like the versions folder"},
      {{p("src/.kova_tmp_12_3")}, dst, {report, true},
       "Source '" + p("src/.kova_tmp_12_3") + "' cannot be backed up into '" + joined(dst, ".kova_tmp_12_3") +
           "': that name is kept for the backup's temporary copies.",
       "a file named like a temporary copy"},
      {{p("src/$RECYCLE.BIN") + "/"}, dst, {report, true},
       "Source '" + p("src/$RECYCLE.BIN") + "/' cannot be backed up into '" + joined(dst, "$RECYCLE.BIN") +
           "': that folder belongs to the system.",
       "the system's folder"},
      {{p("src/backup_report.txt")}, dst, {report, true},
       "Source '" + p("src/backup_report.txt") + "' cannot be backed up into '" + report +
           "': the run writes its report there.",
       "a file named like the report"},
      {{p("src/backup_report.txt")}, dst, {p("elsewhere/log.txt"), true}, std::nullopt,
       "the report written elsewhere"},
      {{p("src/Docs")}, dst, {joined(dst, "Docs/backup_report.txt"), true},
       "Source '" + p("src/Docs/backup_report.txt") + "' cannot be backed up into '" + joined(dst, "Docs/backup_report.txt") +
           "': the run writes its report there.",
       "a report inside a source's sub-folder"},
      {{p("src/Plain")}, dst, {joined(dst, "Plain/backup_report.txt"), true}, std::nullopt,
       "a report inside a sub-folder where the source holds nothing"},
      {{p("src")}, dst, {report, false},
       "Source '" + p("src/backup_report.txt") + "' cannot be backed up into '" + report +
           "': the run writes its report there.",
       "a folder laid over the destination holding a user's file of the report's name"},
      {{p("old")}, dst, {report, false}, std::nullopt, "a restore of a backup holding its own report"},
      {{p("src/Plain")}, t.text("dst2"), {t.text("dst2/backup_report.txt"), true},
       "The report '" + p("dst2/backup_report.txt") + "' would replace a file that is not a backup report.",
       "a user's file where the report goes"},
      {{p("src/Plain")}, dst, {"  " + report + " ", true}, std::nullopt, "an earlier report is replaced"},
      {{p("src/_KovaVersions")}, dst, {report, false}, std::nullopt,
       "a folder laid over the destination keeps no name of its own"},
      // Names in another letter case: the same places where the file system
      // ignores case, other names where it does not.
      {{p("src/lower/_kovaversions")}, dst, {report, true},
       kWindows ? std::optional("Source '" + p("src/lower/_kovaversions") + "' cannot be backed up into '" +
                                joined(dst, "_kovaversions") +
                                "': that folder holds the kept versions of replaced files.")
                : nothing,
       "a folder named like the versions folder in lower case"},
      {{p("src/backup_report.txt")}, dst, {joined(dst, "BACKUP_REPORT.TXT"), true},
       kWindows ? std::optional("Source '" + p("src/backup_report.txt") + "' cannot be backed up into '" + report +
                                "': the run writes its report there.")
                : nothing,
       "the report's name in upper case"},
      {{p("src/Docs")}, dst, {joined(dst, "DOCS/backup_report.txt"), true},
       kWindows ? std::optional("Source '" + p("src/Docs/backup_report.txt") + "' cannot be backed up into '" +
                                joined(dst, "DOCS/backup_report.txt") + "': the run writes its report there.")
                : nothing,
       "a report inside a source's sub-folder spelt in upper case"},
  };
  // The message names why each row exists, so a failure can be found among many similar rows.
  for (const Case& c : cases) EXPECT_EQ(reserved_place_problem(c.sources, c.destination, c.places), c.expected) << c.why;
}

}  // namespace
}  // namespace kova::sync_engine
