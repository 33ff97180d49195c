// One JSON object per output line. Replies come from the reading thread and
// from workers, events from whichever thread a run is on; one mutex keeps
// every line whole and in the order it was written.
#pragma once

#include <cstdio>
#include <mutex>
#include <string_view>

namespace kova::harness {

class LineWriter {
 public:
  explicit LineWriter(std::FILE* out) : out_(out) {}

  // Writes the line and a newline, then flushes so a reader sees it at once.
  void write_line(std::string_view line);

 private:
  std::mutex mutex_;
  std::FILE* out_;
};

}  // namespace kova::harness
