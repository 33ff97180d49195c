/*
 * Tests the exclusion rules that decide whether a backup entry is skipped. One shared table of
 * patterns, full paths and relative texts is checked against the free function is_entry_excluded.
 * The same table is checked against ExclusionList, which compiles a pattern list once and must
 * answer the same way. A seeded random run then compares the two on generated patterns and
 * entries. The helpers glob_match and matches_wildcard, and is_internal_reserved, which flags the
 * program's own names and the system's reserved names, each get their own case table.
 */
#include "engine/exclusions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/test_platform.h"

namespace {

using kova::sync_engine::ExclusionList;
using kova::sync_engine::glob_match;
using kova::sync_engine::is_entry_excluded;
using kova::sync_engine::is_internal_reserved;
using kova::sync_engine::matches_wildcard;
using kova::testing::absolute;
using kova::testing::kWindows;

// One table row holds the user's pattern list, the entry's full path, its text relative to the
// chosen root, the expected verdict and a reason that is printed when the row fails. Most patterns
// judge the relative text. The full path serves absolute patterns and supplies the entry's own
// name, as the rows with an empty relative text show.
struct ExclusionCase {
  std::vector<std::string> patterns;
  std::string path;
  std::string relative;
  bool expected;
  const char* why;
};

// One row per case. Windows-form rows stay as texts: the rules are text rules
// and '\' is folded to '/' before anything is compared.
const std::vector<ExclusionCase>& exclusion_cases() {
  static const std::vector<ExclusionCase> cases = {
      {{}, "/data/a.txt", "a.txt", false, "an empty list excludes nothing"},
      {{"   ", "\t\n", "\u3000", "\u00A0\u2003"},
       "/data/a.txt",
       "a.txt",
       false,
       "white-space-only patterns are skipped"},
      {{"\u00A0*.tmp\u2003"}, "/data/x.tmp", "x.tmp", true, "patterns are trimmed of Unicode white space"},
      {{"x.tmp"}, "/data/ x.tmp", " x.tmp", false, "texts that are matched are not trimmed"},

      {{"THUMBS.DB"}, "/data/pics/Thumbs.db", "pics/Thumbs.db", true, "name in any case"},
      {{"THUMBS.DB"}, "/data/thumbs.db", "thumbs.db", true, "name in lower case"},
      {{"THUMBS.DB"}, "/data/thumbs.dbx", "thumbs.dbx", false, "a literal name must match whole"},
      {{"$RECYCLE.BIN"}, "/mnt/d/$Recycle.Bin", "$Recycle.Bin", true, "folder named like the pattern"},
      {{"$RECYCLE.BIN"},
       "/mnt/d/$Recycle.Bin/S-1-5-21/x.txt",
       "$Recycle.Bin/S-1-5-21/x.txt",
       true,
       "everything inside a folder named like the pattern"},

      {{"C:\\Data\\Work\\Temp"}, "C:/Data/Work/Temp", "", true, "path pattern: the folder itself"},
      {{"C:\\Data\\Work\\Temp"}, "C:/Data/Work/Temp/a.txt", "a.txt", true, "path pattern: below the folder"},
      {{"C:\\Data\\Work\\Temp"},
       "C:/Data/Work/Temp2/a.txt",
       "a.txt",
       false,
       "path pattern: a sibling with a longer name"},
      {{"C:\\Data\\Work\\Temp"}, "C:\\Data\\Work\\Temp\\a.txt", "a.txt", true, "backslashes in the path too"},
      {{"/data/work/temp"}, "/Data/Work/Temp", "", true, "POSIX path pattern: the folder itself"},
      {{"/data/work/temp"},
       "/Data/Work/Temp/sub/a.txt",
       "sub/a.txt",
       true,
       "POSIX path pattern: below the folder"},
      {{"/data/work/temp"}, "/data/work/temp2/a.txt", "a.txt", false, "POSIX path pattern: a sibling"},
      {{"C:/Data/"}, "C:/Data", "", false, "trailing '/': not the folder"},
      {{"C:/Data/"}, "C:/Data/x.txt", "x.txt", false, "trailing '/': nothing below it"},
      {{"/data/work/"}, "/data/work", "", false, "POSIX trailing '/': not the folder"},
      {{"/data/work/"}, "/data/work/x.txt", "x.txt", false, "POSIX trailing '/': nothing below it"},
      // A path of one level has a bare stem without '/', which is also a folder
      // name at any depth.
      {{"/data/"}, "/srv/data/x.txt", "data/x.txt", true, "one-level path: its bare stem names a folder anywhere"},
      {{"/data/"}, "/srv/data/x.txt", "x.txt", false, "one-level path: but not a folder above the root"},
      // An unticked folder directly below the root ("/data", "C:\data") is a
      // path like any other: it does not exclude folders of the same name
      // elsewhere.
      {{absolute("/data")}, absolute("/data/x.txt"), "data/x.txt", true, "unticked folder below the root: inside it"},
      {{absolute("/data")},
       absolute("/srv/data/x.txt"),
       "data/x.txt",
       false,
       "unticked folder below the root: same name elsewhere"},
      {{absolute("/home")},
       absolute("/mnt/backup/home/anna/a.txt"),
       "home/anna/a.txt",
       false,
       "unticked home folder: another home"},
      // A path that begins with a drive ("D:notes.txt", the drive's current
      // folder) has the name after it; elsewhere "D:" is part of the name.
      {{"notes.txt"}, "D:notes.txt", "", kWindows, "a drive before the name"},
      {{"sub/inner"},
       "/x/y/sub/inner/f.txt",
       "sub/inner/f.txt",
       true,
       "stem at the start of the relative text"},
      {{"sub/inner"}, "/x/y/sub/inner2/f.txt", "sub/inner2/f.txt", false, "stem must end at a '/'"},

      {{"node_modules/*"}, "/home/a/proj/node_modules", "proj/node_modules", true, "folder name, any depth"},
      {{"node_modules/*"},
       "/home/a/proj/node_modules/lodash/index.js",
       "proj/node_modules/lodash/index.js",
       true,
       "everything below that folder"},
      {{"node_modules/*"},
       "/home/a/proj/node_modules_old",
       "proj/node_modules_old",
       true,
       "a name that begins with the folder name"},
      {{"node_modules/*"}, "/home/a/proj/src/app.js", "proj/src/app.js", false, "unrelated entry"},
      {{"node_modules\\*"},
       "/home/a/proj/node_modules/x.js",
       "proj/node_modules/x.js",
       true,
       "backslash in the pattern is a '/'"},
      {{"dist/*"}, "/home/a/src/distance.txt", "src/distance.txt", true, "a plain text prefix of the name"},
      {{"dist/*"}, "/home/a/src/main.c", "src/main.c", false, "no dist anywhere"},

      {{"*"}, "/home/a/b.txt", "b.txt", true, "'*' excludes everything"},
      {{"/*"}, "/home/a/b.txt", "b.txt", true, "'/*' excludes everything"},
      {{"*"}, "/", "", true, "'*' excludes the root as well"},
      {{"/*"}, "/", "", true, "'/*' excludes the root as well"},
      {{"thumbs.db"}, "/", "", false, "the root has an empty name"},

      {{"*.tmp"}, "/home/a/report.TMP", "report.TMP", true, "extension in any case"},
      {{"*.tmp"},
       "/home/a/cache.tmp/sub/file.txt",
       "cache.tmp/sub/file.txt",
       true,
       "inside a folder matching the pattern"},
      {{"*.tmp"}, "/home/a/.tmp/x.txt", ".tmp/x.txt", true, "inside a folder named .tmp"},
      {{"*.tmp"}, "/home/a/report.txt", "report.txt", false, "other extension"},
      {{"*.tmp"}, "/home/a/tmp", "tmp", false, "name without the dot"},
      // Patterns judge what lies below the root the user picked: the
      // folders above it never exclude anything (a source inside
      // "/mnt/target" would otherwise back up nothing).
      {{"target/*"},
       "/data/work/target/project/src/main.rs",
       "src/main.rs",
       false,
       "folders above the chosen root never count"},
      {{"target/*"}, "/data/work/target/project/target/x.o", "target/x.o", true, "the same name below the root"},
      {{"*target*"}, "/mnt/target/project/a.txt", "a.txt", false, "a wildcard over the path above the root"},
      {{"data"}, "/data/work/a.txt", "a.txt", false, "a folder's name above the root"},
      {{"/data/work/*.log"},
       "/data/work/project/build.log",
       "project/build.log",
       true,
       "an absolute pattern with wildcards matches as a full path"},
      {{"/data/work/*.log"}, "/srv/data/work/a.log", "a.log", false, "an absolute pattern is anchored"},
      {{"C:/Data/*.tmp"}, "C:/Data/x/a.tmp", "x/a.tmp", true, "a drive pattern matches as a full path"},

      {{"~*.*"}, "/d/~notes.docx", "~notes.docx", true, "lock-file pattern"},
      {{"~*.*"}, "/d/~notes", "~notes", false, "lock-file pattern needs a dot"},
      {{"~$*"}, "/d/~$report.docx", "~$report.docx", true, "office owner file"},
      {{"~$*"}, "/d/report~$.docx", "report~$.docx", false, "prefix pattern is anchored"},

      {{"a?c"}, "/d/abc", "abc", true, "'?' is one character"},
      {{"a?c"}, "/d/ac", "ac", false, "'?' is not zero characters"},
      {{"a?c"}, "/d/abbc", "abbc", false, "'?' is not two characters"},
      {{"a?c"}, "/d/a\u00DFc", "a\u00DFc", true, "'?' over a two-byte character"},
      {{"a?c"}, "/d/a\u20ACc", "a\u20ACc", true, "'?' over a three-byte character"},
      {{"a?c"}, "/d/a\U0001F600c", "a\U0001F600c", true, "'?' over a four-byte character"},
      {{"???"}, "/d/\u00DFx", "\u00DFx", false, "'?' counts characters, not bytes"},

      {{"\u00C4RGER.TXT"}, "/home/anna/\u00E4rger.txt", "\u00E4rger.txt", true, "non-ASCII upper pattern"},
      {{"\u00E4rger.txt"}, "/home/anna/\u00C4RGER.TXT", "\u00C4RGER.TXT", true, "non-ASCII upper text"},
      {{"\u00C4RGER.TXT"}, "/home/anna/argern.txt", "argern.txt", false, "no folding to ASCII"},
      {{"\u0130stanbul"},
       "/x/i\u0307stanbul",
       "i\u0307stanbul",
       true,
       "U+0130 lower-cases to two characters"},
      {{"\u0130stanbul"}, "/x/istanbul", "istanbul", false, "and not to a plain i"},
      {{"?stanbul"}, "/x/\u0130stanbul", "\u0130stanbul", false, "the text is lower-cased before globbing"},
      {{"??stanbul"}, "/x/\u0130STANBUL", "\u0130STANBUL", true, "its two characters take two '?'"},
      {{"\u1E9E*"}, "/x/\u00DFe.txt", "\u00DFe.txt", true, "capital sharp s"},

      {{"*.tmp"}, "/d/caf\xE9.tmp", "caf\xE9.tmp", true, "ill-formed path bytes"},
      {{"caf?.tmp"}, "/d/caf\xE9.tmp", "caf\xE9.tmp", true, "an ill-formed byte is one character"},
      {{"caf\uFFFD*"}, "/d/caf\xE9.tmp", "caf\xE9.tmp", true, "an ill-formed byte reads as U+FFFD"},
      {{"caf\xC3*"}, "/d/caf\xE9.tmp", "caf\xE9.tmp", true, "an ill-formed pattern byte reads as U+FFFD"},

      {{"*.bak", "thumbs.db", "node_modules/*"},
       "/p/node_modules/x.js",
       "node_modules/x.js",
       true,
       "a later pattern of the list"},
      {{"*.bak", "thumbs.db"}, "/p/src/x.js", "src/x.js", false, "no pattern of the list"},
      {{"Projekte/*"},
       "/home/anna/Documents/Projekte/\u00DCbersicht 2024/Bericht.docx",
       "\u00DCbersicht 2024/Bericht.docx",
       false,
       "folder above the root, non-ASCII path"},
      {{"\u00FCbersicht 2024"},
       "/home/anna/Projekte/\u00DCbersicht 2024/Bericht.docx",
       "\u00DCbersicht 2024/Bericht.docx",
       true,
       "a folder name with a space, any case"},
      {{"bericht.docx"}, "/home/anna/docs/", "", false, "trailing '/' on the path: its name is docs"},
      {{"docs"}, "/home/anna/docs/", "", true, "trailing '/' on the path: the name is still found"},
      {{"./*"}, "/home/anna/.config", "", true, "'./*' is a prefix of every dot name"},
      {{"./*"}, "/home/anna/..", "", false, "a path ending in '..' has no name"},
  };
  return cases;
}

// Indexing, rather than a range loop, puts the row number into each failure message next to the
// reason and both texts.
TEST(ExclusionRules, EachCaseOfTheTable) {
  const auto& cases = exclusion_cases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const ExclusionCase& c = cases[i];
    EXPECT_EQ(is_entry_excluded(c.path, c.relative, c.patterns), c.expected)
        << "row " << i << ": " << c.why << " [" << c.path << " | " << c.relative << "]";
  }
}

