// A run stays beneath the folders it was given and never loses data: links
// planted in a tree or swapped in during a run, special files at the report's
// path, names that are not text, long names, unlistable folders, sources that
// share a place, leftovers of killed copies and sources that change while
// they are copied. Every case runs on real folders and checks that a folder
// outside the run's trees is left exactly as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/atomic_copy.h"
#include "engine/exclusions.h"
#include "engine/file_versions.h"
#include "engine/log_report.h"
#include "engine/models_json.h"
#include "engine/multi_source.h"
#include "engine/planner.h"
#include "engine/quoted_path.h"
#include "engine/temp_journal.h"
#include "platform/file_stat.h"
#include "platform/paths.h"
#include "support/killed_child.h"
#include "support/plan_testing.h"
#include "support/run_harness.h"
#include "support/temp_tree.h"
#include "support/test_files.h"
#include "support/tree_digest.h"

namespace kova::sync_engine {
namespace {

namespace fs = std::filesystem;
using kova::testing::Harness;
using kova::testing::kWindows;
using kova::testing::names_in;
using kova::testing::pattern_bytes;
using kova::testing::TempTree;
using kova::testing::tree_digest;
using platform::ErrorKind;
using platform::OsError;

constexpr const char* kProgram = "engine_run_safety_test";
using models::ActionKind;
using models::BackupSummary;
using models::MissingFilePolicy;
using models::SyncMode;
using models::SyncPreview;

// What the system says when a run meets a link where it follows none.
const std::string kLinkLoop = kWindows ? OsError::of(ErrorKind::LinkInTheWay).message()
                                       : "Too many levels of symbolic links (os error 40)";

// Links are made only where this machine makes them: Wine's
// CreateSymbolicLinkW makes none. How the Windows layer tells a link by its
// reparse tag, and refuses one on the way, is tested in tests/win32
// (WindowsListing.KindsFromTheAttributeWordAndTheReparseTag,
// WindowsBeneath.ALinkOnTheWayIsTheItemsErrorAndNeverFollowed).
#define SKIP_WITHOUT_LINKS()                                                                      \
  if (!kova::testing::links_work(tree_.root())) {                                                 \
    GTEST_SKIP() << "no symbolic links can be made here (Wine's CreateSymbolicLinkW makes none)"; \
  }

// A source, a destination and a folder outside both that the run must never
// touch; the outside folder is compared before and after every case.
class RunSafety : public kova::testing::RunTest {
 protected:
  RunSafety() {
    tree_.file("outside/secret.txt", "outside secret");
    tree_.file("outside/x.txt", "outside x");
    tree_.file("outside/y.txt", "outside y");
    tree_.dir("outside/folder");
    before_ = tree_digest(tree_.path("outside"));
  }
  void TearDown() override {
    EXPECT_EQ(tree_digest(tree_.path("outside")), before_) << "the run changed a folder outside its trees";
  }

  std::string p(std::string_view relative) const { return tree_.text(relative); }
  void link(std::string_view at, std::string_view to) const {
    fs::remove_all(kova::testing::long_form(tree_.path(at)));
    const auto kind =
        fs::is_directory(tree_.path(to)) ? kova::testing::LinkKind::Folder : kova::testing::LinkKind::File;
    ASSERT_TRUE(kova::testing::make_symlink(tree_.path(to), tree_.path(at), kind)) << at;
  }
  SyncPreview plan(SyncMode mode, MissingFilePolicy policy = MissingFilePolicy::RestoreToDestination) const {
    return generate_preview_with_exclusions(p("src"), p("dst"), mode, policy, {});
  }

