// Work below an open folder without ever following a link: every name on
// the way is opened relative to the handle of the folder before it with
// FILE_OPEN_REPARSE_POINT, and a name surrogate met there (a symbolic link, a
// junction) fails the operation; it is never followed. ".." is refused.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/file_stat.h"
#include "platform/files.h"
#include "platform/win32/file_handle.h"
#include "platform/win32/nt_api.h"
#include "platform/win32/wide_text.h"

namespace kova::platform {
namespace {

using win32::AtLink;
using win32::OwnedHandle;

// The names of a relative path ('\' or '/' between them), empty ones and "."
// left out, each checked as a single name.
Result<std::vector<std::wstring>, OsError> split_names(std::string_view relative) {
  std::vector<std::wstring> names;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view name = relative.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    auto checked = win32::child_name(name);
    if (!checked) return Err{checked.error()};
    names.push_back(std::move(*checked));
  }
  return names;
}

// Opens the folders on the way one at a time from `root`, then the last name
// with the given access and options. With no names, the root itself is
// opened again (a new handle).
Result<OwnedHandle, OsError> open_beneath_handle(HANDLE root, std::string_view relative, ACCESS_MASK access,
                                                 ULONG options) {
  auto names = split_names(relative);
  if (!names) return Err{names.error()};
  if (names->empty()) {
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), root, ::GetCurrentProcess(), &copy, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
      return Err{win32::last_error()};
    }
    return OwnedHandle(copy);
  }
  OwnedHandle current;
  for (std::size_t i = 0; i < names->size(); ++i) {
    const bool last = i + 1 == names->size();
    auto next = win32::open_relative(current.get() != nullptr ? current.get() : root, (*names)[i],
                                     last ? access : win32::kFolderAccess, win32::nt::kOpen,
                                     last ? options : win32::nt::kDirectoryFile, AtLink::Refuse);
    if (!next) return Err{next.error()};
    current = std::move(*next);
  }
  return current;
}

// Opens one name of a folder for deleting or renaming, the entry itself
// (a link is the link).
Result<OwnedHandle, OsError> open_for_change(HANDLE folder, std::string_view name, ULONG options) {
  auto child = win32::child_name(name);
  if (!child) return Err{child.error()};
  return win32::open_relative(folder, *child, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                              win32::nt::kOpen, options, AtLink::Describe);
}

// Deletes the open entry. A read-only file is deleted all the same, as POSIX
// removes a file whatever its mode: the attribute is taken off first and put
// back if the deletion still fails.
Result<void, OsError> delete_entry(HANDLE entry) {
  auto deleted = win32::delete_handle(entry);
  if (deleted || !deleted.error().is(ErrorKind::AccessDenied)) return deleted;
  auto attributes = win32::attributes_of(entry);
  if (!attributes || (attributes->attributes & FILE_ATTRIBUTE_READONLY) == 0) return deleted;
  FILE_BASIC_INFO info{};
  info.FileAttributes = (attributes->attributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileInformationByHandle(entry, FileBasicInfo, &info, sizeof info)) return deleted;
  auto again = win32::delete_handle(entry);
  if (!again) {
    info.FileAttributes = attributes->attributes;
    (void)::SetFileInformationByHandle(entry, FileBasicInfo, &info, sizeof info);
  }
  return again;
}

}  // namespace

void resolve_names_one_by_one_for_testing(bool) {}  // names are always opened one at a time here

Result<Directory, OsError> Directory::open_beneath(std::string_view relative) const {
  auto opened = open_beneath_handle(handle_, relative, win32::kFolderAccess, win32::nt::kDirectoryFile);
  if (!opened) return Err{opened.error()};
  return adopt(opened->release());
}

Result<Directory, OsError> Directory::make_beneath(std::string_view relative) const {
  if (auto existing = open_beneath(relative);
      existing || (!existing.error().is_not_found() && !existing.error().is(ErrorKind::NotAFolder))) {
    return existing;
  }
  auto names = split_names(relative);
  if (!names) return Err{names.error()};
  if (names->empty()) return open_beneath(relative);
  OwnedHandle current;
  for (std::size_t i = 0; i < names->size(); ++i) {
    const HANDLE parent = current.get() != nullptr ? current.get() : handle_;
    // Opened when there, made when missing (by someone else meanwhile too).
    auto next = win32::open_relative(parent, (*names)[i], win32::kFolderAccess, win32::nt::kOpenIf,
                                     win32::nt::kDirectoryFile, AtLink::Refuse);
    if (!next) {
      // As mkdir -p says it: something in the way is "not a folder", and the
      // folder to make itself "exists" already as something else.
      if (i + 1 == names->size() && next.error().is(ErrorKind::NotAFolder)) {
        return Err{OsError::of(ErrorKind::AlreadyExists)};
      }
      return Err{next.error()};
    }
    current = std::move(*next);
  }
  return adopt(current.release());
}

