// Previews and runs through the dispatcher: validation first, one run at a
// time, the flags each run clears, the options and report path of each
// command, and cancel and pause while a run is in progress.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <string>

#include "command_fixture.h"
#include "platform/paths.h"
#include "support/temp_tree.h"

namespace kova::commands {
namespace {

using nlohmann::json;
using testing::CommandFixture;
using testing::joined;
using testing::TempTree;
using testing::utf8_of;

class RunCommands : public CommandFixture {
 protected:
  RunCommands() {
    tree_.file("src/a.txt", "alpha");
    tree_.file("src/b.txt", "bravo!");
    tree_.file("src/c.txt", "charlie");
    tree_.dir("dest");
  }

  std::string p(std::string_view relative) const { return tree_.text(relative); }

  json folder_args(const std::string& source, const std::string& destination) const {
    return {{"sourceDir", source},
            {"destDir", destination},
            {"mode", "SafeBackup"},
            {"missingPolicy", "RestoreToDestination"}};
  }

  json profile(const std::string& destination, const std::string& log_path = "") const {
    return {{"id", "p1"},
            {"name", "Daily"},
            {"sources", {p("src")}},
            {"destination", destination},
            {"mode", "SafeBackup"},
            {"log_level", "errors_only"},
            {"log_path", log_path}};
  }

  // Regular files directly in a folder, reserved names left out.
  std::size_t files_in(std::string_view relative) const {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(tree_.path(relative))) {
      const auto name = utf8_of(entry.path().filename());
      if (entry.is_regular_file() && name != "backup_report.txt" && name.rfind(".kova", 0) != 0) ++count;
    }
    return count;
  }