  TempTree tree_;
  std::vector<std::string> before_;
};

INSTANTIATE_TEST_SUITE_P(FlushThreads, RunSafety, kova::testing::kFlushThreadCounts,
                         kova::testing::flush_threads_name);

// A link in the destination, planted before the run or swapped in for a
// folder while it runs, is never written through: the items below it fail
// with the system's text and the rest of the run goes on.
TEST_P(RunSafety, LinkInsideTheDestinationIsNeverWrittenThrough) {
  SKIP_WITHOUT_LINKS();
  for (const bool during_run : {false, true}) {
    for (const SyncMode mode : {SyncMode::SafeBackup, SyncMode::ExactMirror, SyncMode::TwoWaySync}) {
      SCOPED_TRACE(std::string(models::to_string(mode)) + (during_run ? ", swapped during the run" : ", planted"));
      fs::remove_all(kova::testing::long_form(tree_.path("src")));
      fs::remove_all(kova::testing::long_form(tree_.path("dst")));
      tree_.file("src/a.txt", "first item");
      tree_.file("src/sub/x.txt", "new x");
      tree_.file("src/sub/y.txt", "new y");
      tree_.file("dst/sub/x.txt", "old x");
      tree_.set_mtime("dst/sub/x.txt", 1000);
      if (!during_run) link("dst/sub", "outside");
      const SyncPreview planned = plan(mode);
      Harness h(GetParam());
      h.options.keep_versions = true;
      h.on_report = [&](const models::BackupProgress& r) {
        if (during_run && r.current_file == "a.txt") link("dst/sub", "outside");
      };
      const BackupSummary summary = h.run(planned);
      EXPECT_FALSE(summary.success);
      EXPECT_EQ(tree_.read("dst/a.txt"), "first item");
      EXPECT_TRUE(kova::testing::is_symlink(tree_.path("dst/sub")));
      ASSERT_FALSE(summary.errors.empty());
      for (const auto& error : summary.errors) EXPECT_NE(error.find(kLinkLoop), std::string::npos) << error;
      const std::string y_error = "Error copying " + quoted_path(p("src/sub/y.txt")) + ": " + kLinkLoop;
      EXPECT_NE(std::find(summary.errors.begin(), summary.errors.end(), y_error), summary.errors.end());
    }
  }
}

// Deleting never follows a folder swapped for a link: what lies below the
// link stays, and the link itself, where the plan saw a folder, is not what
// the plan would delete: it stays too.
TEST_P(RunSafety, DeletionsNeverFollowAFolderSwappedForALink) {
  SKIP_WITHOUT_LINKS();
  // Exact mirror: the destination's "old" folder and its files are orphans.
  tree_.file("src/keep.txt", "k");
  tree_.file("dst/keep.txt", "old k");  // a mirror never deletes every file of a backup
  tree_.file("dst/old/x.txt", "old x");
  tree_.file("dst/old/y.txt", "old y");
  const SyncPreview mirror = kova::testing::with_seen(plan(SyncMode::ExactMirror));
  ASSERT_EQ(mirror.total_files_to_delete, 2U);  // and the orphan folder, counted as none
  Harness h(GetParam());
  h.options.log_level = "all";
  h.options.log_path = p("report.txt");
  h.on_report = [&](const models::BackupProgress& r) {
    if (r.current_file == "keep.txt") link("dst/old", "outside");
  };
  const BackupSummary summary = h.run(mirror);
  EXPECT_EQ(summary.errors,
            (std::vector<std::string>{"Error deleting file " + quoted_path(p("dst/old/x.txt")) + ": " + kLinkLoop,
                                      "Error deleting file " + quoted_path(p("dst/old/y.txt")) + ": " + kLinkLoop,
                                      "Changed since the preview: " + quoted_path(p("dst/old"))}));
  EXPECT_TRUE(kova::testing::is_symlink(tree_.path("dst/old")));
  EXPECT_EQ(tree_.read("report.txt").find("[DELETED"), std::string::npos);

  // Two-way sync deleting from the source: the source's "new" folder.
  tree_.file("src/new/x.txt", "source x");
  tree_.file("src/new/y.txt", "source y");
  tree_.file("dst2/held.txt", "h");  // not empty, so the source's own files are deleted
  tree_.file("dst2/keep.txt", "k");  // and not every one of them
  const SyncPreview twoway = generate_preview_with_exclusions(p("src"), p("dst2"), SyncMode::TwoWaySync,
                                                              MissingFilePolicy::DeleteFromSource, {});
  link("src/new", "outside");
  Harness h2(GetParam());
  const BackupSummary second = h2.run(twoway);
  EXPECT_FALSE(second.success);
  for (const char* name : {"x.txt", "y.txt"}) {
    const std::string error =
        "Error deleting file " + quoted_path(p("src/new/") + name) + ": " + kLinkLoop;
    EXPECT_NE(std::find(second.errors.begin(), second.errors.end(), error), second.errors.end()) << error;
  }
  EXPECT_FALSE(tree_.exists("dst2/new/x.txt"));
}

// The report goes through a temporary file renamed over its path: a link
// there is replaced, never written through (a FIFO is the POSIX file's
// case); a folder there still fails as before.
TEST_P(RunSafety, ReportReplacesALinkAtItsPath) {
  SKIP_WITHOUT_LINKS();
  tree_.file("src/a.txt", "a");
  for (const char* target : {"outside/secret.txt", "outside/new.txt"}) {
    SCOPED_TRACE(target);
    fs::remove_all(kova::testing::long_form(tree_.path("dst")));
    tree_.dir("dst");
    ASSERT_TRUE(kova::testing::make_symlink(tree_.path(target), tree_.path("dst/backup_report.txt")));
    Harness h(GetParam());
    h.options.log_path = p("dst/backup_report.txt");
    const BackupSummary summary = h.run(plan(SyncMode::SafeBackup));
    EXPECT_TRUE(summary.success) << (summary.errors.empty() ? "" : summary.errors[0]);
    EXPECT_EQ(summary.log_path, p("dst/backup_report.txt"));
    EXPECT_EQ(platform::stat_path(p("dst/backup_report.txt"), false)->kind, platform::FileKind::Regular);
    EXPECT_EQ(tree_.read("dst/backup_report.txt"), format_backup_log(summary, {}, true));
    EXPECT_FALSE(kova::testing::has_temp_leftover(tree_.path("dst")));
  }
  EXPECT_FALSE(tree_.exists("outside/new.txt"));
}

// A versions folder that is a link (or a file) cannot hold the old content:
// the item fails, the target keeps its content, nothing moves outside.
TEST_P(RunSafety, VersionsFolderThatIsALinkFailsTheItemAndKeepsTheTarget) {
  const struct {
    const char* what;
    std::function<void()> make;
    std::string error;
    bool needs_links;
  } rows[] = {
      {"link", [&] { link("dst/_KovaVersions", "outside/folder"); }, kLinkLoop, true},
      {"file", [&] { tree_.file("dst/_KovaVersions", "not a folder"); },
       kWindows ? OsError::of(ErrorKind::AlreadyExists).message() : "File exists (os error 17)", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.needs_links && !kova::testing::links_work(tree_.root())) {
      std::printf("the link row waits for links (Wine's CreateSymbolicLinkW makes none)\n");
      continue;
    }
    fs::remove_all(kova::testing::long_form(tree_.path("src")));
    fs::remove_all(kova::testing::long_form(tree_.path("dst")));
    tree_.file("src/a.txt", "new content");
    tree_.file("dst/a.txt", "old");
    row.make();
    Harness h(GetParam());
    h.options.keep_versions = true;
    const BackupSummary summary = h.run(plan(SyncMode::SafeBackup));
    EXPECT_EQ(summary.errors, (std::vector<std::string>{"Failed to keep a version of " + quoted_path(p("dst/a.txt")) +
                                                        ": " + row.error}));
    EXPECT_EQ(summary.files_copied, 0U);
    EXPECT_EQ(tree_.read("dst/a.txt"), "old");
    EXPECT_FALSE(kova::testing::has_temp_leftover(tree_.path("dst")));
  }
}

// A source swapped for a link after planning is refused for that item; in
// two-way sync that holds for the destination side copied into the source.
// A file chosen on its own that is a link is still what the user named.
TEST_P(RunSafety, SourceSwappedForALinkIsNotCopied) {
  SKIP_WITHOUT_LINKS();
  tree_.file("src/a.txt", "a");
  tree_.file("src/b.txt", "b");
  const SyncPreview one_way = plan(SyncMode::SafeBackup);
  link("src/a.txt", "outside/secret.txt");
  Harness h(GetParam());
  const BackupSummary summary = h.run(one_way);
  EXPECT_EQ(summary.errors,
            (std::vector<std::string>{"Error copying " + quoted_path(p("src/a.txt")) + ": " + kLinkLoop}));
  EXPECT_FALSE(tree_.exists("dst/a.txt"));
  EXPECT_EQ(tree_.read("dst/b.txt"), "b");

  tree_.file("dst/newer.txt", "destination text");
  tree_.file("src/newer.txt", "source text");
  tree_.set_mtime("src/newer.txt", 1000);
  const SyncPreview twoway = plan(SyncMode::TwoWaySync);
  link("dst/newer.txt", "outside/secret.txt");
  Harness h2(GetParam());
  const BackupSummary second = h2.run(twoway);
  EXPECT_EQ(tree_.read("src/newer.txt"), "source text");
  ASSERT_EQ(second.errors.size(), 1U);
  EXPECT_EQ(second.errors[0], "Error copying " + quoted_path(p("dst/newer.txt")) + ": " + kLinkLoop);

  ASSERT_TRUE(kova::testing::make_symlink(tree_.path("src/b.txt"), tree_.path("chosen-link.txt")));
  const SyncPreview chosen = generate_multi_source_preview({p("chosen-link.txt")}, p("dst3"), SyncMode::SafeBackup,
                                                           MissingFilePolicy::RestoreToDestination, {});
  Harness h3(GetParam());
  EXPECT_TRUE(h3.run(chosen).success);
  EXPECT_EQ(tree_.read("dst3/chosen-link.txt"), "b");
}

// Names the platform's text cannot hold exactly: bytes that are not UTF-8 on
// Linux, unpaired surrogates on Windows (carried as WTF-8). Two of them
// reading alike are backed up and restored under their own names, and only
// the JSON form shows U+FFFD.
const std::string& odd(int i) {
  static const std::string posix[] = {"\xe9", "\xfe", "\xff"};
  static const std::string windows[] = {"\xED\xA0\x80", "\xED\xA0\x81", "\xED\xA0\x82"};
  return kWindows ? windows[i] : posix[i];
}

TEST_P(RunSafety, NamesThatAreNotUtf8AreBackedUpAndRestoredByteExact) {
  if (kWindows && kova::testing::running_under_wine()) {
    GTEST_SKIP() << "Wine keeps names as UTF-8 on the host, which has no form for an unpaired surrogate; the "
                    "WTF-8 form is tested in WindowsPaths.NamesThatAreNotValidUtf16TravelAsWtf8";
  }
  tree_.file("src/Docs/caf" + odd(0) + ".txt", "latin-1 name");
  tree_.file("src/Docs/x" + odd(1), "first of two alike");
  tree_.file("src/Docs/x" + odd(2), "second of two alike");
  tree_.file("src/Docs/d" + odd(2) + "/inner.txt", "in a folder named with a stray byte");
  const std::vector<std::string> sources{p("src/Docs")};
  const SyncPreview first = generate_multi_source_preview(sources, p("dst"), SyncMode::ExactMirror,
                                                          MissingFilePolicy::RestoreToDestination, {});
  EXPECT_EQ(first.total_files_to_copy, 5U);  // a folder and four files
  const std::string json = models::to_json(first);
  EXPECT_NE(json.find("caf\xEF\xBF\xBD.txt"), std::string::npos);
  EXPECT_EQ(json.find("caf" + odd(0)), std::string::npos);
  Harness h(GetParam());
  const BackupSummary summary = h.run(first);
  ASSERT_TRUE(summary.success) << summary.errors[0];
  EXPECT_EQ(tree_digest(tree_.path("dst/Docs")), tree_digest(tree_.path("src/Docs")));
  EXPECT_TRUE(generate_multi_source_preview(sources, p("dst"), SyncMode::ExactMirror,
                                            MissingFilePolicy::RestoreToDestination, {})
                  .items.empty());

  const SyncPreview restore = generate_preview_with_exclusions(p("dst/Docs"), p("restored"), SyncMode::SafeBackup,
                                                               MissingFilePolicy::RestoreToDestination, {});
  Harness h2(GetParam());
  ASSERT_TRUE(h2.run(restore).success);
  EXPECT_EQ(tree_digest(tree_.path("restored")), tree_digest(tree_.path("src/Docs")));
}

// A version name that would pass the file system's limit is shortened in the
// name's own part, never in the time stamp or ".bak", and the old content is
// kept.
TEST_P(RunSafety, LongNamesKeepTheirVersions) {
  const std::string ascii(250, 'n');
  std::string accented;
  while (accented.size() < 246) accented += "\xC3\xA9";  // é, two bytes each
  for (const std::string& name : {ascii, accented + ".txt"}) {
    SCOPED_TRACE(name.size());
    if (name != ascii && kWindows && kova::testing::running_under_wine()) {
      // 123 units, but its version's name is 268 bytes of UTF-8 beside the
      // 255 units Windows allows.
      std::printf(
          "the accented row waits for Windows: Wine keeps names as UTF-8 on the host, at most 255 bytes\n");
      continue;
    }
    fs::remove_all(kova::testing::long_form(tree_.path("src")));
    fs::remove_all(kova::testing::long_form(tree_.path("dst")));
    tree_.file("src/" + name, "new content");
    tree_.file("dst/" + name, "old content");
    tree_.set_mtime("dst/" + name, 1000);
    Harness h(GetParam());
    h.options.keep_versions = true;
    const BackupSummary summary = h.run(plan(SyncMode::SafeBackup));
    ASSERT_TRUE(summary.success) << summary.errors[0];
    EXPECT_EQ(tree_.read("dst/" + name), "new content");
    const auto versions = names_in(tree_.path("dst/_KovaVersions"));
    ASSERT_EQ(versions.size(), 1U);
    EXPECT_LE(platform::name_length(versions[0]), 255U);  // bytes on Linux, UTF-16 units on Windows
    EXPECT_TRUE(versions[0].ends_with(".bak"));
    EXPECT_EQ(versions[0].substr(0, 100), name.substr(0, 100));
    EXPECT_TRUE(platform::is_valid_utf8(versions[0]));
    EXPECT_EQ(tree_.read("dst/_KovaVersions/" + versions[0]), "old content");
  }
}

TEST(VersionFileName, ShortensTheNamePartToFit) {
  const std::string stamp = "1700000000_000042";
  const struct {
    std::string name;
    std::uint64_t retry;
    std::size_t limit;
    std::string expected;
  } rows[] = {
      {"a.txt", 0, 255, "a.txt.1700000000_000042.bak"},
      {"a.txt", 3, 255, "a.txt.1700000000_000042_3.bak"},
      {"abcdefghij", 0, 31, "abcdefghi.1700000000_000042.bak"},
      {"abcdefghij", 12, 34, "abcdefghi.1700000000_000042_12.bak"},
      // Never half a character; the limit counts UTF-16 units on Windows.
      {"\xC3\xA9\xC3\xA9", 0, 25,
       kWindows ? "\xC3\xA9\xC3\xA9.1700000000_000042.bak" : "\xC3\xA9.1700000000_000042.bak"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 0, 24,
       kWindows ? "\xC3\xA9\xC3\xA9.1700000000_000042.bak" : "\xC3\xA9.1700000000_000042.bak"},
      {"ab\xFF\xFE", 0, 25, "ab\xFF.1700000000_000042.bak"},  // bytes that are not text are cut anywhere
  };
  for (const auto& row : rows) {
    EXPECT_EQ(version_file_name(row.name, stamp, row.retry, row.limit), row.expected) << row.name;
    EXPECT_LE(platform::name_length(version_file_name(row.name, stamp, row.retry, row.limit)), row.limit);
  }
}

// A source written with "." plans into its own sub-folder; with a second
// source beside it under an exact mirror, neither deletes the other's backup.
TEST_P(RunSafety, SourceWithDotComponentsPlansIntoItsOwnFolder) {
  tree_.file("data/photos/p.jpg", "photo");
  tree_.file("data/music/m.mp3", "music");
  const std::vector<std::string> sources{p("data/photos/."), p("data/music/../music")};
  for (int run = 0; run < 2; ++run) {
    const SyncPreview planned = generate_multi_source_preview(sources, p("dst"), SyncMode::ExactMirror,
                                                              MissingFilePolicy::RestoreToDestination, {});
    if (run == 1) {
      EXPECT_TRUE(planned.items.empty()) << planned.items[0].relative_path;
      break;
    }
    Harness h(GetParam());
    ASSERT_TRUE(h.run(planned).success);
  }
  EXPECT_EQ(names_in(tree_.path("dst")), (std::vector<std::string>{"music", "photos"}));
  EXPECT_EQ(tree_.read("dst/photos/p.jpg"), "photo");
  EXPECT_EQ(tree_.read("dst/music/m.mp3"), "music");
}

// Deletion needs evidence: an entry is deleted (or copied over to the other
// side in two-way sync) only where the other side's folder was listed.
TEST_P(RunSafety, MissingDestinationIsAFirstRunThatDeletesNothing) {
  tree_.file("src/a.txt", "a");
  tree_.file("src/sub/b.txt", "b");
  const SyncPreview planned = generate_preview_with_exclusions(p("src"), p("unplugged"), SyncMode::TwoWaySync,
                                                               MissingFilePolicy::DeleteFromSource, {});
  EXPECT_EQ(planned.total_files_to_delete, 0U);
  EXPECT_TRUE(planned.problems.empty());
  for (const auto& item : planned.items) {
    EXPECT_EQ(item.action, ActionKind::CopyNew) << item.relative_path;
    if (!item.relative_path.ends_with("sub")) {
      EXPECT_EQ(item.reason, "Missing in destination: restoring from source");
    }
  }
  Harness h(GetParam());
  ASSERT_TRUE(h.run(planned).success);
  EXPECT_EQ(tree_.read("src/a.txt"), "a");
  EXPECT_EQ(tree_.read("unplugged/sub/b.txt"), "b");
  // An existing empty destination (made in the picker, or an unmounted
  // disk's mount point) is no evidence either: a first run as well.
  tree_.dir("empty");
  const SyncPreview listed = generate_preview_with_exclusions(p("src"), p("empty"), SyncMode::TwoWaySync,
                                                              MissingFilePolicy::DeleteFromSource, {});
  EXPECT_EQ(listed.total_files_to_delete, 0U);
}

// Deletion needs evidence on Windows too: a folder another program holds
// open without sharing cannot be listed (the system's sharing violation, the
// refusal Windows has where POSIX has permission bits), and nothing is
// deleted or copied over on the other side of it.
TEST_P(RunSafety, FoldersHeldWithoutSharingDeleteNothingOnTheOtherSide) {
  if constexpr (!kWindows)
    GTEST_SKIP() << "POSIX refuses a listing by permission bits: RunSafety.UnlistableFolders...";
  tree_.file("src/open.txt", "o");
  tree_.file("src/locked/kept.txt", "source copy");
  tree_.file("dst/open.txt", "o");
  tree_.file("dst/locked/kept.txt", "backup copy");
  tree_.file("dst/locked/only-in-backup.txt", "backup only");
  tree_.file("dst/gone.txt", "deleted from the source long ago");
  tree_.set_mtime("src/open.txt", 1000);
  tree_.set_mtime("dst/open.txt", 1000);
  const std::string src = p("src");
  const std::string dst = p("dst");
  const std::string sharing_violation = OsError{32}.message();  // ERROR_SHARING_VIOLATION
  const std::vector<std::string> problems = {
      "Failed to list folder " + quoted_path(p("src/locked")) + ": " + sharing_violation,
      "Failed to list folder " + quoted_path(p("dst/locked")) + ": " + sharing_violation};
  {
    const kova::testing::HeldOpenFile held_source(tree_.path("src/locked"));
    const kova::testing::HeldOpenFile held_backup(tree_.path("dst/locked"));
    // Exact mirror: the backup of the unreadable source folder stays; what
    // the source really lost (gone.txt) still goes.
    const SyncPreview mirror = generate_preview_with_exclusions(src, dst, SyncMode::ExactMirror,
                                                                MissingFilePolicy::RestoreToDestination, {});
    EXPECT_EQ(kova::testing::keys_of(mirror), (std::vector<std::string>{"gone.txt"}));
    EXPECT_EQ(mirror.problems, problems);
    Harness h(GetParam());
    const BackupSummary summary = h.run(mirror);
    EXPECT_EQ(summary.errors, problems);
    EXPECT_FALSE(summary.success);
    EXPECT_FALSE(tree_.exists("dst/gone.txt"));
    // Two-way sync deleting from the source: the source's counterpart of an
    // unreadable destination folder stays, and nothing is copied over it.
    const SyncPreview twoway = generate_preview_with_exclusions(src, dst, SyncMode::TwoWaySync,
                                                                MissingFilePolicy::DeleteFromSource, {});
    for (const auto& item : twoway.items)
      EXPECT_FALSE(item.relative_path.starts_with("locked")) << item.relative_path;
  }
  EXPECT_EQ(tree_.read("src/locked/kept.txt"), "source copy");
  EXPECT_EQ(tree_.read("dst/locked/only-in-backup.txt"), "backup only");
}

// Two sources of one name under an exact mirror, planned straight by the
// engine: the second is left out with a problem, neither deletes the other's
// files, and a second run plans nothing.
TEST_P(RunSafety, SourcesOfOneNameDoNotDeleteEachOther) {
  tree_.file("x/Docs/from-x.txt", "x");
  tree_.file("y/Docs/from-y.txt", "y");
  const std::vector<std::string> sources{p("x/Docs"), p("y/Docs")};
  for (int run = 0; run < 3; ++run) {
    const SyncPreview planned = generate_multi_source_preview(sources, p("dst"), SyncMode::ExactMirror,
                                                              MissingFilePolicy::RestoreToDestination, {});
    ASSERT_EQ(planned.problems.size(), 1U);
    EXPECT_EQ(planned.total_files_to_delete, 0U) << run;
    if (run > 0) {
      EXPECT_TRUE(planned.items.empty()) << run;
    }
    Harness h(GetParam());
    const BackupSummary summary = h.run(planned);
    EXPECT_EQ(summary.errors, planned.problems);
  }
  EXPECT_EQ(names_in(tree_.path("dst/Docs")), (std::vector<std::string>{"from-x.txt"}));
  EXPECT_EQ(tree_.read("y/Docs/from-y.txt"), "y");
}

// ------------------------------------------------- leftovers of killed runs

// The temporary files in folder that process `pid` made.
std::vector<std::string> leftovers_of(std::uint32_t pid, const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& name : names_in(folder)) {
    if (name.starts_with(".kova_tmp_" + std::to_string(pid) + "_")) found.push_back(name);
  }
  return found;
}

// The child's part of run_killed_at.
TEST(RunSafetyChild, RunsUntilKilled) {
  if (!kova::testing::is_child_part("RunSafetyChild.RunsUntilKilled")) {
    GTEST_SKIP() << "the child of the tests of killed runs";
  }
  using kova::testing::environment;
  const SyncPreview planned =
      generate_preview_with_exclusions(*environment("KOVA_RUN_SOURCE"), *environment("KOVA_RUN_TARGET"),
                                       SyncMode::SafeBackup, MissingFilePolicy::RestoreToDestination, {});
  Harness h(static_cast<unsigned>(std::stoul(*environment("KOVA_RUN_THREADS"))));
  const std::string stop_at = *environment("KOVA_RUN_STOP_AT");
  h.on_report = [&](const models::BackupProgress& r) {
    if (r.current_file == stop_at) kova::testing::stop_here();
  };
  (void)h.run(planned);
  FAIL() << "the run ended before the report of " << stop_at;
}

// Backs src up into dst in a child that is killed in the report of stop_at,
// when the copies after it have been written ahead to temporary files.
std::optional<std::uint32_t> run_killed_at(const std::string& src, const std::string& dst, unsigned threads,
                                           const std::string& stop_at) {
  return kova::testing::kill_child_at(kProgram, "RunSafetyChild.RunsUntilKilled",
                                      {{"KOVA_RUN_SOURCE", src},
                                       {"KOVA_RUN_TARGET", dst},
                                       {"KOVA_RUN_THREADS", std::to_string(threads)},
                                       {"KOVA_RUN_STOP_AT", stop_at}});
}

// A later run removes what a killed run left behind, and only that: a file
// of the same form of name that the killed process did not make (a user's,
// or one put at a leftover's name since) stays, in every folder a run writes
// into, the source folders of two-way sync included.
TEST_P(RunSafety, HousekeepingRemovesOnlyTheCopiesAKilledRunMade) {
  for (int i = 0; i < 24; ++i) tree_.file("src/f" + std::to_string(100 + i), pattern_bytes(3000 + i));
  const auto child = run_killed_at(p("src"), p("dst"), GetParam(), "f103");
  ASSERT_TRUE(child) << "the child never reached its fourth report";
  const auto left = leftovers_of(*child, tree_.path("dst"));
  ASSERT_GE(left.size(), 2U) << "nothing was written ahead when the run was killed";
  const std::string dead_name = ".kova_tmp_999999_1";
  tree_.file("dst/" + dead_name, "a user's file with the temporary form of name");
  tree_.file("src/" + dead_name, "the only copy of a user's file");
  // A user's file takes one leftover's name (made while the leftover still
  // exists, so it cannot have the leftover's inode).
  tree_.file("dst/users-file", "put at a leftover's name later");
  fs::rename(tree_.path("dst/users-file"), kova::testing::path_from_utf8(tree_.text("dst/" + left[0])));

  const std::vector<std::string> user_files = {"dst/" + dead_name, "src/" + dead_name, "dst/" + left[0]};
  std::vector<std::string> contents;
  for (const auto& file : user_files) contents.push_back(tree_.read(file));
  for (const SyncMode mode : {SyncMode::SafeBackup, SyncMode::TwoWaySync}) {
    SCOPED_TRACE(models::to_string(mode));
    // By hand, so that the user's files are copied nowhere, whatever a planner
    // makes of their names: only the housekeeping is looked at here.
    const SyncPreview planned = kova::testing::PlanBuilder()
                                    .copy("new.txt", p("src/f100"), p("dst/new.txt"), 3000)
                                    .copy("back.txt", p("src/f101"), p("src/back.txt"), 3001)
                                    .build();
    Harness h(GetParam());
    const BackupSummary summary = h.run(planned);
    ASSERT_TRUE(summary.success) << summary.errors[0];
    for (std::size_t i = 0; i < user_files.size(); ++i) EXPECT_EQ(tree_.read(user_files[i]), contents[i]);
    EXPECT_EQ(leftovers_of(*child, tree_.path("dst")), (std::vector<std::string>{left[0]}));
  }
  // Every journal is gone: the killed run's, and each later run's own.
  EXPECT_TRUE(names_in(state_.journals()).empty());
}

// The leftovers of a process that still runs may be in use: a run leaves
// them alone, however long ago they were made, until that process is gone.
TEST(RunSafetyChild, CopiesUntilStopped) {
  if (!kova::testing::is_child_part("RunSafetyChild.CopiesUntilStopped")) {
    GTEST_SKIP() << "the child of LeftoversOfARunningProcessStay";
  }
  // A copy that waits after its first block, as a paused disk would.
  std::atomic<bool> cancel{false};
  (void)copy_file_atomic(*kova::testing::environment("KOVA_COPY_SOURCE"),
                         *kova::testing::environment("KOVA_COPY_TARGET"), cancel,
                         [&](std::uint64_t) { kova::testing::stop_here(); });
  FAIL() << "the copy never reached its first block";
}

TEST_P(RunSafety, LeftoversOfARunningProcessStay) {
  tree_.file("src/big.bin", pattern_bytes(4 * kCopyBlockSize));
  tree_.file("src/small.txt", "small");
  tree_.dir("dst");
  // Killed, if a check fails first, when it goes.
  const auto child = kova::testing::StoppedChild::start(
      kProgram, "RunSafetyChild.CopiesUntilStopped",
      {{"KOVA_COPY_SOURCE", p("src/big.bin")}, {"KOVA_COPY_TARGET", p("dst/big.bin")}});
  ASSERT_TRUE(child) << "the child's copy never reached its first block";
  ASSERT_EQ(leftovers_of(child->id(), tree_.path("dst")).size(), 1U);

  Harness h(GetParam());
  const BackupSummary summary =
      h.run(kova::testing::PlanBuilder().copy("small.txt", p("src/small.txt"), p("dst/small.txt"), 5).build());
  EXPECT_TRUE(summary.success);
  EXPECT_EQ(leftovers_of(child->id(), tree_.path("dst")).size(), 1U);

  child->kill();
  const LeftoverSweep sweep = remove_dead_leftovers();
  EXPECT_EQ(sweep.removed, 1U);
  EXPECT_TRUE(leftovers_of(child->id(), tree_.path("dst")).empty());
  EXPECT_EQ(tree_.read("dst/small.txt"), "small");
}

// The child's part of KilledRightAfterMakingATemporaryFile: stops as soon as
// a temporary file exists, before its identity reaches the journal.
TEST(RunSafetyChild, StopsAfterMakingATemporaryFile) {
  if (!kova::testing::is_child_part("RunSafetyChild.StopsAfterMakingATemporaryFile")) {
    GTEST_SKIP() << "the child of KilledRightAfterMakingATemporaryFile";
  }
  using kova::testing::environment;
  inject_copy_faults_for_testing({std::nullopt, std::nullopt, std::nullopt, [] { kova::testing::stop_here(); }});
  if (*environment("KOVA_STOP_IN") == "copy") {
    std::atomic<bool> cancel{false};
    (void)copy_file_atomic(*environment("KOVA_COPY_SOURCE"), *environment("KOVA_COPY_TARGET"), cancel);
  } else {
    Harness h(1);
    h.options.log_path = *environment("KOVA_COPY_TARGET");
    (void)h.run(SyncPreview{});
  }
  FAIL() << "no temporary file was made";
}

// A process killed right after making a temporary file, a copy's or the
// report's own, leaves a file that a later run still knows for its own (it
// was noted before it was made) and removes.
TEST_P(RunSafety, KilledRightAfterMakingATemporaryFile) {
  if constexpr (kWindows) {
    GTEST_SKIP() << "Windows keeps no birth time that the layer reads: such a file is left alone there";
  }
  tree_.file("src/big.bin", pattern_bytes(2 * kCopyBlockSize));
  tree_.file("src/small.txt", "small");
  tree_.dir("dst");
  for (const std::string stop_in : {"copy", "report"}) {
    SCOPED_TRACE(stop_in);
    const auto child = kova::testing::StoppedChild::start(
        kProgram, "RunSafetyChild.StopsAfterMakingATemporaryFile",
        {{"KOVA_STOP_IN", stop_in},
         {"KOVA_COPY_SOURCE", p("src/big.bin")},
         {"KOVA_COPY_TARGET", stop_in == "copy" ? p("dst/big.bin") : p("dst/backup_report.txt")}});
    ASSERT_TRUE(child) << "the child never made its temporary file";
    const std::uint32_t pid = child->id();
    child->kill();
    ASSERT_EQ(leftovers_of(pid, tree_.path("dst")).size(), 1U);
    Harness h(GetParam());
    EXPECT_TRUE(
        h.run(kova::testing::PlanBuilder().copy("small.txt", p("src/small.txt"), p("dst/small.txt"), 5).build())
            .success);
    EXPECT_TRUE(leftovers_of(pid, tree_.path("dst")).empty());
    EXPECT_TRUE(names_in(state_.journals()).empty());
  }
}

// A leftover in a folder that cannot be reached now (a disk taken away)
// waits in its journal for a run that can reach it; in a folder that is not
// the one the copy was made in (another disk mounted there) nothing is ever
// removed.
TEST_P(RunSafety, LeftoversOutOfReachWaitAndOtherFoldersAreLeftAlone) {
  for (int i = 0; i < 16; ++i) tree_.file("src/f" + std::to_string(100 + i), pattern_bytes(2000 + i));
  const auto child = run_killed_at(p("src"), p("disk/backup"), GetParam(), "f101");
  ASSERT_TRUE(child);
  const auto left = leftovers_of(*child, tree_.path("disk/backup"));
  ASSERT_FALSE(left.empty());

  fs::rename(tree_.path("disk"), tree_.path("unplugged"));
  LeftoverSweep sweep = remove_dead_leftovers();
  EXPECT_EQ(sweep.removed, 0U);
  // Every leftover waits; so may a note or two of copies renamed into place
  // just before the kill (their done lines go out with the next note).
  EXPECT_GE(sweep.waiting, left.size());
  EXPECT_LE(sweep.waiting, left.size() + 2);
  EXPECT_EQ(names_in(state_.journals()).size(), 1U);
  EXPECT_EQ(leftovers_of(*child, tree_.path("unplugged/backup")), left);

  fs::rename(tree_.path("unplugged"), tree_.path("disk"));
  sweep = remove_dead_leftovers();
  EXPECT_EQ(sweep.removed, left.size());
  EXPECT_EQ(sweep.waiting, 0U);
  EXPECT_TRUE(leftovers_of(*child, tree_.path("disk/backup")).empty());
  EXPECT_TRUE(names_in(state_.journals()).empty());

  // Another folder in the old one's place, holding files of the leftovers'
  // names: they are not the killed run's, and its notes are settled.
  const auto second = run_killed_at(p("src"), p("disk2/backup"), GetParam(), "f101");
  ASSERT_TRUE(second);
  const auto second_left = leftovers_of(*second, tree_.path("disk2/backup"));
  ASSERT_FALSE(second_left.empty());
  fs::rename(tree_.path("disk2"), tree_.path("away"));
  for (const auto& name : second_left) tree_.file("disk2/backup/" + name, "another disk's file");
  sweep = remove_dead_leftovers();
  EXPECT_EQ(sweep.removed, 0U);
  EXPECT_EQ(sweep.waiting, 0U);
  for (const auto& name : second_left) EXPECT_EQ(tree_.read("disk2/backup/" + name), "another disk's file");
  EXPECT_TRUE(names_in(state_.journals()).empty());
}

TEST(TempFileOwner, OnlyTheNamesTheCopyMakes) {
  const struct {
    std::string name;
    std::optional<std::uint32_t> owner;
  } rows[] = {
      {".kova_tmp_123_4", 123U},      {".kova_tmp_4294967295_1", 4294967295U},
      {".kova_tmp_4294967296_1", {}}, {".kova_tmp_12_", {}},
      {".kova_tmp__3", {}},           {".kova_tmp_1_2_3", {}},
      {"a.kova_tmp_1_2", {}},         {".kova_tmp_x1_2", {}},
  };
  for (const auto& row : rows) EXPECT_EQ(temp_file_owner(row.name), row.owner) << row.name;
}

// A name holding a line break cannot forge lines of the report: such a name
// is written in the quoted form.
TEST_P(RunSafety, ReportQuotesNamesWithControlCharacters) {
  for (const auto& [name, shown] :
       std::vector<std::pair<std::string, std::string>>{{"plain name.txt", "plain name.txt"},
                                                        {"caf\xC3\xA9", "caf\xC3\xA9"},
                                                        {"tab\there", "\"tab\\there\""},
                                                        {"bad\xFF", "\"bad\\xFF\""},
                                                        {"say \"hi\"", "say \"hi\""}}) {
    EXPECT_EQ(report_name(name), shown) << name;
  }
  // Windows names hold no control characters: no file can carry one there.
  if constexpr (kWindows) return;
  const std::string evil = "evil\n  [COPIED] forged.txt (1 bytes)";
  tree_.file("src/" + evil, "x");
  tree_.file("src/plain.txt", "p");
  Harness h(GetParam());
  h.options.log_level = "full_audit";
  h.options.log_path = p("dst/backup_report.txt");
  ASSERT_TRUE(h.run(plan(SyncMode::SafeBackup)).success);
  const std::string report = tree_.read("dst/backup_report.txt");
  EXPECT_EQ(report.find("\n  [COPIED] forged.txt"), std::string::npos) << report;
  EXPECT_NE(report.find("\n  [COPIED] \"evil\\n  [COPIED] forged.txt (1 bytes)\" (1 bytes)\n"), std::string::npos)
      << report;
  EXPECT_NE(report.find("\n  [COPIED] plain.txt (1 bytes)\n"), std::string::npos);
}

// A source that changes while it is copied is named among the errors and
// its copy, which may mix both versions, never replaces the good backup: the
// old copy stays with its time, nothing is left behind, and the next run
// copies the file again. A rewrite whose writer put the time back is caught
// by the change time.
TEST_P(RunSafety, SourceChangedDuringItsCopyLeavesTheOldCopy) {
  const auto rewrite = [](const std::string& path) {
    const auto file = kova::testing::path_from_utf8(path);
    kova::testing::write_file(file, "changed" + kova::testing::read_file(file).substr(7));
  };
  const struct {
    const char* what;
    std::function<void(const std::string&)> change;
  } rows[] = {
      {"truncated", [](const std::string& path) { fs::resize_file(kova::testing::path_from_utf8(path), 10); }},
      {"rewritten in place, same size, new time",
       [&](const std::string& path) {
         rewrite(path);
         kova::testing::set_modified_time(kova::testing::path_from_utf8(path), 1900000000);
       }},
      {"rewritten in place, same size, time put back",
       [&](const std::string& path) {
         rewrite(path);
         kova::testing::set_modified_time(kova::testing::path_from_utf8(path), 1600000000);
       }},
  };
  for (const bool versions : {false, true}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.what) + (versions ? ", versions kept" : ""));
      fs::remove_all(kova::testing::long_form(tree_.path("src")));
      fs::remove_all(kova::testing::long_form(tree_.path("dst")));
      tree_.file("src/big.bin", pattern_bytes(3 * kCopyBlockSize));
      tree_.set_mtime("src/big.bin", 1600000000);
      tree_.file("dst/big.bin", "the good backup");
      tree_.set_mtime("dst/big.bin", 1500000000);
      Harness h(GetParam());
      h.options.keep_versions = versions;
      h.hooks.block_observer = [&](std::uint64_t copied) {
        if (copied == kCopyBlockSize) row.change(p("src/big.bin"));
      };
      const BackupSummary summary = h.run(plan(SyncMode::SafeBackup));
      EXPECT_FALSE(summary.success);
      EXPECT_EQ(summary.errors,
                (std::vector<std::string>{"Source changed during copy: " + quoted_path(p("src/big.bin"))}));
      EXPECT_EQ(summary.files_copied, 0U);
      EXPECT_EQ(tree_.read("dst/big.bin"), "the good backup");
      EXPECT_EQ(platform::stat_path(p("dst/big.bin"), false)->mtime, (platform::Timestamp{1500000000, 0}));
      EXPECT_EQ(names_in(tree_.path("dst")), (std::vector<std::string>{"big.bin"}));
      EXPECT_EQ(kova::testing::keys_of(plan(SyncMode::SafeBackup)), (std::vector<std::string>{"big.bin"}));
    }
  }
}

