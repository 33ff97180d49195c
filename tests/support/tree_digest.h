// A listing of everything below a folder that changes when anything in it
// changes: each entry's relative path, kind, permission bits, and a file's
// content or a link's target. Tests take it before and after a run to show
// that the run left a folder outside its roots alone.
#pragma once

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "support/test_platform.h"

namespace kova::testing {

inline std::vector<std::string> tree_digest(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> lines;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    const fs::path& path = it->path();
#ifdef _WIN32
    // The entry's own type and permissions (the read-only attribute shows in
    // the write bits), never a link's target.
    const fs::file_status status = fs::symlink_status(path, ignored);
    if (ignored) continue;
    std::string line = utf8_of(fs::relative(path, folder, ignored)) + " type=" +
                       std::to_string(static_cast<int>(status.type())) +
                       " mode=" + std::to_string(static_cast<unsigned>(status.permissions()));
    const bool is_link = fs::is_symlink(status);
    const bool is_file = fs::is_regular_file(status);
#else
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    std::string line = fs::relative(path, folder).string() + " mode=" + std::to_string(st.st_mode);
    const bool is_link = S_ISLNK(st.st_mode);
    const bool is_file = S_ISREG(st.st_mode);
#endif
    if (is_link) {
      line += " -> " + utf8_of(fs::read_symlink(path, ignored));
    } else if (is_file) {
      std::ifstream in(path, std::ios::binary);
      line += " " + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    lines.push_back(std::move(line));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace kova::testing
