// A listing of everything below a folder that changes when anything in it
// changes: each entry's relative path, kind, permission bits, and a file's
// content or a link's target. Tests take it before and after a run to show
// that the run left a folder outside its roots alone.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_stat.h"
#include "support/test_platform.h"

namespace kova::testing {

inline std::vector<std::string> tree_digest(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> lines;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    const fs::path& path = it->path();
    const auto st = platform::stat_path(utf8_of(path), false);
    if (!st) continue;
    std::string line = utf8_of(fs::relative(path, folder)) +
                       " kind=" + std::to_string(static_cast<int>(st->kind)) +
                       " permissions=" + std::to_string(st->permissions);
    if (st->kind == platform::FileKind::Symlink) {
      line += " -> " + utf8_of(fs::read_symlink(path, ignored));
    } else if (st->kind == platform::FileKind::Regular) {
      line += " " + read_file(path);
    }
    lines.push_back(std::move(line));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace kova::testing
