// The asynchronous task runtime: a pool of worker threads for backup runs, a
// second pool for blocking work (network transfers), and named lanes: one
// thread each, running the jobs posted to it one after another in the order
// they came. A job answers its own call, so nothing waits on one pool for
// another.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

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

  // Queues a job on the lane of that name (made on first use). Jobs of one
  // lane run one at a time, in the order they were posted.
  void post_to_lane(std::string_view lane, std::function<void()> job);

  // Blocks until every spawned task and every lane's job has finished.
  void wait_idle();

 private:
  struct Pools;
  std::unique_ptr<Pools> pools_;
};

}  // namespace kova::commands
