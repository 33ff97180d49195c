// Flushing staged copies to stable storage on a few threads of their own, in
// the order they were handed over, while the run writes the next files. A
// flush is the longest part of copying a small file, and a disk takes several
// at once in about the time of one. What a flush decides (its error) is read
// back by the run in plan order; nothing here reports or renames.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/atomic_copy.h"

namespace kova::sync_engine {

// One copy waiting for its flush. It stays where the run put it; the pool
// only uses it between submit() and the end of wait() or abandon().
struct FlushJob {
  FlushJob(StagedCopy staged, std::optional<platform::OsError> injected)
      : copy(std::move(staged)), fault(injected) {}
  StagedCopy copy;
  // When set, the flush fails with it instead of flushing (a test's seam).
  std::optional<platform::OsError> fault;
  // Set by the flush; read after wait().
  std::optional<CopyError> error;

 private:
  friend class FlushPool;
  enum class State { Queued, Running, Done } state = State::Queued;
};

class FlushPool {
 public:
  // At least one thread.
  explicit FlushPool(unsigned threads);
  // Every job must have been waited for or abandoned before.
  ~FlushPool();
  FlushPool(const FlushPool&) = delete;
  FlushPool& operator=(const FlushPool&) = delete;

  void submit(FlushJob& job);
  // Returns once the job's flush has ended; one that no thread has taken yet
  // is flushed by the caller.
  void wait(FlushJob& job);
  // A job whose copy will not be used: one still queued is never flushed,
  // one being flushed is waited for. Afterwards the job may be dropped,
  // which removes its temporary file.
  void abandon(FlushJob& job);

 private:
  void work();
  FlushJob* take(std::unique_lock<std::mutex>& lock);  // nothing when stopping
  void run(FlushJob& job);

  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable done_;
  std::deque<FlushJob*> queue_;
  bool stopping_ = false;
  int sleeping_ = 0;  // threads waiting for a job
  int waiting_ = 0;   // callers waiting for a flush to end
  // How long flushes have taken lately; taken as long until one is measured.
  std::chrono::nanoseconds average_ = std::chrono::milliseconds(1);
  std::vector<std::thread> threads_;
};

}  // namespace kova::sync_engine
