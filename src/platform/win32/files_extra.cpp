#include "platform/files_extra.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace kova::platform {
namespace {

bool is_directory(const std::string& path) {
  const auto st = stat_path(path, true);
  return st && st->kind == FileKind::Directory;
}

bool make_folder(const std::string& path, OsError& error) {
  auto wide = win32::system_path(path);
  if (!wide) {
    error = wide.error();
    return false;
  }
  if (::CreateDirectoryW(wide->c_str(), nullptr)) return true;
  error = win32::last_error();
  return false;
}

}  // namespace

IoStatus create_directories(const std::string& path) {
  if (path.empty()) return Err{OsError::of(ErrorKind::NotFound)};
  OsError first;
  if (make_folder(path, first)) return {};
  if (first.is(ErrorKind::AlreadyExists) || first.is(ErrorKind::AccessDenied)) {
    // A drive's root answers "access denied" rather than "exists".
    if (is_directory(path)) return {};
    return Err{first};
  }
  if (!first.is_not_found()) return Err{first};
  // Create the parent chain first, then retry this level once. The drive or
  // share at the start is never made.
  std::size_t end = path.size();
  while (end > 0 && (path[end - 1] == '\\' || path[end - 1] == '/')) --end;
  const std::size_t prefix = win32::prefix_length(std::string_view(path));
  const std::size_t slash = path.find_last_of("\\/", end == 0 ? 0 : end - 1);
  if (slash == std::string::npos || slash <= prefix) return Err{first};
  if (auto parent = create_directories(path.substr(0, slash)); !parent) {
    // As mkdir -p says it: a file where a folder on the way should be makes
    // this path "not a folder"; only the folder asked for "exists".
    if (parent.error().is(ErrorKind::AlreadyExists)) return Err{OsError::of(ErrorKind::NotAFolder)};
    return parent;
  }
  OsError second;
  if (make_folder(path, second)) return {};
  if (second.is(ErrorKind::AlreadyExists) && is_directory(path)) return {};
  return Err{second};
}

IoStatus remove_file(const std::string& path) {
  auto wide = win32::system_path(path);
  if (!wide) return Err{wide.error()};
  if (::DeleteFileW(wide->c_str())) return {};
  const OsError error = win32::last_error();
  // A link to a folder is removed as a folder entry; the folder it leads to
  // is not touched.
  if (error.is(ErrorKind::AccessDenied)) {
    const DWORD attributes = ::GetFileAttributesW(wide->c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && ::RemoveDirectoryW(wide->c_str())) {
      return {};
    }
  }
  return Err{error};
}

IoStatus rename_path(const std::string& from, const std::string& to) {
  auto wide_from = win32::system_path(from);
  if (!wide_from) return Err{wide_from.error()};
  auto wide_to = win32::system_path(to);
  if (!wide_to) return Err{wide_to.error()};
  if (!::MoveFileExW(wide_from->c_str(), wide_to->c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return Err{win32::last_error()};
  }
  return {};
}

}  // namespace kova::platform
