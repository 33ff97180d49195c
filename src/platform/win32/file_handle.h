// Shared pieces of the Windows file layer: handles that close themselves,
// the metadata of an open handle, times, and opening one name relative to an
// open folder without following a link.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_stat.h"
#include "platform/os_error.h"
#include "platform/result.h"

namespace kova::platform::win32 {

// Owns a handle; nullptr is none (INVALID_HANDLE_VALUE never kept).
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }

  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, nullptr); }
  void reset() {
    if (handle_ != nullptr) ::CloseHandle(std::exchange(handle_, nullptr));
  }

 private:
  HANDLE handle_ = nullptr;
};

inline void close_handle(void* handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
}

// 100-nanosecond ticks since 1601-01-01 and back.
Timestamp from_file_time(std::int64_t ticks);
std::int64_t to_file_time(Timestamp time);

// The kind an entry's attribute word and reparse tag give: a reparse point
// whose tag is a name surrogate is a link whatever else it is; a device is
// Other; a folder; anything else is a file.
FileKind kind_of(DWORD attributes, DWORD reparse_tag);

// True when the attribute word and tag describe a link (a name surrogate).
bool is_link(DWORD attributes, DWORD reparse_tag);

// The metadata of an open handle (a link itself when the handle was opened
// on the link).
Result<FileStat, OsError> stat_of(HANDLE handle);

// The identity of an open handle's entry (its creation time as its birth).
Result<EntryIdentity, OsError> identity_of(HANDLE handle);

// The attribute word and reparse tag of an open handle.
struct AttributesAndTag {
  DWORD attributes = 0;
  DWORD reparse_tag = 0;
};
Result<AttributesAndTag, OsError> attributes_of(HANDLE handle);

// A single name as the system takes it relative to a folder. An empty name,
// ".", "..", a separator inside it or a ':' (which would open a named stream
// of the entry instead) is refused: ".." with ErrorKind::OutsideTree, the
// others as invalid names.
Result<std::wstring, OsError> child_name(std::string_view name);

// What to do when the name turns out to be a link.
enum class AtLink {
  Refuse,    // fail with ErrorKind::LinkInTheWay, never follow
  Describe,  // open the link itself
  Follow,    // let the system follow it
};

// Opens one checked name relative to the open folder with NtCreateFile
// (options as it takes them: folder only, file only, ...). A reparse point
// that is not a link (data kept elsewhere by a filter) is opened as its
// content, as the Win32 calls would.
Result<OwnedHandle, OsError> open_relative(HANDLE folder, std::wstring_view name, ACCESS_MASK access,
                                           ULONG disposition, ULONG options, AtLink at_link,
                                           ULONG attributes = FILE_ATTRIBUTE_NORMAL);

// The access a folder handle of the file layer holds: list it, open below
// it, read its metadata, and wait on it.
inline constexpr ACCESS_MASK kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
inline constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Writes every byte (WriteFile takes at most 4 GiB less one at a time).
Result<void, OsError> write_all(HANDLE handle, const void* data, std::size_t size);

// Renames the open entry to `to_name` in folder `to`, replacing a file there
// when asked (FileRenameInformation relative to the folder's handle).
Result<void, OsError> rename_handle(HANDLE entry, HANDLE to, std::wstring_view to_name, bool replace);

// Gives the open file a second name `to_name` in folder `to` (a hard link,
// FileLinkInformation), never replacing an entry there.
Result<void, OsError> link_handle(HANDLE entry, HANDLE to, std::wstring_view to_name);

// Marks the open entry for deletion (FileDispositionInformation); it goes
// when the last handle on it closes. The handle needs DELETE access.
Result<void, OsError> delete_handle(HANDLE entry);

}  // namespace kova::platform::win32
