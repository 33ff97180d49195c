// Plan safety where only Linux can make the case: the destination reached
// through a second mount of the source's disk (a bind mount), made in a
// mount namespace of the test's own.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/planner.h"
#include "engine/quoted_path.h"
#include "support/plan_testing.h"
#include "support/run_harness.h"
#include "support/temp_tree.h"
#include "support/tree_digest.h"

namespace kova::sync_engine {
namespace {

namespace fs = std::filesystem;
using kova::testing::Harness;
using kova::testing::keys_of;
using kova::testing::TempTree;
using kova::testing::tree_digest;
using models::MissingFilePolicy;
using models::SyncMode;
using models::SyncPreview;

constexpr auto kSafe = SyncMode::SafeBackup;
constexpr auto kRestore = MissingFilePolicy::RestoreToDestination;

// A folder outside the run's trees is compared before and after every case.
class PlanSafety : public kova::testing::RunTest {
 protected:
  PlanSafety() {
    tree_.file("outside/secret.txt", "outside secret");
    before_ = tree_digest(tree_.path("outside"));
  }
  void TearDown() override {
    EXPECT_EQ(tree_digest(tree_.path("outside")), before_) << "the run changed a folder outside its trees";
  }

  std::string p(std::string_view relative) const { return tree_.text(relative); }

  // Runs the plan as the run commands do: the report at the top of the
  // destination, versions kept.
  void run(const SyncPreview& plan, std::string_view destination) const {
    Harness h(GetParam());
    h.options.log_path = p(destination) + "/backup_report.txt";
    h.options.log_level = "all";
    h.options.keep_versions = true;
    (void)h.run(plan);
  }

  TempTree tree_;
  std::vector<std::string> before_;
};

INSTANTIATE_TEST_SUITE_P(FlushThreads, PlanSafety, kova::testing::kFlushThreadCounts,
                         kova::testing::flush_threads_name);

// The scan of the source never enters the folder the backup is written to
// when that folder is reached through a second mount of the source's disk,
// in a mount namespace of the test's own where the machine allows one.
TEST_P(PlanSafety, SourceScanNeverEntersTheDestinationReachedThroughABindMount) {
  tree_.file("src/a.txt", "a");
  tree_.dir("alias");
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(channel[0]);
    auto skip = [&](const char* what) {
      const std::string reason = std::string(what) + ": " + std::strerror(errno);
      (void)!::write(channel[1], reason.data(), reason.size());
      ::_exit(77);
    };
    if (::unshare(CLONE_NEWNS) != 0) skip("unshare(CLONE_NEWNS)");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) skip("making / private");
    if (::mount(p("src").c_str(), p("alias").c_str(), nullptr, MS_BIND, nullptr) != 0) skip("bind mount");
    tree_.dir("alias/backup");
    for (int round = 0; round < 2; ++round) {
      const SyncPreview plan =
          generate_preview_with_exclusions(p("src"), p("alias/backup"), kSafe, kRestore, {});
      for (const auto& key : keys_of(plan)) EXPECT_NE(key.rfind("backup", 0), 0U) << key;
      EXPECT_EQ(plan.problems, std::vector<std::string>{"Left out " + quoted_path(p("src/backup")) +
                                                        ": it is the folder the backup is written to"});
      (void)run(plan, "alias/backup");
    }
    EXPECT_EQ(tree_.read("src/backup/a.txt"), "a");
    EXPECT_FALSE(tree_.exists("src/backup/backup"));
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  ::close(channel[1]);
  std::string reason;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(channel[0], buffer, sizeof buffer)) > 0)
    reason.append(buffer, static_cast<std::size_t>(n));
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
    GTEST_SKIP() << "no private mount namespace here: " << reason;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the check failed in the child (see above)";
  fs::remove_all(tree_.path("src/backup"));
}

}  // namespace
}  // namespace kova::sync_engine
