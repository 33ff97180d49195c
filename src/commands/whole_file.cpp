#include "commands/whole_file.h"

#include "platform/files.h"

namespace kova::commands {

Result<std::string, platform::OsError> read_whole_file(const std::string& path) {
  auto file = platform::InputFile::open(path);
  if (!file) return Err{file.error()};
  std::string content;
  // The size is only a hint for the buffer: the file may grow or shrink while
  // it is read, and reading goes on until the end it actually has.
  if (auto metadata = file->stat(); metadata && metadata->size > 0) content.reserve(metadata->size);
  char block[64 * 1024];
  for (;;) {
    auto got = file->read(block, sizeof block);
    if (!got) return Err{got.error()};
    if (*got == 0) break;
    content.append(block, *got);
  }
  return content;
}

}  // namespace kova::commands