// A read that ends early while the source's size and time stay as they were
// (a network or FUSE file system can do it) gives a copy with fewer bytes
// than the source: it is a failure and replaces nothing, verification on or
// off.
TEST_P(RunSafety, ShortReadNeverReplacesTheBackup) {
  tree_.file("src/big.bin", pattern_bytes(16 * kCopyBlockSize));
  tree_.set_mtime("src/big.bin", 1600000000);
  for (const bool verify : {false, true}) {
    SCOPED_TRACE(verify ? "verified" : "not verified");
    tree_.file("dst/big.bin", "the good backup");
    tree_.set_mtime("dst/big.bin", 1500000000);
    inject_copy_faults_for_testing({2 * kCopyBlockSize, std::nullopt, std::nullopt, {}});
    Harness h(GetParam());
    h.options.verify_copy = verify;
    const BackupSummary summary = h.run(plan(SyncMode::SafeBackup));
    inject_copy_faults_for_testing({});
    const std::string message = "Error copying " + quoted_path(p("src/big.bin")) + ": Read " +
                                std::to_string(2 * kCopyBlockSize) + " bytes of " +
                                std::to_string(16 * kCopyBlockSize);
    EXPECT_EQ(summary.errors, (std::vector<std::string>{message}));
    EXPECT_EQ(summary.files_copied, 0U);
    EXPECT_EQ(tree_.read("dst/big.bin"), "the good backup");
    EXPECT_EQ(names_in(tree_.path("dst")), (std::vector<std::string>{"big.bin"}));
  }
}

