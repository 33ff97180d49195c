// The task runtime: spawned tasks run on worker threads, blocking work on a
// pool of its own, a lane runs its jobs in order, and the runtime waits for
// everything it started.
#include "commands/task_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kova::commands {
namespace {

TEST(TaskRuntime, WaitIdleSeesEveryTaskFinished) {
  std::atomic<int> done{0};
  TaskRuntime runtime(3, 1);
  for (int i = 0; i < 50; ++i) runtime.spawn([&] { done.fetch_add(1); });
  runtime.wait_idle();
  EXPECT_EQ(done.load(), 50);
}

TEST(TaskRuntime, TasksRunConcurrentlyUpToTheWorkerCount) {
  TaskRuntime runtime(2, 1);
  // Each task waits for the other: this only finishes when both run at once.
  std::promise<void> first_started;
  std::promise<void> second_started;
  auto first = first_started.get_future().share();
  auto second = second_started.get_future().share();
  runtime.spawn([&first_started, second] {
    first_started.set_value();
    second.wait();
  });
  runtime.spawn([&second_started, first] {
    second_started.set_value();
    first.wait();
  });
  runtime.wait_idle();
}

// Work on either pool runs while the other pool's only thread is held: the
// pools share no thread and nothing waits on one for the other.
TEST(TaskRuntime, EachPoolRunsWhileTheOtherIsHeld) {
  TaskRuntime runtime(1, 1);
  std::promise<void> release_worker;
  std::promise<void> release_blocking;
  runtime.spawn([held = release_worker.get_future().share()] { held.wait(); });

  std::promise<std::thread::id> blocking;
  runtime.spawn_blocking([&] { blocking.set_value(std::this_thread::get_id()); });
  const auto blocking_id = blocking.get_future().get();
  EXPECT_NE(blocking_id, std::this_thread::get_id());

  runtime.spawn_blocking([held = release_blocking.get_future().share()] { held.wait(); });
  release_worker.set_value();
  std::promise<std::thread::id> worker;
  runtime.spawn([&] { worker.set_value(std::this_thread::get_id()); });
  const auto worker_id = worker.get_future().get();
  EXPECT_NE(worker_id, blocking_id);
  EXPECT_NE(worker_id, std::this_thread::get_id());

  release_blocking.set_value();
  runtime.wait_idle();
}

TEST(TaskRuntime, ALaneRunsItsJobsOneAtATimeInOrderBesideOtherLanes) {
  TaskRuntime runtime(1, 1);
  std::mutex mutex;
  std::vector<int> order;
  std::set<std::thread::id> threads;
  std::atomic<int> running{0};
  std::atomic<int> most_at_once{0};
  // The first job of lane "a" waits for a job of lane "b": lanes do not wait
  // for each other.
  std::promise<void> other_lane_ran;
  auto other = other_lane_ran.get_future().share();
  runtime.post_to_lane("a", [other] { other.wait(); });
  for (int i = 0; i < 100; ++i) {
    runtime.post_to_lane("a", [&, i] {
      const int now = running.fetch_add(1) + 1;
      int seen = most_at_once.load();
      while (now > seen && !most_at_once.compare_exchange_weak(seen, now)) {
      }
      {
        std::lock_guard lock(mutex);
        order.push_back(i);
        threads.insert(std::this_thread::get_id());
      }
      running.fetch_sub(1);
    });
  }
  runtime.post_to_lane("b", [&other_lane_ran] { other_lane_ran.set_value(); });
  runtime.wait_idle();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  EXPECT_EQ(most_at_once.load(), 1);
}

TEST(TaskRuntime, AStrayExceptionDoesNotStopThePool) {
  std::atomic<int> done{0};
  {
    TaskRuntime runtime(1, 1);
    runtime.spawn([] { throw std::runtime_error("stray"); });
    runtime.spawn([&] { done.fetch_add(1); });
  }  // the destructor waits for both
  EXPECT_EQ(done.load(), 1);
}

}  // namespace
}  // namespace kova::commands