  TempTree tree_;
};

TEST_F(RunCommands, PreviewPlansWithoutTouchingFilesOrFlags) {
  state_.running_flag->store(true);  // previews work while a backup runs
  state_.cancel_flag->store(true);
  const auto preview = call("preview_sync", folder_args(p("src"), p("dest")));
  ASSERT_TRUE(preview.ok) << preview.value.dump();
  EXPECT_EQ(preview.value["total_files_to_copy"], 3);
  EXPECT_EQ(preview.value["total_bytes_to_copy"], 18);
  EXPECT_EQ(files_in("dest"), 0U);
  EXPECT_TRUE(state_.running_flag->load());
  EXPECT_TRUE(state_.cancel_flag->load());

  const auto with_exclusions = call("preview_sync", [&] {
    auto args = folder_args(p("src"), p("dest"));
    args["exclusions"] = {"b.*"};
    return args;
  }());
  ASSERT_TRUE(with_exclusions.ok);
  EXPECT_EQ(with_exclusions.value["total_files_to_copy"], 2);

  const auto by_profile = call("preview_profile_sync", {{"profile", profile(p("dest"))}});
  ASSERT_TRUE(by_profile.ok) << by_profile.value.dump();
  EXPECT_EQ(by_profile.value["total_files_to_copy"], 3);
  EXPECT_EQ(files_in("dest"), 0U);
}

TEST_F(RunCommands, PreviewsReportValidationMessages) {
  EXPECT_EQ(call("preview_sync", folder_args(p("src"), "  ")).error(), "Destination folder cannot be empty.");
  EXPECT_EQ(call("preview_sync", folder_args(p("src"), p("src/new"))).error(),
            "Destination folder cannot be located inside source folder '" + p("src") + "'.");
  auto blank_sources = profile(p("dest"));
  blank_sources["sources"] = {" ", ""};
  EXPECT_EQ(call("preview_profile_sync", {{"profile", blank_sources}}).error(),
            "No valid source folders or files selected.");
}

// Two sources with one name would share one sub-folder of the destination;
// both profile commands refuse them before planning, and nothing is written.
TEST_F(RunCommands, ProfileWithTwoSourcesOfOneNameIsRefused) {
  tree_.file("other/src/z.txt", "z");
  auto shared = profile(p("dest"));
  shared["mode"] = "ExactMirror";
  shared["sources"] = {p("src"), p("other/src")};
  const std::string message =
      "Sources '" + p("src") + "' and '" + p("other/src") + "' cannot both be backed up into '" + joined(p("dest"), "src") +
      "'.";
  EXPECT_EQ(call("preview_profile_sync", {{"profile", shared}}).error(), message);
  EXPECT_EQ(call("run_profile_sync", {{"profile", shared}}).error(), message);
  EXPECT_FALSE(state_.running_flag->load());
  EXPECT_TRUE(std::filesystem::is_empty(tree_.path("dest")));
}

// A source "LINK/.." was checked as the parent of the link's target but
// planned as the folder holding the link (the text collapsed), which held the
// destination: the backup copied itself into itself on every run. The check,
// the preview and the run now take the one form the file system gives it.
TEST_F(RunCommands, SourceUpThroughALinkIsPlannedWhereItWasChecked) {
  tree_.file("elsewhere/inner/y.txt", "y");
  tree_.file("home/notes.txt", "n");
  tree_.dir("home/backup");
  if (!testing::make_symlink(tree_.path("elsewhere/inner"), tree_.path("home/LINK"), testing::LinkKind::Folder)) {
    GTEST_SKIP() << "this system made no link (Wine's CreateSymbolicLinkW reports success and makes none); "
                    "\"..\" after a link is resolved by the same code on every platform";
  }
  auto job = profile(p("home/backup"));
  job["sources"] = {p("home/LINK/..")};

  const auto preview = call("preview_profile_sync", {{"profile", job}});
  ASSERT_TRUE(preview.ok) << preview.value.dump();
  ASSERT_FALSE(preview.value["items"].empty());
  for (const auto& item : preview.value["items"]) {
    EXPECT_EQ(item["dest_path"].get<std::string>().rfind(p("home/backup/elsewhere/"), 0), 0U) << item.dump();
  }
  const auto run = call("run_profile_sync", {{"profile", job}});
  ASSERT_TRUE(run.ok) << run.value.dump();
  EXPECT_EQ(run.value["success"], true) << run.value.dump();
  EXPECT_EQ(tree_.read("home/backup/elsewhere/inner/y.txt"), "y");
  EXPECT_FALSE(tree_.exists("home/backup/home"));
  EXPECT_FALSE(tree_.exists("home/backup/notes.txt"));
}

// Validation trimmed the paths and the run did not: a source with a trailing
// space was skipped (success, 0 files) and a destination " /abs/path" was
// written under the working folder. Every command now plans and runs the
// trimmed form it checked.
TEST_F(RunCommands, PathsWithSurroundingWhiteSpaceRunAsChecked) {
  tree_.dir("cwd");
  const testing::ScopedWorkingFolder in(tree_.path("cwd"));
  auto job = profile(" " + p("dest") + "\t");
  job["sources"] = {p("src") + " "};

  const auto preview = call("preview_profile_sync", {{"profile", job}});
  ASSERT_TRUE(preview.ok) << preview.value.dump();
  std::vector<std::string> targets;
  for (const auto& item : preview.value["items"]) targets.push_back(item["dest_path"]);
  EXPECT_NE(std::find(targets.begin(), targets.end(), p("dest/src/a.txt")), targets.end());
  const auto run = call("run_profile_sync", {{"profile", job}});
  ASSERT_TRUE(run.ok) << run.value.dump();
  EXPECT_EQ(run.value["files_copied"], 3) << run.value.dump();
  EXPECT_EQ(run.value["log_path"], joined(p("dest"), "backup_report.txt"));
  EXPECT_EQ(tree_.read("dest/src/c.txt"), "charlie");

  const auto pair = folder_args("\t" + p("src") + " ", " " + p("restored"));
  const auto folder_preview = call("preview_sync", pair);
  ASSERT_TRUE(folder_preview.ok) << folder_preview.value.dump();
  EXPECT_EQ(folder_preview.value["total_files_to_copy"], 3);
  const auto restore = call("run_sync", pair);
  ASSERT_TRUE(restore.ok) << restore.value.dump();
  EXPECT_EQ(restore.value["files_copied"], 3) << restore.value.dump();
  EXPECT_EQ(restore.value["log_path"], joined(p("restored"), "backup_report.txt"));
  EXPECT_EQ(tree_.read("restored/b.txt"), "bravo!");

  EXPECT_TRUE(std::filesystem::is_empty(tree_.path("cwd")));
}

TEST_F(RunCommands, RunSyncRestoresWithReportVersionsAndProgress) {
  tree_.file("dest/a.txt", "old");
  tree_.set_mtime("dest/a.txt", 1'000'000);
  const auto outcome = call("run_sync", folder_args(p("src"), p("dest")));
  ASSERT_TRUE(outcome.ok) << outcome.value.dump();
  const json& summary = outcome.value;
  EXPECT_EQ(summary["success"], true) << summary.dump();
  EXPECT_EQ(summary["files_copied"], 3);
  EXPECT_EQ(summary["log_path"], joined(p("dest"), "backup_report.txt"));
  EXPECT_TRUE(tree_.exists("dest/backup_report.txt"));
  EXPECT_EQ(tree_.read("dest/a.txt"), "alpha");
  // The replaced file was kept.
  ASSERT_TRUE(tree_.exists("dest/_KovaVersions"));
  EXPECT_EQ(files_in("dest/_KovaVersions"), 1U);

  const auto events = host_.events();
  ASSERT_FALSE(events.empty());
  for (const auto& event : events) EXPECT_EQ(event.name, "backup-progress");
  EXPECT_EQ(events.back().payload["is_finished"], true);
  EXPECT_EQ(events.back().payload["percent"], 100.0);
  EXPECT_FALSE(state_.running_flag->load());
}

// A restore's report keeps the separators the page sent ('/' on every
// platform); only the joint before the name is the platform's, and none is
// added after a trailing separator.
TEST_F(RunCommands, RunSyncKeepsTheCallersSeparatorsInTheReportPath) {
  const std::string dest = platform::to_forward_slashes(p("dest"));
  const struct {
    std::string destination;
    std::string expected;
  } rows[] = {
      {dest, dest + testing::kSeparator + "backup_report.txt"},
      {dest + "/", dest + "/backup_report.txt"},
      {" " + p("dest") + " ", joined(p("dest"), "backup_report.txt")},
  };
  for (const auto& row : rows) {
    const auto outcome = call("run_sync", folder_args(p("src"), row.destination));
    ASSERT_TRUE(outcome.ok) << outcome.value.dump();
    EXPECT_EQ(outcome.value["log_path"], row.expected) << row.destination;
  }
  EXPECT_EQ(tree_.read("dest/b.txt"), "bravo!");
}

// A job's report path has native separators throughout, whichever the page
// used for the destination or a chosen path.
TEST_F(RunCommands, RunProfileSyncReportPaths) {
  const std::string report = joined(p("dest"), "backup_report.txt");
  const std::string dest_slashed = platform::to_forward_slashes(p("dest"));
  const struct {
    std::string destination;
    std::string log_path;
    std::string expected;
  } rows[] = {
      {p("dest"), "", report},
      {p("dest"), "   ", report},
      {dest_slashed, "", report},
      {p("dest"), "  " + p("logs/run.txt") + " ", p("logs/run.txt")},  // the engine trims a chosen path
      {p("dest"), platform::to_forward_slashes(p("logs/other.txt")), p("logs/other.txt")},
  };
  for (const auto& row : rows) {
    const auto outcome = call("run_profile_sync", {{"profile", profile(row.destination, row.log_path)}});
    ASSERT_TRUE(outcome.ok) << outcome.value.dump();
    EXPECT_EQ(outcome.value["log_path"], row.expected) << "'" << row.log_path << "'";
    EXPECT_TRUE(std::filesystem::exists(testing::path_from_utf8(row.expected))) << row.expected;
  }
  // Each source folder lands in a sub-folder named after it.
  EXPECT_EQ(tree_.read("dest/src/b.txt"), "bravo!");
}

TEST_F(RunCommands, RunProfileSyncTakesVersionsFromTheProfile) {
  tree_.file("dest/src/a.txt", "old");
  tree_.set_mtime("dest/src/a.txt", 1'000'000);
  auto without_versions = profile(p("dest"));
  without_versions["keep_versions"] = false;
  ASSERT_TRUE(call("run_profile_sync", {{"profile", without_versions}}).ok);
  EXPECT_EQ(tree_.read("dest/src/a.txt"), "alpha");
  EXPECT_FALSE(tree_.exists("dest/src/_KovaVersions"));

  tree_.file("src/a.txt", "alpha, second edition");
  auto with_versions = profile(p("dest"));
  with_versions["keep_versions"] = true;
  ASSERT_TRUE(call("run_profile_sync", {{"profile", with_versions}}).ok);
  EXPECT_TRUE(tree_.exists("dest/src/_KovaVersions"));
}

TEST_F(RunCommands, BusyRunRefusesAfterValidationAndLeavesFlagsAlone) {
  state_.running_flag->store(true);
  state_.cancel_flag->store(true);
  state_.pause_flag->store(true);
  EXPECT_EQ(call("run_sync", folder_args(p("missing"), p("dest"))).error(),
            "Source path does not exist: " + p("missing"));
  EXPECT_EQ(call("run_sync", folder_args(p("src"), p("dest"))).error(),
            "A backup operation is already running!");
  EXPECT_EQ(call("run_profile_sync", {{"profile", profile(p("dest"))}}).error(),
            "A backup operation is already running!");
  EXPECT_TRUE(state_.running_flag->load());
  EXPECT_TRUE(state_.cancel_flag->load());
  EXPECT_TRUE(state_.pause_flag->load());
  EXPECT_EQ(files_in("dest"), 0U);
}

TEST_F(RunCommands, CancelOrPauseSentBeforeARunDoNotAffectIt) {
  ASSERT_TRUE(call("cancel_sync").ok);
  ASSERT_TRUE(call("pause_sync", {{"paused", true}}).ok);
  const auto outcome = call("run_profile_sync", {{"profile", profile(p("dest"))}});
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.value["success"], true) << outcome.value.dump();
  EXPECT_EQ(outcome.value["files_copied"], 3);
  EXPECT_FALSE(state_.cancel_flag->load());
  EXPECT_FALSE(state_.pause_flag->load());
}

