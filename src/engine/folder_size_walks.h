// The tree's folder sizes, worked out in the background after the names are
// shown. A listing's folders are asked for as one request; each folder's
// size is handed over the moment it is known, and the whole request once the
// last one is.
//
// Sizing a folder of a large disk can take seconds (tens of them on a cold
// cache), so a walk never holds a thread for long: walks run in slices of a
// few thousand entries on a few threads of low priority, and between two
// slices the most urgent walk goes on. The newest request is the most urgent
// (the folder the user has just opened), then earlier ones; within a request,
// folders go in the order asked. A folder asked for again while its walk is
// still going (the tree refreshed, say) is not walked twice: the new request
// waits for that walk and lends it its urgency.
//
// Each size is exactly calculate_dir_size of the path, whatever the slicing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/models.h"

namespace kova::scanner {

class FolderSizeWalks {
 public:
  using Each = std::function<void(const models::FolderSize&)>;
  using Done = std::function<void(std::vector<models::FolderSize>)>;
  // Called on a walk thread before each slice, with the path to be walked
  // and whether the slice starts its walk (tests hold a walk there to make
  // an order happen).
  using SliceHook = std::function<void(const std::string& path, bool starts_walk)>;

  static constexpr unsigned kDefaultThreads = 4;
  static constexpr std::uint64_t kSliceEntries = 4096;
  static constexpr std::chrono::milliseconds kSliceTime{50};

  explicit FolderSizeWalks(unsigned threads = kDefaultThreads);
  // Stops every walk at its next entry; requests not yet finished are never
  // finished (their callbacks are released uncalled).
  ~FolderSizeWalks();
  FolderSizeWalks(const FolderSizeWalks&) = delete;
  FolderSizeWalks& operator=(const FolderSizeWalks&) = delete;

  // Sizes each path. `each` gets every size as soon as it is known, on a walk
  // thread; `done` gets all of them, in the order of `paths`, after the last
  // `each` of this request has returned (at once, on this thread, for no path).
  // The callbacks of one request are never run at the same time.
  void submit(std::vector<std::string> paths, Each each, Done done);

  void set_slice_hook(SliceHook hook);

  // Blocks until every request submitted so far has been finished (its
  // `done` has returned).
  void wait_idle();

 private:
  struct Request;
  struct Job;
  struct Urgency {
    bool operator()(const std::shared_ptr<Job>& a, const std::shared_ptr<Job>& b) const;
  };

  void start_threads();  // with mutex_ held
  void work();
  void finish(const std::shared_ptr<Job>& job);

  const unsigned thread_count_;
  std::mutex mutex_;
  std::condition_variable has_work_;
  std::atomic<bool> stopping_{false};
  std::uint64_t next_request_ = 0;
  std::uint64_t next_job_ = 0;
  std::map<std::string, std::shared_ptr<Job>, std::less<>> unfinished_;  // by path
  std::set<std::shared_ptr<Job>, Urgency> ready_;  // waiting for a thread, most urgent first
  std::condition_variable idle_;
  std::size_t finishing_ = 0;  // finished jobs whose callbacks are running
  SliceHook hook_;
  std::vector<std::thread> threads_;
};

}  // namespace kova::scanner