// ------------------------------------------------- what the plan saw

// An entry changed after the plan was made (here while the run is paused):
// the item that would replace or delete it is left out with an error naming
// it, the entry stays as the user left it, the other side is untouched, and
// with versions on no version is taken of it.
TEST_P(RunSafety, EntryChangedSincePlanningIsLeftAsItIsNow) {
  using Setup = std::function<void(const TempTree&)>;
  const struct {
    const char* what;
    SyncMode mode;
    MissingFilePolicy policy;
    Setup before;       // the trees as planned, beside src/0first.txt
    std::string place;  // the entry that changes
    Setup change;
    std::string other;  // the item's other side, which must stay as it was ("" for none)
  } rows[] = {
      {"two-way: a source file edited, the backup's older copy would replace it", SyncMode::TwoWaySync,
       MissingFilePolicy::RestoreToDestination,
       [](const TempTree& t) {
         t.file("src/doc.txt", "first draft");
         t.set_mtime("src/doc.txt", 1000);
         t.file("dst/doc.txt", "the backup's copy");
         t.set_mtime("dst/doc.txt", 2000);
       },
       "src/doc.txt", [](const TempTree& t) { t.file("src/doc.txt", "the user's new paragraph"); }, "dst/doc.txt"},
      {"two-way deleting from the source: the source file edited", SyncMode::TwoWaySync,
       MissingFilePolicy::DeleteFromSource,
       [](const TempTree& t) {
         t.file("src/only.txt", "one line");
         t.file("dst/zz-backup-only.txt", "keeps the backup from being empty");
       },
       "src/only.txt", [](const TempTree& t) { t.file("src/only.txt", "one line, and another"); }, ""},
      {"mirror: an orphan edited in place, same size", SyncMode::ExactMirror, MissingFilePolicy::RestoreToDestination,
       [](const TempTree& t) {
         t.file("dst/orphan.txt", "old text");
         t.set_mtime("dst/orphan.txt", 1000);
       },
       "dst/orphan.txt",
       [](const TempTree& t) {
         t.file("dst/orphan.txt", "NEW TEXT");
         t.set_mtime("dst/orphan.txt", 1500);
       },
       ""},
      {"mirror: an orphan folder replaced by a file", SyncMode::ExactMirror, MissingFilePolicy::RestoreToDestination,
       [](const TempTree& t) { t.dir("dst/old"); }, "dst/old",
       [](const TempTree& t) {
         fs::remove(t.path("dst/old"));
         t.file("dst/old", "a file now");
       },
       ""},
      {"backup: the place of a new file taken", SyncMode::SafeBackup, MissingFilePolicy::RestoreToDestination,
       [](const TempTree& t) { t.file("src/new.txt", "from the source"); }, "dst/new.txt",
       [](const TempTree& t) { t.file("dst/new.txt", "the user's own file"); }, "src/new.txt"},
      {"backup: the copy to be replaced edited, same size", SyncMode::SafeBackup,
       MissingFilePolicy::RestoreToDestination,
       [](const TempTree& t) {
         t.file("src/upd.txt", "new text");
         t.file("dst/upd.txt", "old text");
         t.set_mtime("dst/upd.txt", 1000);
       },
       "dst/upd.txt",
       [](const TempTree& t) {
         t.file("dst/upd.txt", "OLD TEXT");
         t.set_mtime("dst/upd.txt", 1500);
       },
       "src/upd.txt"},
  };
  for (const auto& row : rows) {
    for (const bool versions : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (versions ? ", keeping versions" : ""));
      fs::remove_all(kova::testing::long_form(tree_.path("src")));
      fs::remove_all(kova::testing::long_form(tree_.path("dst")));
      tree_.file("src/0first.txt", "first");
      tree_.dir("dst");
      // One file alike on both sides: no run deletes every file of a tree.
      for (const char* same : {"src/zz-same.txt", "dst/zz-same.txt"}) {
        tree_.file(same, "same");
        tree_.set_mtime(same, 1000);
      }
      row.before(tree_);
      const SyncPreview planned = kova::testing::with_seen(plan(row.mode, row.policy));
      const std::string relative = row.place.substr(4);
      ASSERT_NE(std::find(kova::testing::keys_of(planned).begin(), kova::testing::keys_of(planned).end(), relative),
                kova::testing::keys_of(planned).end());
      const std::string other_before = row.other.empty() ? "" : tree_.read(row.other);

      Harness h(GetParam());
      h.options.keep_versions = versions;
      std::string changed;
      h.on_report = [&](const models::BackupProgress& r) {
        if (r.current_file == "0first.txt") *h.pause = true;
      };
      h.hooks.pause_step = [&] {
        row.change(tree_);
        changed = tree_.read(row.place);
        *h.pause = false;
      };
      const BackupSummary summary = h.run(planned);
      EXPECT_EQ(summary.errors, (std::vector<std::string>{"Changed since the preview: " + quoted_path(p(row.place))}));
      EXPECT_EQ(platform::stat_path(p(row.place), false)->kind, platform::FileKind::Regular);
      EXPECT_EQ(tree_.read(row.place), changed);
      if (!row.other.empty()) {
        EXPECT_EQ(tree_.read(row.other), other_before);
      }
      for (const char* side : {"src/_KovaVersions", "dst/_KovaVersions"}) {
        for (const auto& version : names_in(tree_.path(side))) {
          EXPECT_FALSE(version.starts_with(fs::path(row.place).filename().string())) << version;
        }
      }
      EXPECT_NE(std::find(h.reported_files().begin(), h.reported_files().end(), relative),
                h.reported_files().end());
      EXPECT_FALSE(kova::testing::has_temp_leftover(tree_.path("src")));
      EXPECT_FALSE(kova::testing::has_temp_leftover(tree_.path("dst")));
    }
  }
}

