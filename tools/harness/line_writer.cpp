#include "line_writer.h"

namespace kova::harness {

void LineWriter::write_line(std::string_view line) {
  const std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

}  // namespace kova::harness
