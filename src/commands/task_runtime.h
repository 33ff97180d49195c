// The asynchronous task runtime: a pool of worker threads for asynchronous
// commands, a second pool for blocking work (network transfers) that a
// worker hands off and waits for, and named lanes: one thread each, running
// the jobs posted to it one after another in the order they came.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string_view>
#include <type_traits>

namespace kova::commands {

class TaskRuntime {
 public:
  TaskRuntime(unsigned workers, unsigned blocking_threads);
  ~TaskRuntime();  // waits for every task that was started
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Starts a task on a worker thread and returns at once.
  void spawn(std::function<void()> task);

  // Queues a job on the lane of that name (made on first use). Jobs of one
  // lane run one at a time, in the order they were posted.
  void post_to_lane(std::string_view lane, std::function<void()> job);

  // Runs the function on the blocking pool and waits for its result.
  template <typename F>
  auto run_blocking(F&& function) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(function));
    auto result = task->get_future();
    post_blocking([task] { (*task)(); });
    return result.get();
  }

  // Blocks until every spawned task and every lane's job has finished.
  void wait_idle();

 private:
  void post_blocking(std::function<void()> job);

  struct Pools;
  std::unique_ptr<Pools> pools_;
};

}  // namespace kova::commands