// Copies written ahead of their turns are checked at their turns like any
// other: a target changed after its copy was written ahead is left as the
// user made it, and the copy is dropped.
TEST_P(RunSafety, CopiesWrittenAheadCheckTheirTargetAtTheirTurn) {
  const std::vector<std::string> names = {"1.txt", "2.bin", "3.txt", "4.bin", "5.txt"};
  const auto content = [](const std::string& name) { return name + pattern_bytes(2 * kCopyBlockSize + 7); };
  for (std::size_t k = 1; k < names.size(); ++k) {
    SCOPED_TRACE("the target of " + names[k] + " changes in the report of " + names[k - 1]);
    fs::remove_all(kova::testing::long_form(tree_.path("src")));
    fs::remove_all(kova::testing::long_form(tree_.path("dst")));
    kova::testing::PlanBuilder builder;
    for (const auto& name : names) {
      tree_.file("src/" + name, content(name));
      const bool replaces = name.ends_with(".bin");
      if (replaces) tree_.file("dst/" + name, "old " + name);
      builder.copy(name, p("src/" + name), p("dst/" + name), content(name).size(), "r",
                   replaces ? ActionKind::UpdateModified : ActionKind::CopyNew);
    }
    tree_.dir("dst");
    const SyncPreview planned = kova::testing::with_seen(builder.build());
    Harness h(GetParam());
    h.options.keep_versions = true;
    std::vector<std::string> handed_over;
    h.hooks.flush_fault = [&](const std::string& target) -> std::optional<platform::OsError> {
      handed_over.push_back(platform::final_component(target));
      return std::nullopt;
    };
    h.on_report = [&](const models::BackupProgress& r) {
      if (r.current_file != names[k - 1]) return;
      EXPECT_NE(std::find(handed_over.begin(), handed_over.end(), names[k]), handed_over.end())
          << "not written ahead";
      tree_.file("dst/" + names[k], "the user's " + names[k]);
    };
    const BackupSummary summary = h.run(planned);
    EXPECT_EQ(summary.errors,
              (std::vector<std::string>{"Changed since the preview: " + quoted_path(p("dst/" + names[k]))}));
    EXPECT_EQ(summary.files_copied, names.size() - 1);
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(tree_.read("dst/" + names[i]), i == k ? "the user's " + names[i] : content(names[i])) << names[i];
    }
    for (const auto& version : names_in(tree_.path("dst/_KovaVersions"))) {
      EXPECT_FALSE(version.starts_with(names[k])) << version;
      EXPECT_EQ(tree_.read("dst/_KovaVersions/" + version), "old " + version.substr(0, 5));
    }
    EXPECT_FALSE(kova::testing::has_temp_leftover(tree_.path("dst")));
  }
}

