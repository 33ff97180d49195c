// File contents and bulk files that several tests need alike.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace kova::testing {

// Bytes whose pattern repeats only every 251 positions, so a copy that loses,
// repeats or shifts a block never reads back equal.
inline std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 251);
  return bytes;
}

// Empty files "{prefix}0", "{prefix}1", ... in folder (made if missing), as
// cheaply as the system allows: the limit tests need hundreds of thousands.
inline void make_empty_files(const std::filesystem::path& folder, std::size_t count, const std::string& prefix) {
  std::filesystem::create_directories(folder);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string path = (folder / (prefix + std::to_string(i))).string();
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    ::close(fd);
  }
}

}  // namespace kova::testing
