// A small bounded pool of threads for walks that fan out: a task may submit
// further tasks (one per sub-folder, say) and wait() returns once every task,
// including those submitted while it ran, has finished.
//
// The pool owns threads() - 1 worker threads; the thread that calls wait() runs
// tasks too, so threads() is the number of tasks that run at once. With one
// thread there are no workers and wait() runs every task on the calling thread
// in last-in-first-out order, which gives a plain sequential walk.
//
// Tasks are taken last-in-first-out so a tree walk stays close to depth-first
// and the queue stays small. A task must not call wait() itself. The first
// exception thrown by a task is kept and rethrown by wait(); the remaining
// tasks still run so that nothing is left half-submitted.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kova::engine {

class WorkPool {
 public:
  // min(8, the processors this process may run on), at least 1.
  static unsigned default_threads();

  explicit WorkPool(unsigned threads = default_threads());
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  unsigned threads() const { return threads_; }

  // Queues a task. Safe to call from any thread, including from a running task.
  void submit(std::function<void()> task);

  // Runs queued tasks on the calling thread until every submitted task has
  // finished, then rethrows the first exception a task threw, if any. The pool
  // can be used again afterwards.
  void wait();

 private:
  void worker_loop();
  void run(std::function<void()>& task);

  unsigned threads_;
  std::mutex mutex_;
  std::condition_variable work_ready_;  // a task was queued, or the pool is stopping
  std::condition_variable all_done_;    // pending_ reached zero
  std::vector<std::function<void()>> queue_;
  std::size_t pending_ = 0;             // queued plus running
  bool stopping_ = false;
  std::exception_ptr first_error_;
  std::vector<std::thread> workers_;
};

}  // namespace kova::engine
