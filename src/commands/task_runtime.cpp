// Two pools of threads that grow on demand up to their limit: the workers for
// backup runs (a run holds one for its whole length) and the blocking pool
// for network transfers. Threads are created
// only when a job finds none idle, so a runtime that is never used costs
// nothing.
#include "commands/task_runtime.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace kova::commands {
namespace {

class ThreadPool {
 public:
  explicit ThreadPool(unsigned max_threads) : max_threads_(std::max(1U, max_threads)) {}

  ~ThreadPool() {
    wait_idle();
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    has_work_.notify_all();
    for (auto& thread : threads_) thread.join();
  }

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    // Start a thread before queueing so that a failure to create one leaves
    // the pool unchanged and the caller can answer the job itself.
    if (idle_ <= queue_.size() && threads_.size() < max_threads_) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        // With threads already running the job just waits its turn.
        if (threads_.empty()) throw;
      }
    }
    queue_.push_back(std::move(job));
    ++pending_;
    has_work_.notify_one();
  }

  void wait_idle() {
    std::unique_lock lock(mutex_);
    all_done_.wait(lock, [this] { return pending_ == 0; });
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      has_work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;  // stopping with nothing left to do
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        job();
      } catch (...) {
        // Jobs answer their own failures; a stray exception must not end the
        // process from a pool thread.
      }
      job = nullptr;  // release what the job captured before it counts as done
      lock.lock();
      if (--pending_ == 0) all_done_.notify_all();
    }
  }

  const unsigned max_threads_;
  std::mutex mutex_;
  std::condition_variable has_work_;
  std::condition_variable all_done_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t pending_ = 0;  // queued or running
  bool stopping_ = false;
};

}  // namespace

struct TaskRuntime::Pools {
  Pools(unsigned workers, unsigned blocking_threads) : blocking(blocking_threads), tasks(workers) {}
  ThreadPool blocking;
  ThreadPool tasks;
  // A lane is a pool of one thread: its queue keeps the order of the jobs.
  std::mutex lanes_mutex;
  std::map<std::string, std::unique_ptr<ThreadPool>, std::less<>> lanes;

  ThreadPool& lane(std::string_view name) {
    std::lock_guard lock(lanes_mutex);
    auto found = lanes.find(name);
    if (found == lanes.end()) found = lanes.emplace(std::string(name), std::make_unique<ThreadPool>(1)).first;
    return *found->second;
  }
};

TaskRuntime::TaskRuntime(unsigned workers, unsigned blocking_threads)
    : pools_(std::make_unique<Pools>(workers, blocking_threads)) {}

TaskRuntime::~TaskRuntime() = default;

void TaskRuntime::spawn(std::function<void()> task) { pools_->tasks.post(std::move(task)); }

void TaskRuntime::spawn_blocking(std::function<void()> job) { pools_->blocking.post(std::move(job)); }

void TaskRuntime::post_to_lane(std::string_view lane, std::function<void()> job) {
  pools_->lane(lane).post(std::move(job));
}

void TaskRuntime::wait_idle() {
  std::vector<ThreadPool*> lanes;
  {
    std::lock_guard lock(pools_->lanes_mutex);
    for (auto& [name, pool] : pools_->lanes) lanes.push_back(pool.get());
  }
  for (ThreadPool* lane : lanes) lane->wait_idle();
  pools_->tasks.wait_idle();
  pools_->blocking.wait_idle();
}

}  // namespace kova::commands
