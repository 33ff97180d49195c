// Folders by handle. A listing reads each entry's whole metadata with its
// name (FileIdBothDirectoryInfo: size, times, attribute word, reparse tag,
// file id), so walking a tree needs no call per entry; entries below a folder
// are opened relative to its handle.
#include "platform/file_stat.h"

#include <windows.h>

#include <array>
#include <cstddef>
#include <memory>
#include <utility>

#include "platform/win32/file_handle.h"
#include "platform/win32/listing.h"
#include "platform/win32/nt_api.h"
#include "platform/win32/wide_text.h"

namespace kova::platform {
namespace {

using win32::AtLink;
using win32::OwnedHandle;

// The listing's state, made on the first next(): a buffer of entries as the
// system wrote them and the place of the next one.
struct Listing {
  // Aligned to 8 because FILE_ID_BOTH_DIR_INFO records are read in place from this buffer; 64 KiB
  // holds many entries per system call.
  alignas(8) std::array<std::byte, 64 * 1024> buffer;
  std::size_t offset = 0;
  // Set to the whole buffer size after each read, since the call reports no byte count; the
  // records end where one has NextEntryOffset 0.
  std::size_t filled = 0;
  bool started = false;
  // Set after an error or the end of the listing, so later calls report the end without asking the
  // system again.
  bool finished = false;
};

// Used by the destructor and move-assignment; a folder never listed has a null stream, and
// deleting null does nothing.
void close_directory(void* handle, void* stream) {
  delete static_cast<Listing*>(stream);
  win32::close_handle(handle);
}

// The next entry of the folder's listing, "." and ".." left out.
Result<std::optional<DirEntry>, OsError> read_next(HANDLE folder, Listing& listing, std::uint64_t device) {
  for (;;) {
    // Every record in the buffer is consumed, so the next batch is read.
    if (listing.offset >= listing.filled) {
      if (listing.finished) return std::optional<DirEntry>{};
      // The restart class on the first read: the handle may have been
      // listed before (a folder handle handed on).
      const auto info_class = listing.started ? FileIdBothDirectoryInfo : FileIdBothDirectoryRestartInfo;
      listing.started = true;
      if (!::GetFileInformationByHandleEx(folder, info_class, listing.buffer.data(),
                                          static_cast<DWORD>(listing.buffer.size()))) {
        const OsError error = win32::last_error();
        // After a failure the listing counts as ended: this call reports the error and any later
        // call reports the end.
        listing.finished = true;
        listing.offset = listing.filled = 0;
        if (error.code == ERROR_NO_MORE_FILES) return std::optional<DirEntry>{};
        return Err{error};
      }
      listing.offset = 0;
      listing.filled = listing.buffer.size();
    }
    const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(listing.buffer.data() + listing.offset);
    // The offset moves on before the record is converted, so a skipped "." or ".." still advances;
    // the last record sets it to filled, forcing a refill on the next pass.
    listing.offset = info->NextEntryOffset == 0 ? listing.filled : listing.offset + info->NextEntryOffset;
    if (auto entry = win32::entry_of(*info, device)) return std::optional<DirEntry>{std::move(*entry)};
  }
}

}  // namespace

namespace win32 {

std::optional<DirEntry> entry_of(const FILE_ID_BOTH_DIR_INFO& info, std::uint64_t device) {
  // FileNameLength counts bytes and the name has no terminator: 10 bytes give 5 wide characters.
  const std::wstring_view name(info.FileName, info.FileNameLength / sizeof(wchar_t));
  if (name == L"." || name == L"..") return std::nullopt;
  // For a reparse point the field that otherwise sizes extended attributes
  // holds the reparse tag.
  const DWORD tag = (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? info.EaSize : 0;
  FileStat st;
  st.kind = kind_of(info.FileAttributes, tag);
  // A folder's size is 0, as stat_of gives it.
  st.size = st.kind == FileKind::Directory ? 0 : static_cast<std::uint64_t>(info.EndOfFile.QuadPart);
  st.mtime = from_file_time(info.LastWriteTime.QuadPart);
  // The records carry no volume serial, so the caller passes the folder's own.
  st.device = device;
  st.inode = static_cast<std::uint64_t>(info.FileId.QuadPart);
  st.permissions = info.FileAttributes;
  st.allocated = static_cast<std::uint64_t>(info.AllocationSize.QuadPart);
  DirEntry entry;
  entry.name = from_wide(name);
  entry.kind = st.kind;
  entry.stat = st;
  return entry;
}

Result<std::vector<DirEntry>, OsError> list_folder(HANDLE folder) {
  // An empty name relative to a folder opens that folder anew.
  auto again = open_relative(folder, L"", kFolderAccess, nt::kOpen, nt::kDirectoryFile, AtLink::Follow);
  if (!again) return Err{again.error()};
  // Read only for the device number that every entry is given.
  const auto st = stat_of(again->get());
  if (!st) return Err{st.error()};
  // On the heap because the buffer is 64 KiB.
  auto listing = std::make_unique<Listing>();
  std::vector<DirEntry> entries;
  for (;;) {
    auto next = read_next(again->get(), *listing, st->device);
    if (!next) return Err{next.error()};
    if (!next->has_value()) return entries;
    entries.push_back(std::move(**next));
  }
}

}  // namespace win32

Result<FileStat, OsError> stat_path(const std::string& path, bool follow_links) {
  auto wide = win32::system_path(path);
  if (!wide) return Err{wide.error()};
  // Backup semantics lets CreateFileW open a folder; without following, the link itself is opened.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  OwnedHandle handle(::CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, win32::kShareAll, nullptr, OPEN_EXISTING,
                                   flags, nullptr));
  // OwnedHandle keeps INVALID_HANDLE_VALUE as nullptr, so failure is tested against nullptr.
  if (handle.get() == nullptr) return Err{win32::last_error()};
  return win32::stat_of(handle.get());
}

