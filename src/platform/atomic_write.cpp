// Writing a whole small file atomically, on top of AtomicFile: the same on
// every platform, so it is written once here.
#include "platform/files.h"

namespace kova::platform {

IoStatus write_file_atomically(const std::string& target_path, const std::string& temp_path,
                               std::string_view content) {
  auto file = AtomicFile::create(temp_path, target_path);
  if (!file) return Err{file.error()};
  if (auto written = file->write(content.data(), content.size()); !written) return written;
  return file->commit();
}

}  // namespace kova::platform
