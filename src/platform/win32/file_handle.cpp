#include "platform/win32/file_handle.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/win32/nt_api.h"
#include "platform/win32/wide_text.h"

namespace kova::platform::win32 {
namespace {

// 1970-01-01 in ticks since 1601-01-01.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000;
constexpr std::int64_t kTicksPerSecond = 10'000'000;

std::int64_t ticks_of(FILETIME time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

}  // namespace

Timestamp from_file_time(std::int64_t ticks) {
  const std::int64_t since_epoch = ticks - kUnixEpochTicks;
  std::int64_t seconds = since_epoch / kTicksPerSecond;
  std::int64_t rest = since_epoch % kTicksPerSecond;
  if (rest < 0) {  // before 1970: the nanoseconds count forward from the second below
    rest += kTicksPerSecond;
    --seconds;
  }
  return Timestamp{seconds, static_cast<std::uint32_t>(rest * 100)};
}

std::int64_t to_file_time(Timestamp time) {
  return time.seconds * kTicksPerSecond + static_cast<std::int64_t>(time.nanoseconds / 100) + kUnixEpochTicks;
}

bool is_link(DWORD attributes, DWORD reparse_tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && (reparse_tag & nt::kNameSurrogateBit) != 0;
}

FileKind kind_of(DWORD attributes, DWORD reparse_tag) {
  if (is_link(attributes, reparse_tag)) return FileKind::Symlink;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return FileKind::Other;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::Directory;
  return FileKind::Regular;
}

Result<AttributesAndTag, OsError> attributes_of(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) return Err{last_error()};
  return AttributesAndTag{info.FileAttributes, info.ReparseTag};
}

namespace {

// The reparse tag of an entry whose attribute word says it is a reparse
// point; 0 for any other entry (asked of the system only when there is one).
Result<DWORD, OsError> reparse_tag_of(HANDLE handle, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return DWORD{0};
  auto tagged = attributes_of(handle);
  if (!tagged) return Err{tagged.error()};
  return tagged->reparse_tag;
}

}  // namespace

Result<FileStat, OsError> stat_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return Err{last_error()};
  const auto tag = reparse_tag_of(handle, info.dwFileAttributes);
  if (!tag) return Err{tag.error()};
  FileStat st;
  st.kind = kind_of(info.dwFileAttributes, *tag);
  if (st.kind == FileKind::Regular && ::GetFileType(handle) != FILE_TYPE_DISK) st.kind = FileKind::Other;
  st.size = st.kind == FileKind::Directory
                ? 0
                : (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  st.mtime = from_file_time(ticks_of(info.ftLastWriteTime));
  st.device = info.dwVolumeSerialNumber;
  st.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  st.permissions = info.dwFileAttributes;
  FILE_STANDARD_INFO standard{};
  if (st.kind == FileKind::Regular &&
      ::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
    st.allocated = static_cast<std::uint64_t>(standard.AllocationSize.QuadPart);
  } else {
    st.allocated = st.size;
  }
  return st;
}

Result<EntryIdentity, OsError> identity_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return Err{last_error()};
  const auto tag = reparse_tag_of(handle, info.dwFileAttributes);
  if (!tag) return Err{tag.error()};
  EntryIdentity identity;
  identity.kind = kind_of(info.dwFileAttributes, *tag);
  identity.device = info.dwVolumeSerialNumber;
  identity.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  // No birth time: NTFS file ids carry a sequence number, so an id is not
  // given out again to a later file, and the creation time some systems
  // report (Wine's is the POSIX change time) would make one file two.
  return identity;
}

Result<std::wstring, OsError> child_name(std::string_view name) {
  if (name == "..") return Err{OsError::of(ErrorKind::OutsideTree)};
  if (name.empty() || name == "." || name.find_first_of(std::string_view("\\/:\0", 4)) != std::string_view::npos) {
    return Err{OsError{ERROR_INVALID_NAME}};
  }
  return to_wide(name);
}