Directory::Directory(NativeHandle fd, void* stream, FileStat self) : handle_(fd), stream_(stream), self_(self) {}

Directory::Directory(Directory&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)), stream_(std::exchange(other.stream_, nullptr)), self_(other.self_) {}

Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    // The folder held now and its listing are freed before the other's are taken.
    close_directory(handle_, stream_);
    handle_ = std::exchange(other.handle_, kNoHandle);
    stream_ = std::exchange(other.stream_, nullptr);
    self_ = other.self_;
  }
  return *this;
}

Directory::~Directory() { close_directory(handle_, stream_); }

const FileStat& Directory::self() const {
  // Unknown means the metadata were never read; a failed read leaves it Unknown, to be tried again
  // on the next call.
  if (self_.kind == FileKind::Unknown) {
    if (auto st = win32::stat_of(handle_)) self_ = *st;
  }
  return self_;
}

Result<Directory, OsError> Directory::adopt(NativeHandle fd) {
  // Owned at once, so the handle is closed on every refusal; it is released to the Directory only
  // once it is known to be a folder.
  OwnedHandle handle(fd);
  auto st = win32::stat_of(handle.get());
  if (!st) return Err{st.error()};
  if (st->kind != FileKind::Directory) return Err{OsError::of(ErrorKind::NotAFolder)};
  return Directory(handle.release(), nullptr, *st);
}

