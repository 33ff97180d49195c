// The task runtime: spawned tasks run on worker threads, blocking work runs
// on its own pool while a worker waits for it, and the runtime waits for
// everything it started.
#include "commands/task_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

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

TEST(TaskRuntime, BlockingWorkRunsElsewhereAndReturnsItsResultOrError) {
  TaskRuntime runtime(1, 2);
  std::promise<std::thread::id> worker;
  std::promise<std::thread::id> blocking;
  std::promise<std::string> failure;
  runtime.spawn([&] {
    worker.set_value(std::this_thread::get_id());
    blocking.set_value(runtime.run_blocking([] { return std::this_thread::get_id(); }));
    try {
      runtime.run_blocking([]() -> int { throw std::runtime_error("transfer failed"); });
      failure.set_value("no error");
    } catch (const std::exception& e) {
      failure.set_value(e.what());
    }
  });
  const auto worker_id = worker.get_future().get();
  const auto blocking_id = blocking.get_future().get();
  EXPECT_NE(worker_id, blocking_id);
  EXPECT_NE(worker_id, std::this_thread::get_id());
  EXPECT_EQ(failure.get_future().get(), "transfer failed");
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
