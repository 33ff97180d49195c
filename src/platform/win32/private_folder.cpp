// The private folder on Windows: made with a protected DACL that gives the
// user full control and nobody else any access, or taken as it stands when
// the user (or the owner the system gives the user's objects) owns it and
// its DACL lets nobody else change it. Judged on the opened folder; its
// entries are reached relative to that handle, never through a link.
#include "platform/private_folder.h"

#include <windows.h>

#include <aclapi.h>

#include <utility>

#include "platform/files_extra.h"
#include "platform/win32/file_handle.h"
#include "platform/win32/nt_api.h"
#include "platform/win32/security.h"
#include "platform/win32/wide_text.h"

namespace kova::platform {
namespace {

using win32::AtLink;
using win32::OwnedHandle;

PrivateFolderError system_error(OsError error) { return {PrivateFolderError::Kind::System, error}; }

// The folder above a path's last name, by text; empty when there is none
// above it but a drive or share.
std::string parent_of(const std::string& path) {
  std::size_t end = path.size();
  while (end > 0 && (path[end - 1] == '\\' || path[end - 1] == '/')) --end;
  const std::size_t slash = path.find_last_of("\\/", end == 0 ? 0 : end - 1);
  if (slash == std::string::npos || slash < win32::prefix_length(std::string_view(path))) return {};
  return path.substr(0, slash);
}

}  // namespace

Result<PrivateFolder, PrivateFolderError> PrivateFolder::open(const std::string& path) {
  auto wide = win32::system_path(path);
  if (!wide) return Err{system_error(wide.error())};
  auto user = win32::process_user();
  if (!user) return Err{system_error(user.error())};
  if (const std::string parent = parent_of(path); !parent.empty()) {
    if (auto made = create_directories(parent); !made) return Err{system_error(made.error())};
  }
  auto descriptor = win32::OwnerOnlyDescriptor::make(*user);
  if (!descriptor) return Err{system_error(descriptor.error())};
  if (!::CreateDirectoryW(wide->c_str(), descriptor->attributes())) {
    const OsError error = win32::last_error();
    if (!error.is(ErrorKind::AlreadyExists)) return Err{system_error(error)};
  }

  const HANDLE raw = ::CreateFileW(wide->c_str(), win32::kFolderAccess | READ_CONTROL, win32::kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (raw == INVALID_HANDLE_VALUE) return Err{system_error(win32::last_error())};
  PrivateFolder folder(raw, path);
  auto attributes = win32::attributes_of(raw);
  if (!attributes) return Err{system_error(attributes.error())};
  if (win32::is_link(attributes->attributes, attributes->reparse_tag)) {
    return Err{system_error(OsError::of(ErrorKind::LinkInTheWay))};
  }
  if ((attributes->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return Err{system_error(OsError::of(ErrorKind::AlreadyExists))};
  }
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR security = nullptr;
  const DWORD got = ::GetSecurityInfo(raw, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                      &owner, nullptr, &dacl, nullptr, &security);
  if (got != ERROR_SUCCESS) return Err{system_error(OsError{static_cast<int>(got)})};
  const auto judgement = win32::judge_folder(owner, dacl, *user);
  ::LocalFree(security);
  switch (judgement) {
    case win32::FolderJudgement::NotOwned:
      return Err{PrivateFolderError{PrivateFolderError::Kind::NotOwned, {}}};
    case win32::FolderJudgement::OpenToOthers:
      return Err{PrivateFolderError{PrivateFolderError::Kind::OpenToOthers, {}}};
    case win32::FolderJudgement::Private:
      break;
  }
  return folder;
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)), path_(std::move(other.path_)) {}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
  if (this != &other) {
    win32::close_handle(handle_);
    handle_ = std::exchange(other.handle_, kNoHandle);
    path_ = std::move(other.path_);
  }
  return *this;
}

PrivateFolder::~PrivateFolder() { win32::close_handle(handle_); }

Result<OutputFile, OsError> PrivateFolder::open_file(std::string_view name, OpenMode mode) const {
  auto child = win32::child_name(name);
  if (!child) return Err{child.error()};
  // Appending: with only the right to append, every write lands at the end.
  const ACCESS_MASK access = mode == OpenMode::Append ? FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES
                                                      : GENERIC_WRITE | FILE_READ_ATTRIBUTES;
  // Opened (or made) first and emptied only once it is known to be no link.
  auto opened = win32::open_relative(handle_, *child, access, win32::nt::kOpenIf, win32::nt::kNonDirectoryFile,
                                     AtLink::Refuse);
  if (!opened) return Err{opened.error()};
  if (mode == OpenMode::Truncate) {
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(opened->get(), start, nullptr, FILE_BEGIN) || !::SetEndOfFile(opened->get())) {
      return Err{win32::last_error()};
    }
  }
  return OutputFile(opened->release());
}

IoStatus PrivateFolder::remove_file(std::string_view name) const {
  auto child = win32::child_name(name);
  if (!child) return Err{child.error()};
  auto opened = win32::open_relative(handle_, *child, DELETE | FILE_READ_ATTRIBUTES, win32::nt::kOpen,
                                     win32::nt::kNonDirectoryFile, AtLink::Describe);
  if (!opened) return Err{opened.error()};
  return win32::delete_handle(opened->get());
}

IoStatus PrivateFolder::rename(std::string_view from, std::string_view to) const {
  auto from_name = win32::child_name(from);
  if (!from_name) return Err{from_name.error()};
  auto to_name = win32::child_name(to);
  if (!to_name) return Err{to_name.error()};
  auto opened = win32::open_relative(handle_, *from_name, DELETE | FILE_READ_ATTRIBUTES, win32::nt::kOpen, 0,
                                     AtLink::Describe);
  if (!opened) return Err{opened.error()};
  return win32::rename_handle(opened->get(), handle_, *to_name, /*replace=*/true);
}

bool PrivateFolder::contains(std::string_view name) const {
  auto child = win32::child_name(name);
  if (!child) return false;
  return win32::open_relative(handle_, *child, FILE_READ_ATTRIBUTES, win32::nt::kOpen, 0, AtLink::Describe).ok();
}

}  // namespace kova::platform