// Compiles each row's list separately and checks that ExclusionList gives both the expected
// verdict and the same answer as is_entry_excluded. A row that fails here but passes above
// therefore points at the compiled form.
TEST(ExclusionRules, CompiledListAgreesOnTheTable) {
  for (const ExclusionCase& c : exclusion_cases()) {
    const ExclusionList list(c.patterns);
    EXPECT_EQ(list.excludes(c.path, c.relative), c.expected) << c.why;
    EXPECT_EQ(list.excludes(c.path, c.relative), is_entry_excluded(c.path, c.relative, c.patterns)) << c.why;
  }
}

TEST(ExclusionRules, CompiledListEmptiness) {
  // A list whose patterns are all white space compiles to nothing and reports empty, in line with
  // the table row where such patterns are skipped.
  EXPECT_TRUE(ExclusionList({}).empty());
  EXPECT_TRUE(ExclusionList({" ", "\t"}).empty());
  EXPECT_FALSE(ExclusionList({"*.tmp"}).empty());

  // A list built by moving keeps the compiled patterns: '*' still excludes after the move.
  ExclusionList moved_from({"*"});
  const ExclusionList target(std::move(moved_from));
  EXPECT_TRUE(target.excludes("/a", "a"));
}

// Texts built from pieces that exercise every rule: separators of both kinds,
// wildcards on both sides, case, characters that grow when lower-cased, final
// sigma, ill-formed bytes and white space.
std::string random_text(std::mt19937& rng, std::size_t max_pieces) {
  // Both separators are included, and '/' is listed twice so it is drawn twice as often as any
  // other single piece. The mixed-case and non-ASCII pieces reach case folding. The dotted and
  // drive-like pieces reach the name and drive rules.
  static const std::vector<std::string> pieces = {"a",
                                                  "A",
                                                  "b",
                                                  "ab",
                                                  "/",
                                                  "/",
                                                  "\\",
                                                  "*",
                                                  "?",
                                                  ".",
                                                  "tmp",
                                                  ".tmp",
                                                  "node_modules",
                                                  "dist",
                                                  "~",
                                                  "$",
                                                  "\u00DF",
                                                  "\u0130",
                                                  "\u03A3",
                                                  "\u03C3",
                                                  "\u00C4",
                                                  " ",
                                                  "\t",
                                                  "\u00A0",
                                                  "\xFF",
                                                  "\xE2\x82",
                                                  "data",
                                                  "c:",
                                                  "..",
                                                  "."};
  // Both bounds are inclusive, so a text holds from zero to max_pieces pieces. Zero gives the
  // empty text, which reaches the root and empty-pattern cases.
  std::uniform_int_distribution<std::size_t> count(0, max_pieces);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::string out;
  // Pieces are appended with no separator between them, so words, dots and wildcards also run
  // together.
  for (std::size_t n = count(rng); n > 0; --n) out += pieces[pick(rng)];
  return out;
}

