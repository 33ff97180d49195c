// How long an update transfer may go on. The manifest is a small document, so
// its whole fetch has a deadline; an installer may be large and the line slow,
// so its download instead has to keep a least average rate over each window
// of time. Either way a server that sends a few bytes a second cannot hold a
// transfer, and the thread that runs it, for ever.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace kova::updater {

using TransferClock = std::function<std::chrono::steady_clock::time_point()>;

struct TransferLimits {
  // From the start of the request to the end of the body; none when zero.
  std::chrono::milliseconds deadline{0};
  // The body must bring at least this many bytes in each window, the time
  // before the first byte included; none when either is zero.
  std::uint64_t least_bytes_per_window = 0;
  std::chrono::milliseconds window{0};
  // What the limits are measured on: the steady clock, unless a test drives
  // a clock of its own.
  TransferClock clock;
};

inline constexpr std::chrono::seconds kManifestDeadline{30};
inline constexpr std::chrono::seconds kDownloadRateWindow{30};
inline constexpr std::uint64_t kDownloadLeastBytesPerWindow = 30 * 1024;  // 1 KiB/s on average

// The manifest fetch: a deadline of kManifestDeadline.
TransferLimits manifest_limits();
// The installer download: kDownloadLeastBytesPerWindow in each kDownloadRateWindow.
TransferLimits download_limits();

// One transfer's account against its limits.
class TransferWatch {
 public:
  // The transfer starts now.
  explicit TransferWatch(TransferLimits limits);

  // Bytes of the body handed to the reader.
  void count(std::size_t bytes) { window_bytes_ += bytes; }

  // Reads the clock: true once the deadline has passed, or once a window has
  // ended with fewer bytes than the least. A window that ended with enough
  // starts the next one.
  bool expired();

 private:
  std::chrono::steady_clock::time_point now() const;

  TransferLimits limits_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point window_start_;
  std::uint64_t window_bytes_ = 0;
};

}  // namespace kova::updater
