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
    run(planned);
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
  const std::string line = "Left out " + quoted_path(joined(p("src"), "old-disk/_KovaVersions")) +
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

}  // namespace
}  // namespace kova::sync_engine
