// Locked files on Windows: the lock is a byte-range lock on one byte far past
// any data, so it marks the file as held without barring anyone from reading
// or writing its content (the system's range locks are mandatory). The
// system drops it when the process ends, however it ends.
#include "platform/private_folder.h"

#include <windows.h>

#include <utility>

#include "platform/win32/file_handle.h"
#include "platform/win32/listing.h"
#include "platform/win32/nt_api.h"
#include "platform/win32/wide_text.h"

namespace kova::platform {
namespace {

using win32::AtLink;
using win32::OwnedHandle;

constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
constexpr DWORD kLockOffsetLow = 0xFFFFFFF0;

// Takes the lock without waiting; false when another open file holds it.
bool try_lock(HANDLE file) {
  OVERLAPPED at{};
  at.Offset = kLockOffsetLow;
  at.OffsetHigh = kLockOffsetHigh;
  return ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != FALSE;
}

bool same_file(HANDLE a, HANDLE b) {
  const auto first = win32::stat_of(a);
  const auto second = win32::stat_of(b);
  return first && second && first->device == second->device && first->inode == second->inode;
}

constexpr ACCESS_MASK kLockedAccess = GENERIC_READ | GENERIC_WRITE;

}  // namespace

Result<std::vector<std::string>, OsError> PrivateFolder::names() const {
  auto listed = win32::list_folder(handle_);
  if (!listed) return Err{listed.error()};
  std::vector<std::string> names;
  names.reserve(listed->size());
  for (auto& entry : *listed) names.push_back(std::move(entry.name));
  return names;
}

Result<LockedFile, OsError> PrivateFolder::create_locked(std::string_view name) const {
  auto child = win32::child_name(name);
  if (!child) return Err{child.error()};
  auto opened = win32::open_relative(handle_, *child, kLockedAccess, win32::nt::kCreate, win32::nt::kNonDirectoryFile,
                                     AtLink::Refuse);
  if (!opened) return Err{opened.error()};
  if (!try_lock(opened->get())) {
    const OsError error = win32::last_error();
    (void)win32::delete_handle(opened->get());
    return Err{error};
  }
  return LockedFile(opened->release());
}

Result<std::optional<LockedFile>, OsError> PrivateFolder::lock_if_free(std::string_view name) const {
  auto child = win32::child_name(name);
  if (!child) return Err{child.error()};
  auto opened = win32::open_relative(handle_, *child, kLockedAccess, win32::nt::kOpen, win32::nt::kNonDirectoryFile,
                                     AtLink::Refuse);
  if (!opened) return Err{opened.error()};
  const auto st = win32::stat_of(opened->get());
  if (!st) return Err{st.error()};
  if (st->kind != FileKind::Regular) return Err{OsError::of(ErrorKind::NotRegularFile)};
  if (!try_lock(opened->get())) {
    const OsError error = win32::last_error();
    if (error.is(ErrorKind::Busy)) return std::optional<LockedFile>{};
    return Err{error};
  }
  // The holder may have removed it just before letting go of the lock.
  auto now = win32::open_relative(handle_, *child, FILE_READ_ATTRIBUTES, win32::nt::kOpen, 0, AtLink::Describe);
  if (!now || !same_file(now->get(), opened->get())) return std::optional<LockedFile>{};
  return std::optional<LockedFile>{LockedFile(opened->release())};
}

IoStatus PrivateFolder::remove_locked(std::string_view name, const LockedFile& file) const {
  auto child = win32::child_name(name);
  if (!child) return Err{child.error()};
  auto now = win32::open_relative(handle_, *child, DELETE | FILE_READ_ATTRIBUTES, win32::nt::kOpen, 0, AtLink::Describe);
  if (!now) return Err{now.error()};
  if (!same_file(now->get(), file.handle_)) return Err{OsError::of(ErrorKind::NotFound)};
  return win32::delete_handle(now->get());
}

// ---- LockedFile

LockedFile::LockedFile(LockedFile&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}

LockedFile& LockedFile::operator=(LockedFile&& other) noexcept {
  if (this != &other) {
    win32::close_handle(handle_);
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

LockedFile::~LockedFile() { win32::close_handle(handle_); }

IoStatus LockedFile::append(std::string_view bytes) {
  // Only the lock's holder writes, so moving to the end and writing there is
  // one append.
  LARGE_INTEGER none{};
  if (!::SetFilePointerEx(handle_, none, nullptr, FILE_END)) return Err{win32::last_error()};
  return win32::write_all(handle_, bytes.data(), bytes.size());
}

Result<std::string, OsError> LockedFile::read_all() const {
  std::string content;
  char buffer[8192];
  std::uint64_t offset = 0;
  for (;;) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!::ReadFile(handle_, buffer, sizeof buffer, &got, &at)) {
      const OsError error = win32::last_error();
      if (error.code == ERROR_HANDLE_EOF) return content;
      return Err{error};
    }
    if (got == 0) return content;
    content.append(buffer, got);
    offset += got;
  }
}

IoStatus LockedFile::replace_content(std::string_view bytes) {
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle_)) return Err{win32::last_error()};
  return win32::write_all(handle_, bytes.data(), bytes.size());
}

}  // namespace kova::platform
