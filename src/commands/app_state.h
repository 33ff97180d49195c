// The shared run state: three atomic flags, each allocated by itself and held in
// shared ownership so that a run can keep its own references. Every store is a
// sequentially consistent exchange, every read an atomic load; no locks.
#pragma once

#include <atomic>
#include <memory>

namespace kova::commands {

using Flag = std::shared_ptr<std::atomic<bool>>;

struct AppState {
  Flag cancel_flag = std::make_shared<std::atomic<bool>>(false);
  Flag running_flag = std::make_shared<std::atomic<bool>>(false);
  Flag pause_flag = std::make_shared<std::atomic<bool>>(false);
};

// Held by a run command while its run is in progress; clears running_flag when
// released, on every path out of the command (value, error or exception).
class RunningGuard {
 public:
  explicit RunningGuard(Flag running) : running_(std::move(running)) {}
  ~RunningGuard() { running_->exchange(false); }
  RunningGuard(const RunningGuard&) = delete;
  RunningGuard& operator=(const RunningGuard&) = delete;

 private:
  Flag running_;
};

}  // namespace kova::commands