// What did not change goes ahead: in every mode a run of a plan that
// carries what it saw changes both sides as planned (folders whose entries
// the run itself removes included), and a second plan finds nothing to do.
TEST_P(RunSafety, UnchangedPlacesGoAheadInEveryMode) {
  const struct {
    SyncMode mode;
    MissingFilePolicy policy;
  } modes[] = {{SyncMode::SafeBackup, MissingFilePolicy::RestoreToDestination},
               {SyncMode::ExactMirror, MissingFilePolicy::RestoreToDestination},
               {SyncMode::TwoWaySync, MissingFilePolicy::RestoreToDestination},
               {SyncMode::TwoWaySync, MissingFilePolicy::DeleteFromSource}};
  for (const auto& m : modes) {
    SCOPED_TRACE(std::string(models::to_string(m.mode)) + " " + models::to_string(m.policy));
    fs::remove_all(kova::testing::long_form(tree_.path("src")));
    fs::remove_all(kova::testing::long_form(tree_.path("dst")));
    tree_.file("src/new.txt", "new");
    tree_.file("src/docs/deep/a.txt", "deep");
    tree_.file("src/changed.txt", "newer source text");
    tree_.file("dst/changed.txt", "older");
    tree_.set_mtime("dst/changed.txt", 1000);
    tree_.file("src/older.txt", "old source");
    tree_.set_mtime("src/older.txt", 1000);
    tree_.file("dst/older.txt", "newer backup text");
    tree_.file("dst/orphans/sub/x.txt", "only in the backup");
    const SyncPreview planned = kova::testing::with_seen(plan(m.mode, m.policy));
    ASSERT_FALSE(planned.items.empty());
    Harness h(GetParam());
    h.options.keep_versions = true;
    const BackupSummary summary = h.run(planned);
    EXPECT_TRUE(summary.success) << (summary.errors.empty() ? "" : summary.errors[0]);
    if (m.policy == MissingFilePolicy::DeleteFromSource) {
      EXPECT_FALSE(tree_.exists("src/new.txt"));
    } else {
      EXPECT_EQ(tree_.read("dst/new.txt"), "new");
    }
    EXPECT_EQ(tree_.read("dst/changed.txt"), "newer source text");
    EXPECT_TRUE(plan(m.mode, m.policy).items.empty());
  }
}