Result<Directory, OsError> Directory::open(const std::string& path) {
  auto wide = win32::system_path(path);
  if (!wide) return Err{wide.error()};
  const HANDLE handle = ::CreateFileW(wide->c_str(), win32::kFolderAccess, win32::kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Err{win32::last_error()};
  return adopt(handle);
}

Result<Directory, OsError> Directory::open_child(std::string_view name) const {
  auto child = win32::child_name(name);
  if (!child) return Err{child.error()};
  // Refuse: a link at that name fails with ErrorKind::LinkInTheWay instead of being followed.
  auto opened = win32::open_relative(handle_, *child, win32::kFolderAccess, win32::nt::kOpen,
                                     win32::nt::kDirectoryFile, AtLink::Refuse);
  if (!opened) return Err{opened.error()};
  return adopt(opened->release());
}

Result<Directory, OsError> Directory::open_child_following(std::string_view name) const {
  auto child = win32::child_name(name);
  if (!child) return Err{child.error()};
  auto opened = win32::open_relative(handle_, *child, win32::kFolderAccess, win32::nt::kOpen,
                                     win32::nt::kDirectoryFile, AtLink::Follow);
  if (!opened) return Err{opened.error()};
  return adopt(opened->release());
}

Result<std::optional<DirEntry>, OsError> Directory::next() {
  // The listing is made on first use and freed with the handle by close_directory.
  if (stream_ == nullptr) stream_ = new Listing();
  return read_next(handle_, *static_cast<Listing*>(stream_), self().device);
}

Result<FileStat, OsError> Directory::stat(std::string_view name, bool follow_links) const {
  auto child = win32::child_name(name);
  if (!child) return Err{child.error()};
  // Options 0 accept a file or a folder; without following, the link itself is described.
  auto opened = win32::open_relative(handle_, *child, FILE_READ_ATTRIBUTES, win32::nt::kOpen, 0,
                                     follow_links ? AtLink::Follow : AtLink::Describe);
  if (!opened) return Err{opened.error()};
  return win32::stat_of(opened->get());
}

Result<EntryIdentity, OsError> Directory::identity(std::string_view name) const {
  auto child = win32::child_name(name);
  if (!child) return Err{child.error()};
  // Always the entry itself, never what a link points to.
  auto opened = win32::open_relative(handle_, *child, FILE_READ_ATTRIBUTES, win32::nt::kOpen, 0, AtLink::Describe);
  if (!opened) return Err{opened.error()};
  return win32::identity_of(opened->get());
}

Result<std::string, OsError> Directory::path() const {
  std::wstring text(MAX_PATH, L'\0');
  for (;;) {
    // When the buffer is too small the call returns the size needed with the terminator, otherwise
    // the length without it: needing 300 characters, it returns 300, the buffer grows to 301 and
    // the next call returns 299.
    const DWORD length = ::GetFinalPathNameByHandleW(handle_, text.data(), static_cast<DWORD>(text.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return Err{win32::last_error()};
    if (length < text.size()) {
      text.resize(length);
      break;
    }
    // One more than the size the call asked for.
    text.resize(length + 1);
  }
  // The plain form where it is short enough for every call.
  const std::wstring_view verbatim = L"\\\\?\\";
  const std::wstring_view verbatim_share = L"\\\\?\\UNC\\";
  std::wstring plain = text;
  // "\\?\UNC\server\share" becomes "\\server\share".
  if (text.starts_with(verbatim_share)) {
    plain = L"\\\\" + text.substr(verbatim_share.size());
  } else if (text.starts_with(verbatim) && text.size() > verbatim.size() + 1 && text[verbatim.size() + 1] == L':') {
    plain = text.substr(verbatim.size());
  }
  // A plain path at or over the threshold goes back to the verbatim form.
  if (plain.size() >= win32::kLongPathThreshold) plain = text;
  return win32::from_wide(plain);
}

// Windows has no pseudo file systems in its folder tree.
bool Directory::is_pseudo_filesystem(std::string_view, const FileStat&) const { return false; }

// No folder on Windows is treated as a pseudo file system.
bool Directory::on_pseudo_filesystem() const { return false; }

bool is_pseudo_filesystem_type(std::string_view) { return false; }

std::string Directory::file_system_type() const {
  std::array<wchar_t, MAX_PATH + 1> name{};
  // The file system's name, such as NTFS; a failed call gives an empty string.
  if (!::GetVolumeInformationByHandleW(handle_, nullptr, 0, nullptr, nullptr, nullptr, name.data(),
                                       static_cast<DWORD>(name.size()))) {
    return {};
  }
  return win32::from_wide(std::wstring_view(name.data()));
}

}  // namespace kova::platform
