/*
 * The lock is held across every part and the flush, so another thread's line can't land between
 * two parts.
 */
#include "line_writer.h"

namespace kova::harness {

void LineWriter::write_line(std::initializer_list<std::string_view> parts) {
  const std::lock_guard lock(mutex_);
  for (const std::string_view part : parts) std::fwrite(part.data(), 1, part.size(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

}  // namespace kova::harness
