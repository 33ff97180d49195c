/*
 * Folder creation along a whole path, plus thin wrappers that turn unlink and rename return codes
 * into IoStatus.
 */
#include "platform/files_extra.h"

#include "platform/posix/fd_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace kova::platform {
namespace {

IoStatus status_of(int rc) {
  if (rc == 0) return {};
  return Err{last_os_error()};
}

bool is_directory(const std::string& path) {
  const auto st = stat_path(path, true);
  return st && st->kind == FileKind::Directory;
}

}  // namespace

// mkdir is tried first, and the parent chain is climbed only on ENOENT. For "a/b/c/" with nothing
// existing, the trailing slash is trimmed, "a/b" is created recursively, then "a/b/c/" is retried
// once. EEXIST succeeds only when the entry is a folder, following links.
IoStatus create_directories(const std::string& path) {
  if (path.empty()) return Err{OsError{ENOENT}};
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  const int first = errno;
  if (first == EEXIST) {
    if (is_directory(path)) return {};
    return Err{OsError{first}};
  }
  if (first != ENOENT) return Err{OsError{first}};
  // Create the parent chain first, then retry this level once.
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  const std::size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
  // No slash, or a parent that would be the root, ends the climb with the first error.
  if (slash == std::string::npos || slash == 0) return Err{OsError{first}};
  if (auto parent = create_directories(path.substr(0, slash)); !parent) return parent;
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  const int second = errno;
  if (second == EEXIST && is_directory(path)) return {};
  return Err{OsError{second}};
}

IoStatus remove_file(const std::string& path) { return status_of(::unlink(path.c_str())); }

IoStatus rename_path(const std::string& from, const std::string& to) {
  return status_of(::rename(from.c_str(), to.c_str()));
}

}  // namespace kova::platform
