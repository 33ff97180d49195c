// The path check shared by the preview and run commands: its messages, the
// order of its checks, and the canonical comparison (links, doubled slashes,
// destinations that do not exist yet).
#include "commands/path_validation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/canonical.h"
#include "platform/paths.h"
#include "support/temp_tree.h"
#ifndef _WIN32
#include "support/unprivileged.h"
#endif

namespace kova::commands {
namespace {

using testing::joined;
using testing::TempTree;

// What a test that needs a link says where the system makes none.
constexpr const char* kNoLinks =
    "this system made no link (Wine's CreateSymbolicLinkW reports success and makes none); "
    "SecondMountOfAFolderIsSeenByIdentity reaches the same relations through the identity seam";

class PathValidation : public ::testing::Test {
 protected:
  PathValidation() {
    tree_.file("src/a.txt", "a");
    tree_.file("src/sub/b.txt", "b");
    tree_.dir("dest");
    tree_.file("dest/inside.txt", "x");
    tree_.dir("data2");
  }
  std::string p(std::string_view relative) const { return tree_.text(relative); }
  bool link(std::string_view target, std::string_view name) const {
    return testing::make_symlink(tree_.path(target), tree_.path(name), testing::LinkKind::Folder);
  }

  TempTree tree_;
};

TEST_F(PathValidation, MessagesAndTheirOrder) {
  const struct {
    std::vector<std::string> sources;
    std::string destination;
    std::optional<std::string> expected;
  } rows[] = {
      // The destination is checked before any source.
      {{p("missing")}, "", "Destination folder cannot be empty."},
      {{p("src")}, " \t\n", "Destination folder cannot be empty."},
      {{p("missing")}, p("dest"), "Source path does not exist: " + p("missing")},
      // Trimmed texts are quoted, with the caller's spelling.
      {{"  " + p("missing") + " "}, p("dest"), "Source path does not exist: " + p("missing")},
      {{p("src")}, p("src"), "Source and destination cannot be the same path: " + p("src")},
      {{p("src")}, p("src") + "//", "Source and destination cannot be the same path: " + p("src")},
      {{p("src")},
       p("src/sub"),
       "Destination folder cannot be located inside source folder '" + p("src") + "'."},
      {{p("dest/inside.txt")},
       p("dest") + " ",
       "Source folder '" + p("dest/inside.txt") + "' cannot be located inside destination folder '" +
           p("dest") + "'."},
      {{p("src/sub")},
       p("src/../src"),
       "Source folder '" + p("src/sub") + "' cannot be located inside destination folder '" +
           p("src/../src") + "'."},
      {{}, p("dest"), "No valid source folders or files selected."},
      {{"", "  ", "\t"}, p("dest"), "No valid source folders or files selected."},
      // Blank entries are skipped; the first failing source decides.
      {{"", p("src")}, p("dest"), std::nullopt},
      {{p("src"), p("missing"), p("dest")}, p("dest"), "Source path does not exist: " + p("missing")},
      {{p("dest/inside.txt"), p("missing")},
       p("dest"),
       "Source folder '" + p("dest/inside.txt") + "' cannot be located inside destination folder '" +
           p("dest") + "'."},
      // Components, not text prefixes: "data2" is not inside "data".
      {{p("src"), p("data2")}, p("dest"), std::nullopt},
      {{p("src/a.txt")}, p("src/a.txt.bak"), std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(validate_sync_paths(row.sources, row.destination), row.expected) << row.destination;
  }
}

// The root folder, or on Windows the drive the tree is on, as the page sends
// it: quoted as sent, a bare drive included.
TEST_F(PathValidation, WholeRootAsSourceContainsEveryDestination) {
  const std::string drive = tree_.str().substr(0, 2);  // "C:"
  const std::vector<std::string> roots =
      testing::kWindows ? std::vector<std::string>{drive + "/", drive + "\\", drive} : std::vector<std::string>{"/"};
  for (const std::string& root : roots) {
    EXPECT_EQ(validate_sync_paths({root}, p("dest")),
              "Destination folder cannot be located inside source folder '" + root + "'.");
    if (root.size() == 2) continue;  // as a destination, a bare drive is that drive's current folder
    EXPECT_EQ(validate_sync_paths({root}, root), "Source and destination cannot be the same path: " + root);
    EXPECT_EQ(validate_sync_paths({p("src")}, root),
              "Source folder '" + p("src") + "' cannot be located inside destination folder '" + root + "'.");
  }
}

TEST_F(PathValidation, LinksAreResolvedBeforeComparing) {
  if (!link("src", "link-to-src")) GTEST_SKIP() << kNoLinks;
  EXPECT_EQ(validate_sync_paths({p("link-to-src")}, p("src")),
            "Source and destination cannot be the same path: " + p("link-to-src"));
  EXPECT_EQ(validate_sync_paths({p("src")}, p("link-to-src/sub")),
            "Destination folder cannot be located inside source folder '" + p("src") + "'.");
  // A new destination through the link: its existing part is resolved.
  EXPECT_EQ(validate_sync_paths({p("src")}, p("link-to-src/new")),
            "Destination folder cannot be located inside source folder '" + p("src") + "'.");
}

// A destination that does not exist yet is compared by its existing part, so
// a new folder inside a source is refused on the first run as on every later
// one.
TEST_F(PathValidation, NewDestinationIsComparedByItsExistingPart) {
  const std::string inside = "Destination folder cannot be located inside source folder '" + p("src") + "'.";
  EXPECT_EQ(validate_sync_paths({p("src")}, p("src/new/deeper")), inside);
  EXPECT_EQ(validate_sync_paths({p("src")}, p("dest/../src/new")), inside);
  EXPECT_EQ(validate_sync_paths({p("src")}, p("src/missing/../new")), inside);
  EXPECT_EQ(validate_sync_paths({p("src")}, p("fresh/backup")), std::nullopt);
  EXPECT_EQ(validate_sync_paths({p("fresh/x")}, p("fresh")), "Source path does not exist: " + p("fresh/x"));
  // A new destination whose ".." leads back above an existing source.
  EXPECT_EQ(validate_sync_paths({p("src")}, p("missing/..")),
            "Source folder '" + p("src") + "' cannot be located inside destination folder '" +
                p("missing/..") + "'.");
  // And once the folder exists the answer is the same.
  tree_.dir("src/new/deeper");
  EXPECT_EQ(validate_sync_paths({p("src")}, p("src/new/deeper")), inside);
}

// A destination reached through a second mount of the source (a bind mount,
// a disk mounted twice) passed the check, which compared texts only: the
// backup copied itself into itself. Here the file system is stood in for:
// "mnt" shows the identity of "src", as a bind mount of src there would, and
// the check climbs by identity.
TEST_F(PathValidation, SecondMountOfAFolderIsSeenByIdentity) {
  tree_.dir("mnt/backup");
  tree_.dir("mnt/photos");
  const auto src_id = platform::identity_chain(p("src"))->front();
  const auto mnt_id = platform::identity_chain(p("mnt"))->front();
  const IdentityChainFn second_mount = [&](const std::string& path) {
    auto chain = platform::identity_chain(path);
    if (chain) std::replace(chain->begin(), chain->end(), mnt_id, src_id);
    return chain;
  };
  const std::string inside = "Destination folder cannot be located inside source folder '" + p("src") + "'.";
  const struct {
    std::vector<std::string> sources;
    std::string destination;
    std::optional<std::string> expected;
  } rows[] = {
      {{p("src")}, p("mnt"), "Source and destination cannot be the same path: " + p("src")},
      {{p("src")}, p("mnt/backup"), inside},
      {{p("src")}, p("mnt/new/deeper"), inside},  // not there yet: its nearest folder counts
      {{p("mnt/photos")},
       p("src"),
       "Source folder '" + p("mnt/photos") + "' cannot be located inside destination folder '" + p("src") + "'."},
      {{p("src/a.txt")}, p("mnt/backup"), std::nullopt},  // a file inside is no folder holding the destination
      {{p("data2")}, p("mnt/backup"), std::nullopt},
  };
  for (const auto& row : rows) {
    const JobPaths paths = normalize_job_paths(row.sources, row.destination);
    EXPECT_EQ(validate_sync_paths(paths, {}, second_mount), row.expected) << row.destination;
    // Without the second mount the same texts are unrelated.
    EXPECT_EQ(validate_sync_paths(paths), std::nullopt) << row.destination;
  }
}

// Sources and the destination are trimmed and normalised once; that form is
// what the check looks at and what the commands plan with.
TEST_F(PathValidation, NormalisedFormIsTheOneChecked) {
  const JobPaths plain = normalize_job_paths({"", "  " + p("src") + "/./ \t", " "}, "\u3000" + p("dest") + "/ ");
  ASSERT_EQ(plain.sources.size(), 1U);
  EXPECT_EQ(plain.sources[0].as_given, p("src") + "/./");
  EXPECT_EQ(plain.sources[0].path, p("src"));
  EXPECT_EQ(plain.destination.as_given, p("dest") + "/");
  EXPECT_EQ(plain.destination.path, p("dest") + testing::kSeparator);
  EXPECT_EQ(validate_sync_paths(plain), std::nullopt);
}

TEST_F(PathValidation, DotDotAfterALinkIsResolvedByTheFileSystem) {
  if (!link("src/sub", "dest/link-to-sub")) GTEST_SKIP() << kNoLinks;
  const JobPaths paths = normalize_job_paths({p("dest/link-to-sub/..")}, p("dest"));
  ASSERT_EQ(paths.sources.size(), 1U);
  // ".." after the link leads to the parent of its target, src, not back to dest.
  EXPECT_EQ(paths.sources[0].path, *platform::canonical_path(p("src")));
  EXPECT_EQ(validate_sync_paths(paths), std::nullopt);
  // Through the link, "../inside.txt" names src/inside.txt, which is not
  // there; by its text it was dest/inside.txt.
  EXPECT_EQ(validate_sync_paths({p("dest/link-to-sub/../inside.txt")}, p("dest")),
            "Source path does not exist: " + p("dest/link-to-sub/../inside.txt"));
}

// Two sources landing in one place of the destination would delete each
// other's files under an exact mirror; two files of one name only compete
// for one copy, as the plan allows.
TEST_F(PathValidation, SourcesSharingAPlaceInTheDestinationAreRefused) {
  tree_.file("x/Docs/a.txt", "x");
  tree_.file("y/Docs/b.txt", "y");
  tree_.file("z/Docs", "a file named like the folders");
  tree_.file("w/DOCS/c.txt", "w");
  tree_.file("x/report.pdf", "1");
  tree_.file("y/report.pdf", "2");
  const std::string shared = "' cannot both be backed up into '" + joined(p("dest"), "Docs") + "'.";
  const struct {
    std::vector<std::string> sources;
    std::optional<std::string> expected;
  } rows[] = {
      {{p("x/Docs"), p("y/Docs")}, "Sources '" + p("x/Docs") + "' and '" + p("y/Docs") + shared},
      // Normalised as the planner normalises: "." and a trailing slash.
      {{p("x/Docs") + "/.", " " + p("y/Docs") + "/"},
       "Sources '" + p("x/Docs") + "/.' and '" + p("y/Docs") + "/" + shared},
      {{p("z/Docs"), p("x/Docs")}, "Sources '" + p("z/Docs") + "' and '" + p("x/Docs") + shared},
      // Windows takes "Docs" and "DOCS" for one folder of the destination.
      {{p("x/Docs"), p("w/DOCS")},
       testing::kWindows ? std::optional<std::string>("Sources '" + p("x/Docs") + "' and '" + p("w/DOCS") +
                                                      "' cannot both be backed up into '" +
                                                      joined(p("dest"), "DOCS") + "'.")
                         : std::nullopt},
      {{p("x/report.pdf"), p("y/report.pdf")}, std::nullopt},
      // A nested source is absorbed by its parent and lands nowhere itself.
      {{p("x"), p("x/Docs")}, std::nullopt},
      {{p("x/Docs"), p("x/Docs/")}, std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(validate_sync_paths(row.sources, p("dest")), row.expected) << row.sources[0];
  }
}

#ifndef _WIN32
// Windows: Wine keeps every file as its one user and grants what a DACL
// denies, so there is no unreadable entry to show there.
TEST_F(PathValidation, UnreadableSourceCountsAsMissing) {
  tree_.file("locked/secret.txt", "s");
  std::filesystem::permissions(tree_.path("locked"), std::filesystem::perms::none);
  kova::testing::run_unprivileged(tree_, [&] {
    return validate_sync_paths({p("locked/secret.txt")}, p("dest")) ==
           "Source path does not exist: " + p("locked/secret.txt");
  });
}
#endif

// White space around a path goes only when the text as typed names nothing
// and the trimmed text names something: "Backup " beside "Backup" is its own
// folder, and a run into it must never reach the other one.
TEST_F(PathValidation, WhiteSpaceIsTrimmedOnlyWhenTheTypedTextNamesNothing) {
  tree_.dir("Backup");
  tree_.file("Backup/thesis.odt", "t");
  tree_.dir("Photos");
  // Windows drops a name's trailing spaces itself: "Backup " there is "Backup".
  if constexpr (!testing::kWindows) {
    tree_.dir("Backup ");
    tree_.dir("Photos ");
  }
  const struct {
    std::string source;
    std::string destination;
    std::string source_taken;
    std::string destination_taken;
  } rows[] = {
      {p("Photos") + " ", p("Backup") + " ", testing::kWindows ? p("Photos") : p("Photos "),
       testing::kWindows ? p("Backup") : p("Backup ")},
      {" " + p("Photos") + "\t", "\n" + p("Backup"), p("Photos"), p("Backup")},
      // Neither names anything: a new destination is made under the trimmed name.
      {p("src"), " " + p("New") + " ", p("src"), p("New")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.source + "|" + row.destination);
    const JobPaths paths = normalize_job_paths({row.source}, row.destination);
    ASSERT_EQ(paths.sources.size(), 1U);
    EXPECT_EQ(paths.sources[0].path, platform::to_native_separators(row.source_taken));
    EXPECT_EQ(paths.destination.path, platform::to_native_separators(row.destination_taken));
    EXPECT_EQ(validate_sync_paths({row.source}, row.destination), std::nullopt);
  }
}

TEST(TrimWhiteSpace, UnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_white_space("  a b \t"), "a b");
  EXPECT_EQ(trim_white_space("\xE3\x80\x80x\xC2\xA0"), "x");  // ideographic space, no-break space
  EXPECT_EQ(trim_white_space(" \n "), "");
  EXPECT_EQ(trim_white_space("\xFF "), "\xFF");  // ill-formed bytes are text
  EXPECT_TRUE(is_blank("\t\r\n \xE2\x80\x83"));
  EXPECT_FALSE(is_blank(" . "));
}

}  // namespace
}  // namespace kova::commands
