// The backup's own places through the commands: previews refuse and plan
// exactly as runs do (the same report place), a source that would land on
// such a place is refused before anything is written, and a restore brings
// back the user's files, not the version store.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "command_fixture.h"
#include "engine/log_report.h"
#include "support/temp_tree.h"
#include "support/tree_digest.h"

namespace kova::commands {
namespace {

using nlohmann::json;
using testing::CommandFixture;
using testing::joined;
using testing::TempTree;
using testing::tree_digest;

class ReservedPlaces : public CommandFixture {
 protected:
  std::string p(std::string_view relative) const { return tree_.text(relative); }

  json profile(const json& sources, const std::string& destination, const std::string& log_path = "") const {
    return {{"id", "p1"},       {"name", "Daily"},          {"sources", sources},          {"destination", destination},
            {"mode", "SafeBackup"}, {"log_level", "errors_only"}, {"log_path", log_path}};
  }

  TempTree tree_;
};

// Each refusal is the same for the preview and the run, and the run leaves
// every folder as it was.
TEST_F(ReservedPlaces, PreviewsAndRunsRefuseSourcesLandingOnTheBackupsOwnPlaces) {
  tree_.file("docs/backup_report.txt", "the user's notes");
  tree_.file("docs/_KovaVersions/n.txt", "a user's folder of that name");
  tree_.file("docs/Docs/notes.txt", "notes");
  tree_.file("mine.txt", "not a report");
  tree_.dir("dest");
  const std::string dest = p("dest");
  struct Case {
    json profile;
    std::string message;
  };
  const Case cases[] = {
      {profile({p("docs/backup_report.txt")}, dest),
       "Source '" + p("docs/backup_report.txt") + "' cannot be backed up into '" + joined(dest, "backup_report.txt") +
           "': the run writes its report there."},
      {profile({p("docs/_KovaVersions")}, dest),
       "Source '" + p("docs/_KovaVersions") + "' cannot be backed up into '" + joined(dest, "_KovaVersions") +
           "': that folder holds the kept versions of replaced files."},
      // A chosen report path inside a source's sub-folder: the preview plans
      // with the run's report place, so it refuses too.
      {profile({p("docs/Docs")}, dest, dest + "/Docs/notes.txt"),
       "Source '" + p("docs/Docs/notes.txt") + "' cannot be backed up into '" + joined(dest, "Docs/notes.txt") +
           "': the run writes its report there."},
      {profile({p("docs/Docs")}, dest, " " + p("mine.txt") + " "),
       "The report '" + p("mine.txt") + "' would replace a file that is not a backup report."},
  };
  const auto before = tree_digest(tree_.root());
  for (const Case& c : cases) {
    EXPECT_EQ(call("preview_profile_sync", {{"profile", c.profile}}).error(), c.message);
    EXPECT_EQ(call("run_profile_sync", {{"profile", c.profile}}).error(), c.message);
  }
  EXPECT_EQ(tree_digest(tree_.root()), before);
  EXPECT_FALSE(state_.running_flag->load());
}

// A restore (a backup folder laid over a target) whose target holds a user's
// file where the restore writes its report is refused; so is a two-way pair
// whose source holds a user's file of the report's name.
TEST_F(ReservedPlaces, FolderPairsRefuseAUsersFileOnTheReportsPlace) {
  tree_.file("backup/a.txt", "a");
  tree_.file("target/backup_report.txt", "the user's own file");
  tree_.file("src/backup_report.txt", "the user's own file");
  tree_.dir("dst");
  const json restore = {{"sourceDir", p("backup")}, {"destDir", p("target")}, {"mode", "SafeBackup"},
                        {"missingPolicy", "RestoreToDestination"}};
  const std::string occupied =
      "The report '" + joined(p("target"), "backup_report.txt") + "' would replace a file that is not a backup report.";
  EXPECT_EQ(call("preview_sync", restore).error(), occupied);
  EXPECT_EQ(call("run_sync", restore).error(), occupied);
  EXPECT_EQ(tree_.read("target/backup_report.txt"), "the user's own file");

  const json twoway = {{"sourceDir", p("src")}, {"destDir", p("dst")}, {"mode", "TwoWaySync"},
                       {"missingPolicy", "RestoreToDestination"}};
  const std::string landing = "Source '" + p("src/backup_report.txt") + "' cannot be backed up into '" +
                              joined(p("dst"), "backup_report.txt") + "': the run writes its report there.";
  EXPECT_EQ(call("preview_sync", twoway).error(), landing);
  EXPECT_EQ(call("run_sync", twoway).error(), landing);
  EXPECT_TRUE(std::filesystem::is_empty(tree_.path("dst")));
}

// A restore from a backup that holds kept versions and its own report: the
// user's files come back, the versions do not, and the restore's report
// replaces the one an earlier restore wrote.
TEST_F(ReservedPlaces, RestoreBringsBackTheUsersFilesNotTheVersionStore) {
  tree_.file("backup/Docs/a.txt", "latest a");
  tree_.file("backup/Docs/_KovaVersions/a.txt.1700000000_000001.bak", "older a");
  tree_.file("backup/backup_report.txt", sync_engine::format_backup_log({}, {}, true));
  tree_.file("target/backup_report.txt", sync_engine::format_backup_log({}, {"[COPIED] x (1 bytes)"}, false));
  const json restore = {{"sourceDir", p("backup")}, {"destDir", p("target")}, {"mode", "SafeBackup"},
                        {"missingPolicy", "RestoreToDestination"}};
  const auto preview = call("preview_sync", restore);
  ASSERT_TRUE(preview.ok) << preview.value.dump();
  EXPECT_EQ(preview.value["items"].size(), 2U);  // "Docs" and "Docs/a.txt"
  const auto outcome = call("run_sync", restore);
  ASSERT_TRUE(outcome.ok) << outcome.value.dump();
  EXPECT_EQ(outcome.value["success"], true) << outcome.value.dump();
  EXPECT_EQ(tree_.read("target/Docs/a.txt"), "latest a");
  EXPECT_FALSE(tree_.exists("target/Docs/_KovaVersions"));
  EXPECT_EQ(outcome.value["log_path"], joined(p("target"), "backup_report.txt"));
  EXPECT_NE(tree_.read("target/backup_report.txt").find("Files Copied: 1\n"), std::string::npos);
}

}  // namespace
}  // namespace kova::commands
