// Running hand-made or planned backups in tests: a plan builder with the
// totals the planners would give, a harness that records every progress
// report, and checks shared by the run tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "engine/executor.h"
#include "engine/models.h"
#include "platform/file_stat.h"
#include "support/state_folder.h"

namespace kova::testing {

using models::ActionKind;
using models::BackupProgress;
using models::BackupSummary;
using models::PlannedItem;
using models::SyncPreview;
using sync_engine::ExecutionHooks;
using sync_engine::SyncAdvancedOptions;
namespace fs = std::filesystem;

inline std::string one_decimal(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored))
    names.push_back(utf8_of(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

inline bool has_temp_leftover(const fs::path& folder) {
  for (const auto& name : names_in(folder)) {
    if (name.rfind(".kova_tmp_", 0) == 0) return true;
  }
  return false;
}

// A plan built by hand, with the totals the planners would give it.
struct PlanBuilder {
  SyncPreview plan;

  PlanBuilder& copy(const std::string& relative, const std::string& source, const std::string& target,
                    std::uint64_t size, const std::string& reason = "New file to back up",
                    ActionKind action = ActionKind::CopyNew) {
    plan.items.push_back({relative, source, target, action, size, reason});
    plan.total_files_to_copy += 1;
    plan.total_bytes_to_copy += size;
    return *this;
  }
  PlanBuilder& folder(const std::string& relative, const std::string& source, const std::string& target) {
    plan.items.push_back({relative, source, target, ActionKind::CopyNew, 0, "New folder"});
    return *this;
  }
  PlanBuilder& remove(const std::string& relative, const std::string& path, std::uint64_t size,
                      ActionKind action = ActionKind::DeleteTarget) {
    PlannedItem item{relative, std::nullopt, std::nullopt, action, size, "Orphan file in destination (Exact Mirror)"};
    if (action == ActionKind::DeleteSource) {
      item.source_path = path;
    } else {
      item.dest_path = path;
    }
    plan.items.push_back(item);
    plan.total_files_to_delete += 1;
    plan.total_bytes_to_delete += size;
    return *this;
  }
  SyncPreview build() const { return plan; }
};

// The plan with what stands now at each item's place recorded as what the
// plan saw there, for items that carry nothing yet (plans made by hand): a
// run then checks each item's place at its turn as it does for a planner's
// plan.
inline SyncPreview with_seen(SyncPreview plan) {
  for (PlannedItem& item : plan.items) {
    if (item.seen) continue;
    const bool source_side = item.action == ActionKind::DeleteSource;
    const std::optional<std::string>& place = source_side ? item.source_path : item.dest_path;
    if (!place) continue;
    models::SeenEntry seen;
    if (const auto now = platform::stat_path(*place, false)) {
      seen.exists = true;
      seen.is_dir = now->kind == platform::FileKind::Directory;
      seen.size = seen.is_dir ? 0 : now->size;
      seen.modified = now->mtime;
    }
    item.seen = seen;
  }
  return plan;
}

// One run with its flags, options and every progress report it sent.
struct Harness {
  explicit Harness(unsigned threads = sync_engine::kDefaultFlushThreads) : flush_threads(threads) {}

  unsigned flush_threads;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> pause = std::make_shared<std::atomic<bool>>(false);
  SyncAdvancedOptions options;
  ExecutionHooks hooks;
  std::vector<BackupProgress> reports;
  std::function<void(const BackupProgress&)> on_report;

  BackupSummary run(const SyncPreview& plan) {
    return execute_sync_with_hooks(
        plan, cancel, pause, options,
        [this](BackupProgress progress) {
          reports.push_back(progress);
          if (on_report) on_report(reports.back());
        },
        hooks, flush_threads);
  }

  std::vector<std::string> reported_files() const {
    std::vector<std::string> files;
    for (const auto& r : reports) {
      if (!r.is_finished) files.push_back(r.current_file);
    }
    return files;
  }
};

// Tests of runs take the number of flushing threads as their parameter and
// run with one (a copy written ahead then waits longest for its flush) and
// with the default number: what a run reports and changes must not depend
// on it.
// Each has a state folder of its own, so that no other test program's run
// sweeps the leftovers it looks at.
class RunTest : public ::testing::TestWithParam<unsigned> {
 protected:
  ScopedStateFolder state_;
};

inline const auto kFlushThreadCounts = ::testing::Values(1U, sync_engine::kDefaultFlushThreads);

inline std::string flush_threads_name(const ::testing::TestParamInfo<unsigned>& info) {
  return std::to_string(info.param) + (info.param == 1 ? "FlushThread" : "FlushThreads");
}

inline void expect_final_report(const Harness& h, const BackupSummary& summary) {
  ASSERT_FALSE(h.reports.empty());
  const BackupProgress& last = h.reports.back();
  EXPECT_TRUE(last.is_finished);
  EXPECT_EQ(last.current_file, "");
  EXPECT_EQ(last.percent, 100.0F);
  EXPECT_EQ(last.speed_mb_s, 0.0);
  const std::string expected =
      summary.errors.empty()
          ? "Backup completed successfully in " + one_decimal(summary.elapsed_seconds) + "s!"
          : "Backup completed with " + std::to_string(summary.errors.size()) + " warning(s) in " +
                one_decimal(summary.elapsed_seconds) + "s";
  EXPECT_EQ(last.message, expected);
  for (std::size_t i = 0; i + 1 < h.reports.size(); ++i) EXPECT_FALSE(h.reports[i].is_finished);
}

}  // namespace kova::testing
