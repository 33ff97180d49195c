// The asynchronous task runtime: a pool of worker threads for backup runs and
// a second pool for blocking work (network transfers). A job of either pool
// answers its own call, so nothing waits on one pool for the other.
#pragma once

#include <functional>
#include <memory>

namespace kova::commands {

class TaskRuntime {
 public:
  TaskRuntime(unsigned workers, unsigned blocking_threads);
  ~TaskRuntime();  // waits for every task that was started
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Starts a task on a worker thread and returns at once.
  void spawn(std::function<void()> task);

  // Starts a job on the blocking pool and returns at once. Jobs there wait
  // on the network; they never hold a worker while they do.
  void spawn_blocking(std::function<void()> job);

  // Blocks until every spawned task has finished.
  void wait_idle();

 private:
  struct Pools;
  std::unique_ptr<Pools> pools_;
};

}  // namespace kova::commands
