/*
 * Builds the two standard limit sets and keeps one transfer's account against them. count() adds
 * bytes to the current window; expired() tests elapsed time against the deadline and the window's
 * bytes against the least rate, starting a new window when the least was met. Each limit is off
 * while its values are zero, so a default TransferLimits never expires.
 */
#include "updater/transfer_limits.h"

#include <utility>

namespace kova::updater {

TransferLimits manifest_limits() {
  TransferLimits limits;
  limits.deadline = kManifestDeadline;
  return limits;
}

TransferLimits download_limits() {
  TransferLimits limits;
  limits.least_bytes_per_window = kDownloadLeastBytesPerWindow;
  limits.window = kDownloadRateWindow;
  return limits;
}

TransferWatch::TransferWatch(TransferLimits limits) : limits_(std::move(limits)) {
  start_ = now();
  window_start_ = start_;
}

std::chrono::steady_clock::time_point TransferWatch::now() const {
  // An empty clock function falls back to the steady clock.
  return limits_.clock ? limits_.clock() : std::chrono::steady_clock::now();
}

bool TransferWatch::expired() {
  const auto at = now();
  if (limits_.deadline.count() > 0 && at - start_ >= limits_.deadline) return true;
  if (limits_.least_bytes_per_window == 0 || limits_.window.count() <= 0) return false;
  // With download_limits(), a 30 s window that counted 20 KiB expires the transfer, while one with
  // 40 KiB starts a new window at zero bytes; no surplus carries over.
  if (at - window_start_ < limits_.window) return false;
  if (window_bytes_ < limits_.least_bytes_per_window) return true;
  window_start_ = at;
  window_bytes_ = 0;
  return false;
}

}  // namespace kova::updater