TEST(ExclusionRules, CompiledListAgreesOnGeneratedEntries) {
  // A fixed seed makes the generated cases the same on every run, so a failure can be replayed.
  std::mt19937 rng(20240531);
  // Each round draws one to three patterns of up to four pieces and compiles them once. It then
  // checks three entries, whose paths have up to eight pieces and whose relative texts have up to
  // four.
  std::uniform_int_distribution<int> list_size(1, 3);
  std::size_t excluded = 0;
  constexpr std::size_t kRounds = 20000;
  for (std::size_t round = 0; round < kRounds; ++round) {
    std::vector<std::string> patterns;
    for (int n = list_size(rng); n > 0; --n) patterns.push_back(random_text(rng, 4));
    const ExclusionList list(patterns);
    for (int entry = 0; entry < 3; ++entry) {
      const std::string path = random_text(rng, 8);
      const std::string relative = random_text(rng, 4);
      const bool expected = is_entry_excluded(path, relative, patterns);
      excluded += expected ? 1 : 0;
      // ASSERT stops the test at the first disagreement, so one bad case is printed instead of
      // thousands. Only the first pattern of the list is shown.
      ASSERT_EQ(list.excludes(path, relative), expected)
          << "patterns[0]=" << patterns[0] << " path=" << path << " relative=" << relative;
    }
  }
  // Both outcomes must be well represented for the comparison to mean much.
  EXPECT_GT(excluded, kRounds / 10);
  // With 20000 rounds of three entries there are 60000 checks. excluded must be above 2000 and
  // below 58000, so neither verdict can take almost every check.
  EXPECT_LT(excluded, kRounds * 3 - kRounds / 10);
}

