// Files by handle, and the atomic recipe on Windows: the temporary file is
// made with CREATE_NEW beside its target, written, given its time, flushed
// (FlushFileBuffers) and given its attribute word, then renamed over the
// target by its handle. The read-only attribute is set last, after the data
// are flushed and before the rename, so the file appears whole with every
// attribute at once; a read-only temporary file that is discarded has the
// attribute taken off first (the system deletes no read-only file), and a
// read-only target is replaced by taking its attribute off just for the
// rename (put back when the rename fails).
#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "platform/win32/file_handle.h"
#include "platform/win32/nt_api.h"
#include "platform/win32/wide_text.h"

namespace kova::platform {
namespace {

using win32::AtLink;
using win32::OwnedHandle;

IoStatus ok() { return {}; }

// The attributes a copy carries over; the rest (folder, reparse point,
// compressed, encrypted, sparse, ...) describe how the file is stored, not
// what it is.
constexpr DWORD kCarriedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                     FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

constexpr std::uint32_t kNoAttributes = 0xFFFFFFFF;

IoStatus set_attributes(HANDLE handle, DWORD attributes) {
  FILE_BASIC_INFO info{};  // zero times: left as they are
  // FILE_ATTRIBUTE_NORMAL stands for "none"; zero would mean "unchanged".
  info.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  if (!::SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof info)) return Err{win32::last_error()};
  return ok();
}

}  // namespace

// ---- InputFile

Result<InputFile, OsError> InputFile::open(const std::string& path) {
  auto wide = win32::system_path(path);
  if (!wide) return Err{wide.error()};
  const HANDLE handle = ::CreateFileW(wide->c_str(), GENERIC_READ, win32::kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Err{win32::last_error()};
  return InputFile(handle);
}

Result<InputFile, OsError> InputFile::open_regular(const std::string& path) {
  auto wide = win32::system_path(path);
  if (!wide) return Err{wide.error()};
  // Backup semantics: a folder opens too, and is then refused like a device,
  // decided on the opened handle.
  const HANDLE handle = ::CreateFileW(wide->c_str(), GENERIC_READ, win32::kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Err{win32::last_error()};
  return adopt_regular(handle);
}

Result<InputFile, OsError> InputFile::adopt_regular(NativeHandle fd) {
  InputFile file(fd);
  // A device (NUL, CON, a pipe) has no end and no metadata of a file.
  if (::GetFileType(fd) != FILE_TYPE_DISK) return Err{OsError::of(ErrorKind::NotRegularFile)};
  auto st = win32::stat_of(fd);
  if (!st) return Err{st.error()};
  if (st->kind != FileKind::Regular) return Err{OsError::of(ErrorKind::NotRegularFile)};
  return file;
}

InputFile::InputFile(InputFile&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    win32::close_handle(handle_);
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

InputFile::~InputFile() { win32::close_handle(handle_); }

Result<std::size_t, OsError> InputFile::read(void* buffer, std::size_t size) {
  DWORD got = 0;
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30));
  if (!::ReadFile(handle_, buffer, chunk, &got, nullptr)) {
    const OsError error = win32::last_error();
    if (error.code == ERROR_HANDLE_EOF || error.code == ERROR_BROKEN_PIPE) return std::size_t{0};
    return Err{error};
  }
  return static_cast<std::size_t>(got);
}

Result<FileStat, OsError> InputFile::stat() const {
  auto st = win32::stat_of(handle_);
  if (!st) return st;
  // The change time, which no call sets back: a copy compares it before and
  // after reading to see a file rewritten meanwhile.
  FILE_BASIC_INFO basic{};
  if (::GetFileInformationByHandleEx(handle_, FileBasicInfo, &basic, sizeof basic)) {
    st->changed = win32::from_file_time(basic.ChangeTime.QuadPart);
  }
  return st;
}

// Sparse files are read whole on Windows: every range is data, and a copy
// writes the zeros of a hole like any other bytes.
Result<InputFile::DataRange, OsError> InputFile::next_data(std::uint64_t offset) const {
  return DataRange{offset, ~std::uint64_t{0}};
}

IoStatus InputFile::seek(std::uint64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN)) return Err{win32::last_error()};
  return {};
}

// ---- AtomicFile
//
// handle_ is the temporary file's handle, kept open until the file is renamed
// or removed, so that the rename moves the very file that was written.
// folder_fd_ is a handle of the folder for a file made by create_in, and
// none for one made by path.

AtomicFile::AtomicFile(NativeHandle fd, NativeHandle folder_fd, std::string temp_path, std::string target_path)
    : handle_(fd), folder_fd_(folder_fd), temp_path_(std::move(temp_path)), target_path_(std::move(target_path)) {}

Result<AtomicFile, OsError> AtomicFile::create(std::string temp_path, std::string target_path) {
  auto wide = win32::system_path(temp_path);
  if (!wide) return Err{wide.error()};
  const HANDLE handle = ::CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                     FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Err{win32::last_error()};
  return AtomicFile(handle, kNoHandle, std::move(temp_path), std::move(target_path));
}