Result<InputFile, OsError> Directory::open_regular_beneath(std::string_view relative) const {
  // Opened whatever it is, then judged on the handle: a folder, like a
  // device, is no regular file.
  auto opened = open_beneath_handle(handle_, relative, GENERIC_READ, 0);
  if (!opened) return Err{opened.error()};
  return InputFile::adopt_regular(opened->release());
}

Result<InputFile, OsError> Directory::open_regular(std::string_view name) const {
  auto child = win32::child_name(name);
  if (!child) return Err{child.error()};
  return open_regular_beneath(name);
}

Result<void, OsError> Directory::remove_file(std::string_view name) const {
  auto opened = open_for_change(handle_, name, win32::nt::kNonDirectoryFile);
  if (!opened) {
    // A link to a folder is a folder to the system, and still a link to us.
    if (!opened.error().is(ErrorKind::IsAFolder) && !opened.error().is(ErrorKind::AccessDenied)) {
      return Err{opened.error()};
    }
    auto any = open_for_change(handle_, name, 0);
    if (!any) return Err{opened.error()};
    auto attributes = win32::attributes_of(any->get());
    if (!attributes || !win32::is_link(attributes->attributes, attributes->reparse_tag)) return Err{opened.error()};
    return win32::delete_handle(any->get());
  }
  return delete_entry(opened->get());
}

Result<void, OsError> Directory::remove_directory(std::string_view name) const {
  auto opened = open_for_change(handle_, name, win32::nt::kDirectoryFile);
  if (!opened) return Err{opened.error()};
  return win32::delete_handle(opened->get());
}

Result<void, OsError> Directory::rename(std::string_view name, const Directory& to, std::string_view to_name) const {
  auto target = win32::child_name(to_name);
  if (!target) return Err{target.error()};
  auto opened = open_for_change(handle_, name, 0);
  if (!opened) return Err{opened.error()};
  return win32::rename_handle(opened->get(), to.handle_, *target, /*replace=*/true);
}

Result<void, OsError> Directory::link(std::string_view name, const Directory& to, std::string_view to_name) const {
  auto target = win32::child_name(to_name);
  if (!target) return Err{target.error()};
  auto opened = open_for_change(handle_, name, win32::nt::kNonDirectoryFile);
  if (!opened) return Err{opened.error()};
  return win32::link_handle(opened->get(), to.handle_, *target);
}

Result<void, OsError> Directory::sync() const {
  // Nothing to do: the system offers no flush of a folder's entries (a
  // folder handle of the file layer has no write access, and
  // FlushFileBuffers flushes a file's data). NTFS writes the changes of its
  // folders through its own journal.
  return {};
}

Result<void, OsError> Directory::make_private() const {
  // The folder's access comes from its parent's inherited entries, the same
  // before and after it is filled: nothing to narrow meanwhile.
  return {};
}

Result<void, OsError> Directory::set_folder_metadata(std::string_view name, const FileStat& source) const {
  auto child = win32::child_name(name);
  if (!child) return Err{child.error()};
  auto opened = win32::open_relative(handle_, *child, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, win32::nt::kOpen,
                                     win32::nt::kDirectoryFile, AtLink::Refuse);
  if (!opened) return Err{opened.error()};
  // The attributes a folder carries over: what a user sets on it.
  constexpr DWORD kCarried = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                             FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FILE_BASIC_INFO info{};  // zero times: left as they are
  info.FileAttributes = (source.permissions & kCarried) | FILE_ATTRIBUTE_DIRECTORY;
  if (!::SetFileInformationByHandle(opened->get(), FileBasicInfo, &info, sizeof info)) return Err{win32::last_error()};
  return {};
}

std::size_t Directory::max_name_length() const {
  // In UTF-16 units, as the system counts a name's length.
  DWORD longest = 0;
  if (::GetVolumeInformationByHandleW(handle_, nullptr, 0, nullptr, &longest, nullptr, nullptr, 0) && longest > 0) {
    return longest;
  }
  return 255;
}

}  // namespace kova::platform
