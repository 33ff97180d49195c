// A listing of everything below a folder that changes when anything in it
// changes: each entry's relative path, kind, permission bits, and a file's
// content or a link's target. Tests take it before and after a run to show
// that the run left a folder outside its roots alone.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace kova::testing {

inline std::vector<std::string> tree_digest(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> lines;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    const fs::path& path = it->path();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    std::string line = fs::relative(path, folder).string() + " mode=" + std::to_string(st.st_mode);
    if (S_ISLNK(st.st_mode)) {
      line += " -> " + fs::read_symlink(path, ignored).string();
    } else if (S_ISREG(st.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      line += " " + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    lines.push_back(std::move(line));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace kova::testing
