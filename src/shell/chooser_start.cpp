#include "shell/chooser_start.h"

#include "platform/file_stat.h"

namespace kova::shell {
namespace {

bool is_folder(const std::string& path) {
  const auto found = platform::stat_path(path, true);
  return found && found->kind == platform::FileKind::Directory;
}

// The path without its last component ("/a/b" gives "/a", "/a" gives "/",
// "a" gives ""); separators doubled or at the end count once.
std::string parent_of(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const auto cut = path.find_last_of('/');
  if (cut == std::string::npos) return {};
  if (cut == 0) return path == "/" ? std::string() : "/";
  path.resize(cut);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string chooser_start_folder(const std::string& start) {
  for (std::string at = start; !at.empty(); at = parent_of(at)) {
    if (is_folder(at)) return at;
  }
  return {};
}

}  // namespace kova::shell
