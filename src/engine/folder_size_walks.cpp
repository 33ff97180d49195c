#include "engine/folder_size_walks.h"

#include <optional>
#include <system_error>
#include <tuple>
#include <utility>

#include "engine/dir_size_walk.h"
#include "engine/format_bytes.h"
#include "platform/process.h"

namespace kova::scanner {

struct FolderSizeWalks::Request {
  Each each;
  Done done;
  // Guards the fields below and serialises this request's callbacks.
  std::mutex mutex;
  std::vector<models::FolderSize> results;
  std::size_t remaining = 0;
};

struct FolderSizeWalks::Job {
  std::uint64_t id = 0;
  std::string path;
  // Urgency: the newest request waiting for it, and its place in that request.
  std::uint64_t request = 0;
  std::size_t position = 0;
  std::vector<std::pair<std::shared_ptr<Request>, std::size_t>> waiters;  // request, index into its results
  std::optional<DirSizeWalk> walk;  // made on its first slice
};

bool FolderSizeWalks::Urgency::operator()(const std::shared_ptr<Job>& a, const std::shared_ptr<Job>& b) const {
  return std::tuple(b->request, a->position, a->id) < std::tuple(a->request, b->position, b->id);
}

FolderSizeWalks::FolderSizeWalks(unsigned threads) : thread_count_(threads == 0 ? 1 : threads) {}

FolderSizeWalks::~FolderSizeWalks() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  has_work_.notify_all();
  idle_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void FolderSizeWalks::set_slice_hook(SliceHook hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

void FolderSizeWalks::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return stopping_ || (unfinished_.empty() && finishing_ == 0); });
}

void FolderSizeWalks::submit(std::vector<std::string> paths, Each each, Done done) {
  if (paths.empty()) {
    done({});
    return;
  }
  auto request = std::make_shared<Request>();
  request->each = std::move(each);
  request->done = std::move(done);
  request->results.resize(paths.size());
  request->remaining = paths.size();

  std::lock_guard lock(mutex_);
  start_threads();
  const std::uint64_t number = ++next_request_;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto found = unfinished_.find(paths[i]);
    std::shared_ptr<Job> job;
    if (found != unfinished_.end()) {
      job = found->second;
      // Re-placed by its new urgency; a running job takes it back to the
      // queue after its slice.
      const bool queued = ready_.erase(job) != 0;
      if (job->request != number) {
        job->request = number;
        job->position = i;
      }
      if (queued) ready_.insert(job);
    } else {
      job = std::make_shared<Job>();
      job->id = ++next_job_;
      job->path = paths[i];
      job->request = number;
      job->position = i;
      unfinished_.emplace(paths[i], job);
      ready_.insert(job);
    }
    job->waiters.emplace_back(request, i);
  }
  has_work_.notify_all();
}

void FolderSizeWalks::start_threads() {
  while (threads_.size() < thread_count_) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Fewer threads only make the walks slower; with none, nothing would
      // ever answer, so that failure is passed on.
      if (threads_.empty()) throw;
      return;
    }
  }
}

void FolderSizeWalks::work() {
  platform::lower_this_thread_priority();
  std::unique_lock lock(mutex_);
  for (;;) {
    has_work_.wait(lock, [this] { return stopping_ || !ready_.empty(); });
    if (stopping_) return;
    const std::shared_ptr<Job> job = *ready_.begin();
    ready_.erase(ready_.begin());
    const SliceHook hook = hook_;
    lock.unlock();

    if (hook) hook(job->path, !job->walk.has_value());
    if (!job->walk) job->walk.emplace(job->path, nullptr, &stopping_);
    const bool ended = job->walk->step(kSliceEntries, std::chrono::steady_clock::now() + kSliceTime);

    lock.lock();
    if (stopping_) return;
    if (!ended) {
      ready_.insert(job);
      continue;
    }
    unfinished_.erase(job->path);
    ++finishing_;
    lock.unlock();
    finish(job);
    lock.lock();
    if (--finishing_ == 0 && unfinished_.empty()) idle_.notify_all();
  }
}

void FolderSizeWalks::finish(const std::shared_ptr<Job>& job) {
  // No request can join the job any more: it left `unfinished_` under the lock.
  const std::uint64_t size = job->walk->total();
  job->walk.reset();
  const models::FolderSize result{job->path, size, format_bytes(size)};
  for (auto& [request, index] : job->waiters) {
    bool last = false;
    {
      std::lock_guard callbacks(request->mutex);
      try {
        request->each(result);
      } catch (...) {
        // A size that could not be handed over still reaches `done`.
      }
      request->results[index] = result;
      last = --request->remaining == 0;
    }
    if (last) {
      try {
        request->done(std::move(request->results));
      } catch (...) {
        // Whoever waits is told by the release of the callback instead.
      }
    }
  }
  job->waiters.clear();
}

}  // namespace kova::scanner
