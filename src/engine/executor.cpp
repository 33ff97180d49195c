#include "engine/executor.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "engine/file_versions.h"
#include "engine/log_report.h"
#include "engine/quoted_path.h"
#include "engine/white_space.h"
#include "platform/file_stat.h"
#include "platform/files_extra.h"

namespace kova::sync_engine {
namespace {

using models::ActionKind;
using models::BackupProgress;
using models::BackupSummary;
using models::PlannedItem;
using models::SyncPreview;
using platform::FileKind;

constexpr auto kPauseStep = std::chrono::milliseconds(80);

bool is_set(const std::shared_ptr<std::atomic<bool>>& flag) { return flag && flag->load(); }

std::string one_decimal(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

// The state of one run; lives for one call.
class Run {
 public:
  Run(const SyncPreview& plan, const std::shared_ptr<std::atomic<bool>>& cancel_flag,
      const std::shared_ptr<std::atomic<bool>>& pause_flag, const SyncAdvancedOptions& options,
      const ProgressCallback& on_progress, const ExecutionHooks& hooks)
      : plan_(plan),
        cancel_flag_(cancel_flag),
        pause_flag_(pause_flag),
        options_(options),
        on_progress_(on_progress),
        hooks_(hooks),
        start_(std::chrono::steady_clock::now()),
        total_files_(plan.total_files_to_copy + plan.total_files_to_delete),
        total_bytes_(plan.total_bytes_to_copy + plan.total_bytes_to_delete) {}

  BackupSummary execute() {
    for (const PlannedItem& item : plan_.items) {
      if (!wait_while_paused()) {
        errors_.emplace_back("Operation cancelled by user");
        break;
      }
      const Outcome outcome = process(item);
      if (outcome == Outcome::Halt) break;
      if (outcome == Outcome::Report) report(item);
    }
    return finish();
  }

 private:
  enum class Outcome { Report, Silent, Halt };

  // False when the run is to stop: the cancel flag was seen before the item,
  // or during a pause.
  bool wait_while_paused() {
    if (is_set(cancel_flag_)) return false;
    while (is_set(pause_flag_) && !is_set(cancel_flag_)) {
      if (hooks_.pause_step) {
        hooks_.pause_step();
      } else {
        std::this_thread::sleep_for(kPauseStep);
      }
    }
    return !is_set(cancel_flag_);
  }

  Outcome process(const PlannedItem& item) {
    switch (item.action) {
      case ActionKind::DeleteTarget:
        if (item.dest_path) remove_entry(*item.dest_path, item.relative_path, false);
        return Outcome::Report;
      case ActionKind::DeleteSource:
        if (item.source_path) remove_entry(*item.source_path, item.relative_path, true);
        return Outcome::Report;
      case ActionKind::CopyNew:
      case ActionKind::UpdateModified:
        if (!item.source_path || !item.dest_path) return Outcome::Report;
        return copy_entry(item);
      case ActionKind::SkipIdentical:
        return Outcome::Report;
    }
    return Outcome::Report;
  }

  void remove_entry(const std::string& path, const std::string& relative, bool source_side) {
    const auto found = platform::stat_path(path, true);
    if (!found) return;  // gone already, or unreadable: nothing to remove
    if (found->kind == FileKind::Regular) {
      if (auto removed = platform::remove_file(path); removed) {
        ++files_deleted_;
        ++files_completed_;
        audit_.push_back((source_side ? "[DELETED SOURCE] " : "[DELETED] ") + relative);
      } else if (!removed.error().is_not_found()) {
        errors_.push_back("Error deleting file " + quoted_path(path) + ": " + removed.error().message());
      }
    } else if (found->kind == FileKind::Directory) {
      // Only an empty folder goes: the run never removes content it was not
      // told to remove, so a folder that gained entries stays and says so.
      if (auto removed = platform::remove_empty_directory(path); removed) {
        ++files_completed_;
        audit_.push_back((source_side ? "[DELETED SOURCE DIR] " : "[DELETED DIR] ") + relative);
      } else if (!removed.error().is_not_found()) {
        errors_.push_back("Error deleting directory " + quoted_path(path) + ": " + removed.error().message());
      }
    }
  }

  Outcome copy_entry(const PlannedItem& item) {
    const std::string& source = *item.source_path;
    const std::string& target = *item.dest_path;
    if (auto kind = platform::stat_path(source, true); kind && kind->kind == FileKind::Directory) {
      if (auto made = platform::create_directories(target); !made) {
        errors_.push_back("Failed to create folder " + quoted_path(target) + ": " + made.error().message());
      }
      return Outcome::Silent;
    }

    const auto parent = parent_of(target);
    if (parent && !parent->empty() && !platform::stat_path(*parent, true)) {
      // A failure here surfaces as the copy's own error.
      (void)platform::create_directories(*parent);
    }

    std::optional<std::string> version;
    if (options_.keep_versions && parent) {
      if (auto existing = platform::stat_path(target, true); existing && existing->kind == FileKind::Regular) {
        version = keep_version(target, std::chrono::system_clock::now());
      }
    }

    const std::atomic<bool> never_cancelled{false};
    const std::atomic<bool>& cancel = cancel_flag_ ? *cancel_flag_ : never_cancelled;
    auto copied = copy_file_atomic(source, target, cancel, hooks_.block_observer);
    if (!copied) {
      if (version) restore_version(*version, target);
      const CopyError& error = copied.error();
      if (error.is_disk_full()) {
        std::string message =
            "CRITICAL: Destination disk is full. Backup halted safely to prevent data loss. Error on " +
            quoted_path(target);
        audit_.push_back("[CRITICAL] " + message);
        errors_.push_back(std::move(message));
        return Outcome::Halt;
      }
      std::string message = "Error copying " + quoted_path(source) + ": " + error.message();
      audit_.push_back("[ERROR] " + message);
      errors_.push_back(std::move(message));
      return Outcome::Report;
    }

    const std::uint64_t written = *copied;
    if (hooks_.after_copy) hooks_.after_copy(target);
    if (options_.verify_copy) {
      const auto check = platform::stat_path(target, true);
      if (!check || check->size != written) {
        std::string message = "Verification failed for " + quoted_path(target);
        audit_.push_back("[ERROR] " + message);
        errors_.push_back(std::move(message));
        if (version) restore_version(*version, target);
        return Outcome::Report;
      }
    }
    ++files_copied_;
    ++files_completed_;
    bytes_transferred_ += written;
    bytes_completed_ += written;
    audit_.push_back("[COPIED] " + item.relative_path + " (" + std::to_string(written) + " bytes)");
    return Outcome::Report;
  }

  double elapsed_seconds() const {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
    return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1'000'000'000.0;
  }

  float percent() const {
    if (total_bytes_ > 0) {
      return static_cast<float>(bytes_completed_) / static_cast<float>(total_bytes_) * 100.0F;
    }
    if (total_files_ > 0) {
      return static_cast<float>(files_completed_) / static_cast<float>(total_files_) * 100.0F;
    }
    return 100.0F;
  }

  void report(const PlannedItem& item) {
    if (!on_progress_) return;
    BackupProgress progress;
    progress.current_file = item.relative_path;
    progress.files_completed = files_completed_;
    progress.total_files = total_files_;
    progress.bytes_completed = bytes_completed_;
    progress.total_bytes = total_bytes_;
    progress.percent = percent();
    const double elapsed = elapsed_seconds();
    progress.speed_mb_s = elapsed > 0.0 ? static_cast<double>(bytes_transferred_) / 1048576.0 / elapsed : 0.0;
    progress.is_finished = false;
    progress.message = item.reason + ": " + item.relative_path;
    on_progress_(std::move(progress));
  }

  BackupSummary finish() {
    const double elapsed = elapsed_seconds();
    BackupSummary summary;
    summary.success = errors_.empty();
    summary.files_copied = files_copied_;
    summary.files_deleted = files_deleted_;
    summary.bytes_transferred = bytes_transferred_;
    summary.errors = errors_;
    summary.elapsed_seconds = elapsed;
    summary.log_path = "";

    if (options_.log_path) {
      const std::string path = std::string(text::trim_white_space(*options_.log_path));
      if (!path.empty()) {
        const bool errors_only = !(options_.log_level == "all" || options_.log_level == "full_audit");
        // The report shows the run as it stood before the report itself.
        if (auto written = write_backup_log(path, summary, audit_, errors_only); written) {
          summary.log_path = path;
        } else {
          summary.errors.push_back("Failed to write log file to " + path + ": " + written.error().message());
        }
      }
    }
    summary.success = summary.errors.empty();

    if (on_progress_) {
      BackupProgress last;
      last.current_file = "";
      last.files_completed = files_completed_;
      last.total_files = total_files_;
      last.bytes_completed = bytes_completed_;
      last.total_bytes = total_bytes_;
      last.percent = 100.0F;
      last.speed_mb_s = 0.0;
      last.is_finished = true;
      last.message = summary.errors.empty()
                         ? "Backup completed successfully in " + one_decimal(elapsed) + "s!"
                         : "Backup completed with " + std::to_string(summary.errors.size()) + " warning(s) in " +
                               one_decimal(elapsed) + "s";
      on_progress_(std::move(last));
    }
    return summary;
  }

  const SyncPreview& plan_;
  const std::shared_ptr<std::atomic<bool>>& cancel_flag_;
  const std::shared_ptr<std::atomic<bool>>& pause_flag_;
  const SyncAdvancedOptions& options_;
  const ProgressCallback& on_progress_;
  const ExecutionHooks& hooks_;

  const std::chrono::steady_clock::time_point start_;
  const std::uint64_t total_files_;
  const std::uint64_t total_bytes_;
  std::uint64_t files_copied_ = 0;
  std::uint64_t files_deleted_ = 0;
  std::uint64_t bytes_transferred_ = 0;
  std::uint64_t files_completed_ = 0;
  std::uint64_t bytes_completed_ = 0;
  std::vector<std::string> errors_;
  std::vector<std::string> audit_;
};

}  // namespace

models::BackupSummary execute_sync_with_hooks(const models::SyncPreview& plan,
                                              const std::shared_ptr<std::atomic<bool>>& cancel_flag,
                                              const std::shared_ptr<std::atomic<bool>>& pause_flag,
                                              const SyncAdvancedOptions& options,
                                              const ProgressCallback& on_progress, const ExecutionHooks& hooks) {
  return Run(plan, cancel_flag, pause_flag, options, on_progress, hooks).execute();
}

models::BackupSummary execute_sync_advanced(const models::SyncPreview& plan,
                                            const std::shared_ptr<std::atomic<bool>>& cancel_flag,
                                            const std::shared_ptr<std::atomic<bool>>& pause_flag,
                                            const SyncAdvancedOptions& options, const ProgressCallback& on_progress) {
  return execute_sync_with_hooks(plan, cancel_flag, pause_flag, options, on_progress, ExecutionHooks{});
}

}  // namespace kova::sync_engine