// Holds a pattern, the text it is matched against, the expected result and a reason printed on
// failure. Both the glob table and the wildcard table use it.
struct TextCase {
  const char* pattern;
  const char* text;
  bool expected;
  const char* why;
};

TEST(ExclusionRules, GlobMatch) {
  // glob_match compares the whole text, case-sensitively. '*' spans any run of characters,
  // including '/', and '?' takes exactly one UTF-8 character or one ill-formed byte. When a match
  // fails after a star, it retries from the last star with one more character consumed. For
  // example, '*a*b' against 'xaxxbxb' needs the second star to grow past the first 'b' it meets.
  const TextCase cases[] = {
      {"", "", true, "empty pattern, empty text"},
      {"**", "", true, "stars alone match the empty text"},
      {"?", "", false, "'?' needs a character"},
      {"", "a", false, "empty pattern, some text"},
      {"a*b*c", "aXbYc", true, "several stars"},
      {"a*b", "ab", true, "star matches nothing"},
      {"*ab", "aab", true, "backtracking to the last star"},
      {"*a*b", "xaxxbxb", true, "backtracking over the second star"},
      {"a*c", "abcbd", false, "must match the whole text"},
      {"a?", "a/", true, "'?' matches '/'"},
      {"*", "a/b", true, "'*' crosses '/'"},
      {"*.tmp", "x.TMP", false, "case-sensitive"},
      {"?", "\u00DF", true, "'?' over a two-byte character"},
      {"??", "\u00DF", false, "a two-byte character is one character"},
      {"\u00DF*", "\u00DFa", true, "non-ASCII literal"},
      {"?", "\xFF", true, "an ill-formed byte is one character"},
      {"**", "**", true, "stars facing stars"},
      // A '*' in the pattern facing a '*' in the text is taken literally
      // first, and then there is no recorded star to fall back on.
      {"*", "*x", false, "a star facing a star is a literal match"},
      {"*", "x*", true, "a star facing another character is a wildcard"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.text), c.expected)
        << c.why << " [" << c.pattern << " | " << c.text << "]";
  }
}