// The first run pauses itself at its first progress report, so it is still
// running when the second one asks: exactly one is admitted.
TEST_F(RunCommands, TwoRunsStartedTogetherAdmitOne) {
  std::atomic<bool> paused_once{false};
  host_.on_event = [&](const testing::Event&) {
    if (!paused_once.exchange(true)) call("pause_sync", {{"paused", true}});
  };
  auto first = start("run_profile_sync", {{"profile", profile(p("dest"))}});
  auto second = start("run_profile_sync", {{"profile", profile(p("dest"))}});

  // Whichever was admitted stays paused, so the other one answers first.
  wait_for_replies(2);  // the pause the admitted run sent itself, and the refusal
  const bool first_refused = first.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  auto* refused = first_refused ? &first : &second;
  auto* admitted = first_refused ? &second : &first;
  EXPECT_EQ(refused->get().error(), "A backup operation is already running!");
  EXPECT_TRUE(state_.running_flag->load());
  EXPECT_TRUE(state_.pause_flag->load());  // the refusal touched no flag

  ASSERT_TRUE(call("pause_sync", {{"paused", false}}).ok);
  const auto summary = admitted->get();
  ASSERT_TRUE(summary.ok) << summary.value.dump();
  EXPECT_EQ(summary.value["files_copied"], 3);
  EXPECT_FALSE(state_.running_flag->load());
}

