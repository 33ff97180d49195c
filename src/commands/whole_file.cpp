#include "commands/whole_file.h"

#include "platform/readable_file.h"

namespace kova::commands {

Result<std::string, platform::OsError> read_whole_file(const std::string& path) {
  auto file = platform::open_readable_file(path);
  if (!file) return Err{file.error()};
  return read_to_end(*file);
}

Result<std::string, platform::OsError> read_to_end(platform::InputFile& file) {
  std::string content;
  // The size is only a hint for the buffer: the file may grow or shrink while
  // it is read, and reading goes on until the end it actually has.
  if (auto metadata = file.stat(); metadata && metadata->size > 0) content.reserve(metadata->size);
  char block[64 * 1024];
  for (;;) {
    auto got = file.read(block, sizeof block);
    if (!got) return Err{got.error()};
    if (*got == 0) break;
    content.append(block, *got);
  }
  return content;
}

}  // namespace kova::commands