TEST(ExclusionRules, MatchesWildcard) {
  const TextCase cases[] = {
      {"", "x", false, "empty pattern"},
      {"  ", "", false, "white-space pattern"},
      {"dist/*", "distance.txt", true, "plain prefix"},
      {"dist/*", "src/dist/app.js", true, "folder inside the text"},
      {"dist/*", "src/dist", true, "last piece equals the bare stem"},
      {"/*", "", true, "empty prefix"},
      {"a/b", "x/a/b", false, "a pattern with '/' is not a piece"},
      {"a/b", "A\\B", true, "whole text after normalising"},
      {"*.TMP", "dir/x.tmp", true, "the name"},
      {"*.tmp", "cache.tmp/x", true, "a piece"},
      {"x", "a/x/b", true, "a piece equal to the bare stem"},
      {"/x/", "a/x/b", true, "the bare stem drops '/'"},
      {"*x*", "a/x/b", true, "a piece"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(matches_wildcard(c.pattern, c.text), c.expected)
        << c.why << " [" << c.pattern << " | " << c.text << "]";
  }
}

// Exact names in exact places, never parts of names.
TEST(ExclusionRules, InternalReserved) {
  // Holds a text relative to the chosen root and whether it names a reserved entry.
  struct ReservedCase {
    const char* text;
    bool expected;
    const char* why;
  };
  // The versions folder counts at any depth, and so does a temporary copy named by the prefix
  // followed by numbers separated by '_'. The default report and the system's folders count only
  // at the top. Each must be a whole name: longer names that start alike, end alike or contain it
  // do not count. On Linux letter case matters, except for the recycle bin, which matches in any
  // case on both systems.
  const ReservedCase cases[] = {
      {"_KovaVersions/a.txt.1700000000_000001.bak", true, "inside the versions folder"},
      {"x/_KovaVersions", true, "the versions folder at any depth"},
      // Names are compared as the file system compares them: in any letter
      // case on Windows, byte for byte on Linux.
      {"x/_KOVAVERSIONS", kWindows, "the versions folder in upper case"},
      {"sub/.KOVA_TMP_12_3", kWindows, "a temporary copy in upper case"},
      {"Backup_Report.TXT", kWindows, "the report in other letter case"},
      {"$RECYCLE.BIN/x", true, "the system's folders in any case on both"},
      {"my_KovaVersions_list.txt", false, "the name inside another name"},
      {"sub/.kova_tmp_12_3", true, "temporary copy"},
      {".kova_tmp_12_3.txt", false, "not the temporary copies' form"},
      {".kova_tmp_", false, "the prefix alone"},
      {"backup_report.txt", true, "the default report at the top"},
      {"old_backup_report.txt", false, "a name ending like the report"},
      {"server_backup_report.txt", false, "another"},
      {"sub/backup_report.txt", false, "a report name below the top"},
      {"backup_report.txt.bak", false, "a name beginning like the report"},
      {"$Recycle.Bin/S-1-5/x", true, "recycle bin at the top, any case"},
      {"System Volume Information", true, "system folder at the top"},
      {"System Volume Information notes.txt", false, "a name beginning like the system folder"},
      {"a/System Volume Information", false, "the system folder's name below the top"},
      {"report.txt", false, "an ordinary name"},
      {"", false, "empty text"},
  };
  for (const ReservedCase& c : cases)
    EXPECT_EQ(is_internal_reserved(c.text), c.expected) << c.why << " [" << c.text << "]";
}

}  // namespace