// When the folder a copy goes into cannot be made because a file stands in
// its place, the copy's own error is reported ("Not a directory"), not how
// making the folder failed; the file in the way stays as it is.
TEST_P(RunSafety, CopyBelowAFileReportsTheCopysOwnError) {
  tree_.file("src/sub/a.txt", "a");
  tree_.file("src/sub/deeper/b.txt", "b");
  tree_.file("dst/sub", "a file where a folder should be");
  const SyncPreview planned = kova::testing::PlanBuilder()
                                  .copy("sub/a.txt", p("src/sub/a.txt"), p("dst/sub/a.txt"), 1)
                                  .copy("sub/deeper/b.txt", p("src/sub/deeper/b.txt"), p("dst/sub/deeper/b.txt"), 1)
                                  .build();
  Harness h(GetParam());
  const BackupSummary summary = h.run(planned);
  // Windows opens the folder "sub" as "not a folder", and answers a path
  // through it, "sub\\deeper", with "path not found".
  const std::string not_a_folder = ": " + (kWindows ? OsError::of(ErrorKind::NotAFolder).message()
                                                    : std::string("Not a directory (os error 20)"));
  const std::string not_on_the_way = kWindows ? ": " + OsError{3}.message() : not_a_folder;
  EXPECT_EQ(summary.errors, (std::vector<std::string>{
                                "Error copying " + quoted_path(p("src/sub/a.txt")) + not_a_folder,
                                "Error copying " + quoted_path(p("src/sub/deeper/b.txt")) + not_on_the_way}));
  EXPECT_EQ(tree_.read("dst/sub"), "a file where a folder should be");
  EXPECT_EQ(h.reported_files(), (std::vector<std::string>{"sub/a.txt", "sub/deeper/b.txt"}));
}

}  // namespace
}  // namespace kova::sync_engine

