// Carrying out a backup plan: deletions, folder creation and atomic file
// copies, item by item in plan order, with kept versions, size verification,
// cancel and pause, a progress report after each item, and the log report at
// the end. A run never fails as a whole: every problem becomes a message in
// the summary, and only a cancellation or a full destination disk stops it.
// It changes only what the plan saw: an item whose target, or whose entry to
// delete, is no longer what its plan recorded there is left out ("Changed
// since the preview: {}"), so work done since the preview is never lost.
// Before its first item it removes what killed runs left behind, as their
// journals show (temp_journal.h). Before it reports, every folder whose
// entries it changed is flushed to stable storage, once.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/atomic_copy.h"
#include "engine/models.h"

namespace kova::sync_engine {

struct SyncAdvancedOptions {
  // "all" or "full_audit" put the detailed audit trail into the report.
  std::string log_level;
  // Where to write the report; absent or blank: no report.
  std::optional<std::string> log_path;
  bool keep_versions = false;
  bool verify_copy = false;
};

using ProgressCallback = std::function<void(models::BackupProgress)>;

// Runs the plan on the calling thread. The flags are only read: the cancel
// flag before each item and each copied block, the pause flag before each
// item. on_progress is called synchronously after each item (except one that
// only creates a folder) and once more, marked finished, at the end.
// While one copy waits for its turn, its flush to stable storage runs on a
// few threads of the run's own and the next copies are written to their
// temporary files; what the run changes and reports happens at each item's
// turn on the calling thread, in plan order, as if nothing ran ahead.
models::BackupSummary execute_sync_advanced(const models::SyncPreview& plan,
                                            const std::shared_ptr<std::atomic<bool>>& cancel_flag,
                                            const std::shared_ptr<std::atomic<bool>>& pause_flag,
                                            const SyncAdvancedOptions& options, const ProgressCallback& on_progress);

// Points at which a test can observe or steer a run without waiting on a
// clock. Empty members keep the ordinary behaviour.
struct ExecutionHooks {
  // One step of the pause wait; ordinarily an 80 ms sleep.
  std::function<void()> pause_step;
  // Passed to every file copy of the run, on the calling thread; a copy
  // written ahead of its turn calls it then.
  BlockObserver block_observer;
  // Called with the target after a successful copy, before its size check.
  std::function<void(const std::string& target)> after_copy;
  // Called with the target when a copy is handed over to be flushed; an
  // error it returns is what the flush fails with instead (a full disk or a
  // failing device, which cannot be made to happen at that moment).
  std::function<std::optional<platform::OsError>(const std::string& target)> flush_fault;
  // Called with a folder's path once its entries are flushed to stable
  // storage (a power cut cannot be made to happen at a test's moment).
  std::function<void(const std::string& folder)> folder_flushed;
};

// How many copies are flushed to stable storage at once while the next ones
// are written. Nothing a run reports or changes depends on it, only its speed.
inline constexpr unsigned kDefaultFlushThreads = 4;

models::BackupSummary execute_sync_with_hooks(const models::SyncPreview& plan,
                                              const std::shared_ptr<std::atomic<bool>>& cancel_flag,
                                              const std::shared_ptr<std::atomic<bool>>& pause_flag,
                                              const SyncAdvancedOptions& options,
                                              const ProgressCallback& on_progress, const ExecutionHooks& hooks,
                                              unsigned flush_threads = kDefaultFlushThreads);

}  // namespace kova::sync_engine
