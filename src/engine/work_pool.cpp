#include "engine/work_pool.h"

#include <algorithm>
#include <utility>

#include "platform/process.h"

namespace kova::engine {

unsigned WorkPool::default_threads() {
  // The processors this process may use: under taskset or a cpuset, more
  // threads than that only take turns.
  return std::clamp(platform::usable_processors(), 1u, 8u);
}

WorkPool::WorkPool(unsigned threads) : threads_(std::max(threads, 1u)) {
  workers_.reserve(threads_ - 1);
  for (unsigned i = 1; i < threads_; ++i) workers_.emplace_back([this] { worker_loop(); });
}

WorkPool::~WorkPool() {
  {
    std::unique_lock lock(mutex_);
    // Whatever is still queued runs before the workers go; a task may hold
    // references into its submitter's frame.
    all_done_.wait(lock, [this] { return pending_ == 0 || workers_.empty(); });
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (auto& worker : workers_) worker.join();
  // Without workers nobody ran the queue; run it here so no task is dropped.
  while (!queue_.empty()) {
    auto task = std::move(queue_.back());
    queue_.pop_back();
    run(task);
  }
}

void WorkPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    ++pending_;
  }
  work_ready_.notify_one();
}

void WorkPool::run(std::function<void()>& task) {
  try {
    task();
  } catch (...) {
    std::lock_guard lock(mutex_);
    if (!first_error_) first_error_ = std::current_exception();
  }
  task = nullptr;  // release captures before the task counts as finished
  bool finished = false;
  {
    std::lock_guard lock(mutex_);
    finished = --pending_ == 0;
  }
  if (finished) {
    all_done_.notify_all();
    work_ready_.notify_all();  // wakes a waiter parked on work_ready_
  }
}

void WorkPool::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping and nothing left
    auto task = std::move(queue_.back());
    queue_.pop_back();
    lock.unlock();
    run(task);
    lock.lock();
  }
}

void WorkPool::wait() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      auto task = std::move(queue_.back());
      queue_.pop_back();
      lock.unlock();
      run(task);
      lock.lock();
      continue;
    }
    if (pending_ == 0) break;
    // Others are still running tasks that may submit more; wake on either.
    work_ready_.wait(lock, [this] { return pending_ == 0 || !queue_.empty(); });
  }
  if (first_error_) {
    auto error = std::exchange(first_error_, nullptr);
    lock.unlock();
    std::rethrow_exception(error);
  }
}

}  // namespace kova::engine
