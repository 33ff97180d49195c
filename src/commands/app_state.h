// The shared run state: three atomic flags, each allocated by itself and held in
// shared ownership so that a run can keep its own references. Every store is a
// sequentially consistent exchange, every read an atomic load; no locks.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace kova::commands {

using Flag = std::shared_ptr<std::atomic<bool>>;

struct AppState {
  Flag cancel_flag = std::make_shared<std::atomic<bool>>(false);
  Flag running_flag = std::make_shared<std::atomic<bool>>(false);
  Flag pause_flag = std::make_shared<std::atomic<bool>>(false);
};

// Held by a run command while its run is in progress; clears running_flag when
// released, on every path out of the command (value, error or exception). The
// run releases it before its reply is sent, so a page that starts the next run
// on receiving the reply is not refused.
class RunningGuard {
 public:
  explicit RunningGuard(Flag running) : running_(std::move(running)) {}
  ~RunningGuard() { release(); }
  RunningGuard(const RunningGuard&) = delete;
  RunningGuard& operator=(const RunningGuard&) = delete;

  // Clears the flag once; later calls do nothing.
  void release() {
    if (running_) std::exchange(running_, nullptr)->exchange(false);
  }

 private:
  Flag running_;
};

}  // namespace kova::commands