// A cancel sent right after a run command was answered true and the whole run
// went through: the run was admitted (and its flags cleared) only when a
// worker got to it. Admission now happens as the call is read, so with every
// worker busy the run waits admitted, and the cancel read after it applies.
TEST_F(RunCommands, CancelSentRightAfterARunStopsThatRun) {
  const json calls[] = {{{"cmd", "run_sync"}, {"args", folder_args(p("src"), p("dest"))}},
                        {{"cmd", "run_profile_sync"}, {"args", {{"profile", profile(p("dest"))}}}}};
  for (const json& run_call : calls) {
    const std::string command = run_call["cmd"];
    std::promise<void> release;
    const auto released = release.get_future().share();
    for (int i = 0; i < 4; ++i) tasks_.spawn([released] { released.wait(); });

    auto run = start(command, run_call["args"]);
    EXPECT_TRUE(state_.running_flag->load()) << command;
    EXPECT_EQ(call("cancel_sync").value, true);
    release.set_value();
    const auto outcome = run.get();
    ASSERT_TRUE(outcome.ok) << outcome.value.dump();
    EXPECT_EQ(outcome.value["files_copied"], 0) << command;
    EXPECT_EQ(outcome.value["success"], false) << command;
    EXPECT_EQ(outcome.value["errors"], json::array({"Operation cancelled by user"})) << command;
    EXPECT_FALSE(state_.running_flag->load()) << command;
  }
  EXPECT_EQ(files_in("dest"), 0U);
  EXPECT_FALSE(tree_.exists("dest/src"));
}

