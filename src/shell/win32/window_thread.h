// The one way onto the window's thread from anywhere: functions queued here
// run in order on the thread that runs the window's message loop, woken by a
// message posted to the window.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

namespace kova::shell::win32 {

// Private messages of the application's window.
inline constexpr UINT message_run_queued = WM_APP + 1;  // run what is queued
inline constexpr UINT message_exit = WM_APP + 2;        // end the application (wParam: exit code)

class WindowThread {
 public:
  // The window whose thread runs the queue; functions queued before it
  // exists wait for it.
  void attach(HWND window);
  void detach();

  // Never waits; runs later on the window's thread, also when called there.
  void post(std::function<void()> function);

  // Runs everything queued (on the window's thread, for message_run_queued).
  void run_queued();

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  HWND window_ = nullptr;
  bool wake_pending_ = false;
};

}  // namespace kova::shell::win32