namespace kova::sync_engine {
namespace {

// A file of the backup where the source now has a folder gives way to the
// folder: kept among the versions, except under an exact mirror without
// versions. A folder of the backup where the source now has a file stays
// under a safe backup, which says so, and gives way to the file under an
// exact mirror and a two-way sync.
TEST_P(RunSafety, EntryThatChangedKindBetweenRuns) {
  const struct {
    SyncMode mode;
    bool keep_versions;
    bool file_kept;
  } cases[] = {{SyncMode::SafeBackup, false, true},  {SyncMode::SafeBackup, true, true},
               {SyncMode::ExactMirror, false, false}, {SyncMode::ExactMirror, true, true},
               {SyncMode::TwoWaySync, false, true},  {SyncMode::TwoWaySync, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(models::to_string(c.mode)) + (c.keep_versions ? " with versions" : ""));
    fs::remove_all(kova::testing::long_form(tree_.path("src")));
    fs::remove_all(kova::testing::long_form(tree_.path("dst")));
    tree_.file("src/was_file/inside.txt", "now in a folder");
    tree_.file("dst/was_file", "the old file");
    Harness h(GetParam());
    h.options.keep_versions = c.keep_versions;
    const BackupSummary summary = h.run(plan(c.mode));
    EXPECT_TRUE(summary.success) << (summary.errors.empty() ? "" : summary.errors[0]);
    EXPECT_EQ(tree_.read("dst/was_file/inside.txt"), "now in a folder");
    // (A two-way pair keeps its record there too.)
    std::vector<std::string> versions = names_in(tree_.path("dst/" + std::string(kVersionsFolderName)));
    std::erase_if(versions, [](const std::string& name) { return !name.starts_with("was_file"); });
    if (c.file_kept) {
      ASSERT_EQ(versions.size(), 1U);
      EXPECT_EQ(tree_.read("dst/" + std::string(kVersionsFolderName) + "/" + versions[0]), "the old file");
    } else {
      EXPECT_TRUE(versions.empty());
    }
    EXPECT_TRUE(plan(c.mode).items.empty());
  }

  // A folder turned into a file. A safe backup leaves it out and says so; a
  // mirror, and a two-way sync whose record shows the folder unchanged since
  // the last sync, delete its content as they delete (kept as versions when
  // on), remove the folder and only then copy the file into its name.
  const struct {
    SyncMode mode;
    bool keep_versions;
  } swaps[] = {{SyncMode::SafeBackup, true},  {SyncMode::ExactMirror, false}, {SyncMode::ExactMirror, true},
               {SyncMode::TwoWaySync, false}, {SyncMode::TwoWaySync, true}};
  const std::string kept_folder = "dst/" + std::string(kVersionsFolderName) + "/was_folder";
  for (const auto& c : swaps) {
    SCOPED_TRACE(std::string("folder to file, ") + models::to_string(c.mode) + (c.keep_versions ? " with versions" : ""));
    fs::remove_all(kova::testing::long_form(tree_.path("src")));
    fs::remove_all(kova::testing::long_form(tree_.path("dst")));
    tree_.file("src/was_folder/old.txt", "in the old folder");
    tree_.file("src/was_folder/sub/deep.txt", "deeper");
    tree_.file("src/other.txt", "other");
    ASSERT_TRUE(Harness(GetParam()).run(plan(c.mode)).success);
    fs::remove_all(kova::testing::long_form(tree_.path("src/was_folder")));
    tree_.file("src/was_folder", "now a file");
    const SyncPreview planned = plan(c.mode);
    Harness h(GetParam());
    h.options.keep_versions = c.keep_versions;
    const BackupSummary summary = h.run(planned);
    EXPECT_EQ(tree_.read("src/was_folder"), "now a file");
    EXPECT_EQ(tree_.read("dst/other.txt"), "other");
    if (c.mode == SyncMode::SafeBackup) {
      EXPECT_EQ(planned.problems, (std::vector<std::string>{"Left out " + quoted_path(p("src/was_folder")) +
                                                            ": a folder stands in its place in the destination, and "
                                                            "a safe backup does not replace a folder by a file"}));
      EXPECT_EQ(tree_.read("dst/was_folder/old.txt"), "in the old folder");
      continue;
    }
    // The preview counts the two deletions and the copy.
    EXPECT_TRUE(planned.problems.empty());
    EXPECT_EQ(planned.total_files_to_copy, 1U);
    EXPECT_EQ(planned.total_bytes_to_copy, 10U);
    EXPECT_EQ(planned.total_files_to_delete, 2U);
    EXPECT_EQ(planned.total_bytes_to_delete, 23U);
    EXPECT_TRUE(summary.success) << (summary.errors.empty() ? "" : summary.errors[0]);
    EXPECT_EQ(summary.files_copied, 1U);
    EXPECT_EQ(summary.files_deleted, 2U);
    EXPECT_EQ(tree_.read("dst/was_folder"), "now a file");
    if (c.keep_versions) {
      const std::vector<std::string> old = names_in(tree_.path(kept_folder));
      ASSERT_EQ(old.size(), 2U);  // the old file's version and "sub"
      EXPECT_EQ(tree_.read(kept_folder + "/" + old[0]), "in the old folder");
      const std::vector<std::string> deep = names_in(tree_.path(kept_folder + "/sub"));
      ASSERT_EQ(deep.size(), 1U);
      EXPECT_EQ(tree_.read(kept_folder + "/sub/" + deep[0]), "deeper");
    } else {
      EXPECT_FALSE(tree_.exists(kept_folder));
    }
    const SyncPreview next = plan(c.mode);
    EXPECT_TRUE(next.items.empty());
    EXPECT_TRUE(next.problems.empty()) << next.problems[0];
  }

  // A folder that gained an entry after the plan is not removed: the planned
  // content goes, the new entry stays, and the file is not copied.
  for (const SyncMode mode : {SyncMode::ExactMirror, SyncMode::TwoWaySync}) {
    SCOPED_TRACE(std::string("folder gained a file, ") + models::to_string(mode));
    fs::remove_all(kova::testing::long_form(tree_.path("src")));
    fs::remove_all(kova::testing::long_form(tree_.path("dst")));
    tree_.file("src/was_folder/old.txt", "in the old folder");
    tree_.file("src/other.txt", "other");
    ASSERT_TRUE(Harness(GetParam()).run(plan(mode)).success);
    fs::remove_all(kova::testing::long_form(tree_.path("src/was_folder")));
    tree_.file("src/was_folder", "now a file");
    const SyncPreview planned = plan(mode);
    tree_.file("dst/was_folder/new.txt", "added after the plan");
    Harness h(GetParam());
    h.options.keep_versions = true;
    const BackupSummary summary = h.run(planned);
    EXPECT_EQ(summary.errors, (std::vector<std::string>{"Error deleting directory " + quoted_path(p("dst/was_folder")) +
                                                        ": " + OsError::of(ErrorKind::NotEmpty).message()}));
    EXPECT_EQ(tree_.read("dst/was_folder/new.txt"), "added after the plan");
    EXPECT_FALSE(tree_.exists("dst/was_folder/old.txt"));
    EXPECT_EQ(names_in(tree_.path(kept_folder)).size(), 1U);
    EXPECT_EQ(tree_.read("src/was_folder"), "now a file");
    EXPECT_FALSE(kova::testing::has_temp_leftover(tree_.path("dst")));
  }
}

}  // namespace
}  // namespace kova::sync_engine