Result<AtomicFile, OsError> AtomicFile::create_in(const Directory& folder, std::string temp_name,
                                                  std::string target_name) {
  auto temp = win32::child_name(temp_name);
  if (!temp) return Err{temp.error()};
  if (auto target = win32::child_name(target_name); !target) return Err{target.error()};
  // The file keeps its own handle on the folder, so it can be renamed or
  // removed after the caller's handle is gone.
  HANDLE folder_copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), folder.handle_, ::GetCurrentProcess(), &folder_copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    return Err{win32::last_error()};
  }
  OwnedHandle folder_handle(folder_copy);
  auto opened = win32::open_relative(folder_handle.get(), *temp,
                                     GENERIC_READ | GENERIC_WRITE | DELETE, win32::nt::kCreate,
                                     win32::nt::kNonDirectoryFile, AtLink::Refuse);
  if (!opened) return Err{opened.error()};
  return AtomicFile(opened->release(), folder_handle.release(), std::move(temp_name), std::move(target_name));
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)),
      folder_fd_(std::exchange(other.folder_fd_, kNoHandle)),
      temp_path_(std::move(other.temp_path_)),
      target_path_(std::move(other.target_path_)),
      flushed_(std::exchange(other.flushed_, false)),
      read_only_(std::exchange(other.read_only_, false)) {
  other.temp_path_.clear();
}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    discard();
    handle_ = std::exchange(other.handle_, kNoHandle);
    folder_fd_ = std::exchange(other.folder_fd_, kNoHandle);
    temp_path_ = std::move(other.temp_path_);
    target_path_ = std::move(other.target_path_);
    flushed_ = std::exchange(other.flushed_, false);
    read_only_ = std::exchange(other.read_only_, false);
    other.temp_path_.clear();
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

IoStatus AtomicFile::write(const void* data, std::size_t size) { return win32::write_all(handle_, data, size); }

Result<std::size_t, OsError> AtomicFile::copy_from(InputFile&, std::size_t) {
  // No copy inside the system by handle: bytes go through the caller.
  return Err{OsError::of(ErrorKind::NotSupported)};
}

bool is_copy_unsupported(const OsError& error) {
  return error.is(ErrorKind::NotSupported) || error.is(ErrorKind::InvalidArgument) ||
         error.is(ErrorKind::BadHandle);
}

IoStatus AtomicFile::skip_to(std::uint64_t offset) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle_, &size)) return Err{win32::last_error()};
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN)) return Err{win32::last_error()};
  if (static_cast<std::uint64_t>(size.QuadPart) < offset && !::SetEndOfFile(handle_)) return Err{win32::last_error()};
  return ok();
}

Result<EntryIdentity, OsError> AtomicFile::identity() const { return win32::identity_of(handle_); }

IoStatus AtomicFile::set_owner_and_permissions(const FileStat& source) {
  // The owner is not carried: a copy takes the access its folder gives.
  const std::uint32_t permissions = source.permissions;
  if (handle_ == kNoHandle) return Err{OsError::of(ErrorKind::BadHandle)};
  if (permissions == kNoAttributes) return ok();
  // Every attribute but read-only now; read-only once the data are flushed
  // (flush() reads it back from here).
  const DWORD carried = permissions & kCarriedAttributes;
  if (auto set = set_attributes(handle_, carried & ~FILE_ATTRIBUTE_READONLY); !set) return set;
  read_only_ = (carried & FILE_ATTRIBUTE_READONLY) != 0;
  return ok();
}

IoStatus AtomicFile::set_mtime(Timestamp mtime) {
  const std::int64_t ticks = win32::to_file_time(mtime);
  FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32)};
  if (!::SetFileTime(handle_, nullptr, nullptr, &time)) return Err{win32::last_error()};
  return ok();
}

IoStatus AtomicFile::commit() {
  if (auto flushed = flush(); !flushed) return flushed;
  return publish();
}

IoStatus AtomicFile::flush() {
  if (handle_ == kNoHandle || flushed_) return Err{OsError::of(ErrorKind::BadHandle)};
  if (!::FlushFileBuffers(handle_)) {
    const OsError error = win32::last_error();
    discard();
    return Err{error};
  }
  if (read_only_) {
    auto attributes = win32::attributes_of(handle_);
    if (!attributes) {
      discard();
      return Err{attributes.error()};
    }
    if (auto set = set_attributes(handle_, (attributes->attributes & kCarriedAttributes) | FILE_ATTRIBUTE_READONLY);
        !set) {
      discard();
      return set;
    }
  }
  flushed_ = true;
  return ok();
}

