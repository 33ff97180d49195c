// A temporary folder tree for tests: created empty, removed with everything in
// it when the object goes away. Paths are given relative to its root with '/'
// and are UTF-8; on Windows they come back with '\'.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "support/test_platform.h"

namespace kova::testing {

class TempTree {
 public:
  TempTree() : root_(make_temporary_folder("kova-test-")) {}
  ~TempTree() { remove_tree(long_form(root_)); }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // The root as UTF-8 text.
  std::string str() const { return utf8_of(root_); }
  std::filesystem::path path(std::string_view relative) const {
    return relative.empty() ? root_ : root_ / path_from_utf8(native(relative));
  }
  // The path of an entry as UTF-8 text with the platform's separators.
  std::string text(std::string_view relative) const { return utf8_of(path(relative)); }

  // Writes a file (creating its parent folders) and returns its path.
  std::filesystem::path file(std::string_view relative, std::string_view content = {}) const {
    const auto target = path(relative);
    std::filesystem::create_directories(long_form(target.parent_path()));
    write_file(long_form(target), content);
    return target;
  }

  std::filesystem::path dir(std::string_view relative) const {
    const auto target = path(relative);
    std::filesystem::create_directories(long_form(target));
    return target;
  }

  // Sets the modification time exactly (seconds and nanoseconds since the
  // epoch; Windows keeps 100 ns steps).
  void set_mtime(std::string_view relative, std::int64_t seconds, long nanoseconds = 0) const {
    set_modified_time(long_form(path(relative)), seconds, nanoseconds);
  }

  std::string read(std::string_view relative) const { return read_file(long_form(path(relative))); }

  // True when anything, a link included, stands there.
  bool exists(std::string_view relative) const {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(long_form(path(relative)), ignored));
  }

 private:
  std::filesystem::path root_;
};

}  // namespace kova::testing
