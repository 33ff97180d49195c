#include "platform/readable_file.h"

namespace kova::platform {

Result<InputFile, OsError> open_readable_file(const std::string& path) {
  auto file = InputFile::open_regular(path);
  if (file || !file.error().is(ErrorKind::NotRegularFile)) return file;
  // Told apart only for its text: what stands at the path now may differ from
  // what was refused, and either way nothing is read.
  if (const auto metadata = stat_path(path, true); metadata && metadata->kind == FileKind::Directory) {
    return Err{OsError::of(ErrorKind::IsAFolder)};
  }
  return file;
}

}  // namespace kova::platform
