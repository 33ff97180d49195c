#include "engine/flush_pool.h"

#include <algorithm>
#include <chrono>

namespace kova::sync_engine {
namespace {

// A flush on a RAM-backed file system returns at once, and waking a thread
// that sleeps then costs more than the flush itself. While flushes take less
// than this on average, a queued one is left to the caller, who flushes it
// at its turn.
constexpr std::chrono::nanoseconds kQuickFlush = std::chrono::microseconds(100);

}  // namespace

FlushPool::FlushPool(unsigned threads) {
  threads_.reserve(std::max(threads, 1U));
  for (unsigned i = 0; i < std::max(threads, 1U); ++i) threads_.emplace_back([this] { work(); });
}

FlushPool::~FlushPool() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void FlushPool::submit(FlushJob& job) {
  bool wake = false;
  {
    const std::lock_guard lock(mutex_);
    job.state = FlushJob::State::Queued;
    queue_.push_back(&job);
    wake = sleeping_ > 0 && average_ >= kQuickFlush;
  }
  if (wake) queued_.notify_one();
}

void FlushPool::wait(FlushJob& job) {
  std::unique_lock lock(mutex_);
  if (job.state == FlushJob::State::Queued) {
    // Nobody has taken it yet: flushing it here is quicker than waiting for
    // a thread to wake up for it.
    queue_.erase(std::find(queue_.begin(), queue_.end(), &job));
    job.state = FlushJob::State::Running;
    lock.unlock();
    run(job);
    return;
  }
  ++waiting_;
  done_.wait(lock, [&] { return job.state == FlushJob::State::Done; });
  --waiting_;
}

void FlushPool::abandon(FlushJob& job) {
  std::unique_lock lock(mutex_);
  if (job.state == FlushJob::State::Queued) {
    queue_.erase(std::find(queue_.begin(), queue_.end(), &job));
    job.state = FlushJob::State::Done;
    return;
  }
  ++waiting_;
  done_.wait(lock, [&] { return job.state == FlushJob::State::Done; });
  --waiting_;
}

void FlushPool::run(FlushJob& job) {
  const auto start = std::chrono::steady_clock::now();
  auto flushed = job.fault ? Result<void, CopyError>(Err{CopyError::from(*job.fault)}) : job.copy.flush();
  const auto took = std::chrono::steady_clock::now() - start;
  bool wake = false;
  {
    const std::lock_guard lock(mutex_);
    average_ += (took - average_) / 8;
    if (!flushed) job.error = flushed.error();
    job.state = FlushJob::State::Done;
    wake = waiting_ > 0;
  }
  if (wake) done_.notify_all();
}

FlushJob* FlushPool::take(std::unique_lock<std::mutex>& lock) {
  ++sleeping_;
  queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
  --sleeping_;
  if (queue_.empty()) return nullptr;
  FlushJob* job = queue_.front();
  queue_.pop_front();
  job->state = FlushJob::State::Running;
  return job;
}

void FlushPool::work() {
  std::unique_lock lock(mutex_);
  while (FlushJob* job = take(lock)) {
    lock.unlock();
    run(*job);
    lock.lock();
  }
}

}  // namespace kova::sync_engine