namespace {

// Takes the read-only attribute off the entry at `name` in `folder` (or at
// the path), so that a rename may replace it; gives the handle to put it
// back with, or nothing when there is no read-only file there.
OwnedHandle clear_read_only(HANDLE folder, const std::string& name) {
  OwnedHandle target;
  if (folder != nullptr) {
    auto child = win32::child_name(name);
    if (!child) return {};
    auto opened = win32::open_relative(folder, *child, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                       win32::nt::kOpen, win32::nt::kNonDirectoryFile, AtLink::Describe);
    if (!opened) return {};
    target = std::move(*opened);
  } else {
    auto wide = win32::system_path(name);
    if (!wide) return {};
    target = OwnedHandle(::CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, win32::kShareAll,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (target.get() == nullptr) return {};
  }
  auto attributes = win32::attributes_of(target.get());
  if (!attributes || (attributes->attributes & FILE_ATTRIBUTE_READONLY) == 0) return {};
  if (!set_attributes(target.get(), attributes->attributes & ~FILE_ATTRIBUTE_READONLY & kCarriedAttributes)) return {};
  return target;
}

}  // namespace

IoStatus AtomicFile::publish(bool replace_existing) {
  if (!flushed_ || temp_path_.empty()) return Err{OsError::of(ErrorKind::BadHandle)};  // not flushed, or gone
  auto rename = [&]() -> IoStatus {
    if (folder_fd_ != kNoHandle) {
      auto target = win32::child_name(target_path_);
      if (!target) return Err{target.error()};
      return win32::rename_handle(handle_, folder_fd_, *target, replace_existing);
    }
    // A file made by path: closed, then renamed by path.
    win32::close_handle(std::exchange(handle_, kNoHandle));
    auto from = win32::system_path(temp_path_);
    auto to = win32::system_path(target_path_);
    if (!from) return Err{from.error()};
    if (!to) return Err{to.error()};
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace_existing ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!::MoveFileExW(from->c_str(), to->c_str(), flags)) return Err{win32::last_error()};
    return ok();
  };
  auto renamed = rename();
  if (!renamed && replace_existing && renamed.error().is(ErrorKind::AccessDenied)) {
    // A read-only file at the target: replaced all the same, as on POSIX.
    OwnedHandle cleared = clear_read_only(folder_fd_, target_path_);
    if (cleared.get() != nullptr) {
      if (handle_ == kNoHandle && folder_fd_ == kNoHandle) {
        auto from = win32::system_path(temp_path_);
        auto to = win32::system_path(target_path_);
        if (from && to && ::MoveFileExW(from->c_str(), to->c_str(), MOVEFILE_WRITE_THROUGH | MOVEFILE_REPLACE_EXISTING)) {
          renamed = ok();
        }
      } else {
        renamed = rename();
      }
      // Put back whether or not the rename went through: replaced, the old
      // file may live on under another name (a kept version's hard link).
      if (auto back = win32::attributes_of(cleared.get())) {
        (void)set_attributes(cleared.get(), (back->attributes & kCarriedAttributes) | FILE_ATTRIBUTE_READONLY);
      }
    }
  }
  if (!renamed) {
    // Over a folder the system answers "access denied"; the folder's own
    // error says what is in the way.
    if (renamed.error().is(ErrorKind::AccessDenied)) {
      const std::string target = folder_fd_ != kNoHandle ? std::string() : target_path_;
      const bool folder_there =
          folder_fd_ != kNoHandle
              ? [&] {
                  auto child = win32::child_name(target_path_);
                  if (!child) return false;
                  auto opened = win32::open_relative(folder_fd_, *child, FILE_READ_ATTRIBUTES, win32::nt::kOpen, 0,
                                                     AtLink::Describe);
                  if (!opened) return false;
                  auto got = win32::attributes_of(opened->get());
                  return got && (got->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
                }()
              : [&] {
                  const auto st = stat_path(target, false);
                  return st && st->kind == FileKind::Directory;
                }();
      if (folder_there) renamed = Err{OsError::of(ErrorKind::IsAFolder)};
    }
    discard();
    return renamed;
  }
  temp_path_.clear();
  win32::close_handle(std::exchange(handle_, kNoHandle));
  release_folder();
  return ok();
}

void AtomicFile::discard() {
  if (!temp_path_.empty()) {
    if (handle_ != kNoHandle) {
      // The system deletes no read-only file: the attribute goes first.
      if (read_only_) (void)set_attributes(handle_, 0);
      (void)win32::delete_handle(handle_);
    } else if (auto wide = win32::system_path(temp_path_)) {
      ::SetFileAttributesW(wide->c_str(), FILE_ATTRIBUTE_NORMAL);
      ::DeleteFileW(wide->c_str());
    }
    temp_path_.clear();
  }
  win32::close_handle(std::exchange(handle_, kNoHandle));
  flushed_ = false;
  read_only_ = false;
  release_folder();
}

void AtomicFile::release_folder() { win32::close_handle(std::exchange(folder_fd_, kNoHandle)); }

// Read once: a Windows process never forks.
std::uint32_t process_id() {
  static const auto id = static_cast<std::uint32_t>(::GetCurrentProcessId());
  return id;
}

Timestamp file_clock_now() {
  // The system time that the file system stamps entries with, updated once
  // a tick (the precise clock may run ahead of it).
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  return win32::from_file_time(static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) |
                                                         now.dwLowDateTime));
}

}  // namespace kova::platform
