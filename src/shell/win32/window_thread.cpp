/*
 * Shares one rule between attach and post under the mutex: at most one message_run_queued is in
 * flight, marked by wake_pending_, and it is posted only once a window is attached and something
 * is waiting.
 */
#include "shell/win32/window_thread.h"

#include <utility>

namespace kova::shell::win32 {

void WindowThread::attach(HWND window) {
  std::lock_guard lock(mutex_);
  window_ = window;
  if (!queue_.empty() && !wake_pending_) {
    wake_pending_ = true;
    ::PostMessageW(window_, message_run_queued, 0, 0);
  }
}

void WindowThread::detach() {
  std::lock_guard lock(mutex_);
  window_ = nullptr;
  queue_.clear();
}

void WindowThread::post(std::function<void()> function) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(function));
  if (window_ != nullptr && !wake_pending_) {
    wake_pending_ = true;
    ::PostMessageW(window_, message_run_queued, 0, 0);
  }
}

void WindowThread::run_queued() {
  std::deque<std::function<void()>> ready;
  {
    std::lock_guard lock(mutex_);
    ready.swap(queue_);
    // Cleared under the lock so that functions run below, or posts made meanwhile, send a fresh
    // wake-up.
    wake_pending_ = false;
  }
  for (auto& function : ready) function();
}

}  // namespace kova::shell::win32
