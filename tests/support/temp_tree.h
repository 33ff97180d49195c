// A temporary folder tree for tests: created empty, removed with everything in
// it when the object goes away. Paths are given relative to its root with '/'.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace kova::testing {

class TempTree {
 public:
  TempTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kova-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
  }
  ~TempTree() {
    std::error_code ignored;
    // Tests may leave read-only folders behind; make them writable first.
    for (auto it = std::filesystem::recursive_directory_iterator(
             root_, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0755);
    }
    std::filesystem::remove_all(root_, ignored);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::string str() const { return root_.string(); }
  std::filesystem::path path(std::string_view relative) const { return root_ / std::string(relative); }

  // Writes a file (creating its parent folders) and returns its path.
  std::filesystem::path file(std::string_view relative, std::string_view content = {}) const {
    const auto target = path(relative);
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + target.string());
    return target;
  }

  std::filesystem::path dir(std::string_view relative) const {
    const auto target = path(relative);
    std::filesystem::create_directories(target);
    return target;
  }

  // Sets the modification time exactly (seconds and nanoseconds since the epoch).
  void set_mtime(std::string_view relative, std::int64_t seconds, long nanoseconds = 0) const {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    if (utimensat(AT_FDCWD, path(relative).c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
      throw std::runtime_error("utimensat failed for " + std::string(relative));
  }

  std::string read(std::string_view relative) const {
    std::ifstream in(path(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  bool exists(std::string_view relative) const {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path(relative), ignored));
  }

 private:
  std::filesystem::path root_;
};

}  // namespace kova::testing