TEST_F(RunCommands, PauseHoldsTheRunBetweenItems) {
  std::atomic<bool> paused_once{false};
  host_.on_event = [&](const testing::Event&) {
    if (!paused_once.exchange(true)) call("pause_sync", {{"paused", true}});
  };
  auto run = start("run_sync", folder_args(p("src"), p("dest")));
  host_.wait_for_events(1);
  // Paused after the first file: nothing further is copied until resumed.
  EXPECT_EQ(files_in("dest"), 1U);
  EXPECT_EQ(host_.events().size(), 1U);
  ASSERT_TRUE(call("pause_sync", {{"paused", false}}).ok);
  const auto outcome = run.get();
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.value["files_copied"], 3);
  EXPECT_EQ(outcome.value["success"], true);
  EXPECT_EQ(files_in("dest"), 3U);
}

TEST_F(RunCommands, CancelStopsTheRunBeforeTheNextItem) {
  std::atomic<bool> cancelled_once{false};
  host_.on_event = [&](const testing::Event&) {
    if (!cancelled_once.exchange(true)) call("cancel_sync");
  };
  const auto outcome = call("run_sync", folder_args(p("src"), p("dest")));
  ASSERT_TRUE(outcome.ok) << outcome.value.dump();
  EXPECT_EQ(outcome.value["files_copied"], 1);
  EXPECT_EQ(outcome.value["success"], false);
  EXPECT_EQ(outcome.value["errors"], json::array({"Operation cancelled by user"}));
  EXPECT_EQ(files_in("dest"), 1U);
  EXPECT_FALSE(state_.running_flag->load());
}

TEST_F(RunCommands, FailingRunBodyStillClearsTheRunningFlag) {
  // Something the progress path does not absorb unwinds the whole body.
  host_.on_event = [](const testing::Event&) { throw 7; };
  const auto failed = call("run_sync", folder_args(p("src"), p("dest")));
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error(), "command run_sync failed");
  EXPECT_FALSE(state_.running_flag->load());

  host_.on_event = nullptr;
  const auto next = call("run_sync", folder_args(p("src"), p("dest")));
  ASSERT_TRUE(next.ok) << next.value.dump();
  EXPECT_EQ(next.value["success"], true);
}

TEST_F(RunCommands, ExitAppDuringARunClearsTheFlagWithoutWaiting) {
  std::atomic<bool> paused_once{false};
  host_.on_event = [&](const testing::Event&) {
    if (!paused_once.exchange(true)) call("pause_sync", {{"paused", true}});
  };
  auto run = start("run_sync", folder_args(p("src"), p("dest")));
  host_.wait_for_events(1);
  EXPECT_TRUE(call("exit_app").value.is_null());
  EXPECT_FALSE(state_.running_flag->load());
  EXPECT_EQ(host_.exit_codes, std::vector<int>{0});
  // The run sees the cancel flag while paused and stops.
  const auto outcome = run.get();
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.value["files_copied"], 1);
}

}  // namespace
}  // namespace kova::commands