Result<OwnedHandle, OsError> open_relative(HANDLE folder, std::wstring_view name, ACCESS_MASK access,
                                           ULONG disposition, ULONG options, AtLink at_link, ULONG attributes) {
  const ULONG base = options | nt::kSynchronousIo | nt::kOpenForBackupIntent;
  const ULONG first = at_link == AtLink::Follow ? base : base | nt::kOpenReparsePoint;
  auto opened = nt::create_file(folder, name, access | SYNCHRONIZE, attributes, kShareAll, disposition, first);
  if (!opened) {
    // Asked for a folder, the system reports a link to a file as "not a
    // folder"; told apart so that a link reads as a link.
    if (at_link == AtLink::Refuse && opened.error().is(ErrorKind::NotAFolder)) {
      auto plain = nt::create_file(folder, name, FILE_READ_ATTRIBUTES | SYNCHRONIZE, 0, kShareAll, nt::kOpen,
                                   nt::kSynchronousIo | nt::kOpenForBackupIntent | nt::kOpenReparsePoint);
      if (plain) {
        OwnedHandle probe(*plain);
        if (auto got = attributes_of(probe.get()); got && is_link(got->attributes, got->reparse_tag)) {
          return Err{OsError::of(ErrorKind::LinkInTheWay)};
        }
      }
    }
    return Err{opened.error()};
  }
  OwnedHandle handle(*opened);
  if (at_link == AtLink::Follow) return handle;
  auto got = attributes_of(handle.get());
  if (!got) return Err{got.error()};
  if ((got->attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return handle;
  if (is_link(got->attributes, got->reparse_tag)) {
    if (at_link == AtLink::Describe) return handle;
    return Err{OsError::of(ErrorKind::LinkInTheWay)};
  }
  // Data kept elsewhere (a placeholder, a deduplicated file): its content
  // is what the entry holds, reached by an ordinary open.
  handle.reset();
  auto content = nt::create_file(folder, name, access | SYNCHRONIZE, attributes, kShareAll, disposition, base);
  if (!content) return Err{content.error()};
  return OwnedHandle(*content);
}

Result<void, OsError> write_all(HANDLE handle, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, std::size_t{1} << 30));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes, chunk, &written, nullptr)) return Err{last_error()};
    if (written == 0) return Err{OsError::of(ErrorKind::DiskFull)};
    bytes += written;
    size -= written;
  }
  return {};
}

Result<void, OsError> rename_handle(HANDLE entry, HANDLE to, std::wstring_view to_name, bool replace) {
  const std::size_t name_bytes = to_name.size() * sizeof(wchar_t);
  std::vector<std::byte> buffer(offsetof(nt::RenameInformationHeader, file_name) + name_bytes + sizeof(wchar_t));
  auto* info = reinterpret_cast<nt::RenameInformationHeader*>(buffer.data());
  info->replace_if_exists = replace ? TRUE : FALSE;
  info->root_directory = to;
  info->file_name_length = static_cast<ULONG>(name_bytes);
  std::memcpy(info->file_name, to_name.data(), name_bytes);
  return nt::set_information(entry, info, static_cast<ULONG>(buffer.size()), nt::kFileRenameInformation);
}

Result<void, OsError> link_handle(HANDLE entry, HANDLE to, std::wstring_view to_name) {
  const std::size_t name_bytes = to_name.size() * sizeof(wchar_t);
  std::vector<std::byte> buffer(offsetof(nt::RenameInformationHeader, file_name) + name_bytes + sizeof(wchar_t));
  auto* info = reinterpret_cast<nt::RenameInformationHeader*>(buffer.data());
  info->replace_if_exists = FALSE;
  info->root_directory = to;
  info->file_name_length = static_cast<ULONG>(name_bytes);
  std::memcpy(info->file_name, to_name.data(), name_bytes);
  return nt::set_information(entry, info, static_cast<ULONG>(buffer.size()), nt::kFileLinkInformation);
}

Result<void, OsError> delete_handle(HANDLE entry) {
  // POSIX semantics where the file system has them (NTFS since Windows 10
  // 1709): the name goes at once, as on Linux, even while another handle is
  // open. Else the classic class: the name goes with the last handle.
  const nt::DispositionInformationEx posix{nt::kDispositionDelete | nt::kDispositionPosixSemantics};
  auto deleted = nt::set_information(entry, &posix, sizeof posix, nt::kFileDispositionInformationEx);
  if (deleted || !(deleted.error().is(ErrorKind::InvalidArgument) || deleted.error().is(ErrorKind::NotSupported))) {
    return deleted;
  }
  const nt::DispositionInformation info{TRUE};
  return nt::set_information(entry, &info, sizeof info, nt::kFileDispositionInformation);
}

}  // namespace kova::platform::win32
