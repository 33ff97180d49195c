// One JSON object per output line. Replies come from the reading thread and
// from workers, events from whichever thread a run is on; one mutex keeps
// every line whole and in the order it was written.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <string_view>

namespace kova::harness {

class LineWriter {
 public:
  explicit LineWriter(std::FILE* out) : out_(out) {}

  // Writes the parts one after another as one line, then a newline, then
  // flushes so a reader sees it at once. The parts go out as they are, so a
  // large reply is never copied into a line of its own first.
  void write_line(std::initializer_list<std::string_view> parts);
  void write_line(std::string_view line) { write_line({line}); }

 private:
  std::mutex mutex_;
  std::FILE* out_;
};

}  // namespace kova::harness
