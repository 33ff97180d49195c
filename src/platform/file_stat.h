// File metadata and directory listing relative to an open folder. A listing
// gives names and the type the folder reports; metadata comes from one stat per
// entry made relative to the open folder, never by re-resolving whole paths.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os_error.h"
#include "platform/result.h"

namespace kova::platform {

// Only regular files are files; FIFOs, sockets and devices are Other and are
// never recorded, sized, copied or opened.
enum class FileKind : std::uint8_t { Regular, Directory, Symlink, Other, Unknown };

struct Timestamp {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  auto operator<=>(const Timestamp&) const = default;
};

struct FileStat {
  FileKind kind = FileKind::Unknown;
  std::uint64_t size = 0;
  Timestamp mtime;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t permissions = 0;  // mode & 07777
};

// Metadata of a path; follow_links false describes a link itself.
Result<FileStat, OsError> stat_path(const std::string& path, bool follow_links);

struct DirEntry {
  std::string name;                       // raw bytes as the file system holds them
  FileKind kind = FileKind::Unknown;      // as the listing reports it; Unknown means stat to find out
};

// An open folder. Move-only; closes its descriptor when it goes away.
class Directory {
 public:
  // Opens a folder; a link at the path itself is followed.
  static Result<Directory, OsError> open(const std::string& path);

  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&& other) noexcept;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory();

  // Opens an entry of this folder as a folder; never follows a link.
  Result<Directory, OsError> open_child(std::string_view name) const;
  // Opens an entry of this folder as a folder, following a link.
  Result<Directory, OsError> open_child_following(std::string_view name) const;

  // The next entry ("." and ".." left out); nothing at the end of the listing.
  Result<std::optional<DirEntry>, OsError> next();

  // Metadata of an entry, relative to this folder.
  Result<FileStat, OsError> stat(std::string_view name, bool follow_links) const;

  // Metadata of the folder itself.
  const FileStat& self() const { return self_; }

  // True when the entry is a folder on another device whose file system is a
  // pseudo file system (proc, sysfs, devtmpfs, cgroup, ...): such a folder is
  // listed where the rules list folders but never entered or sized.
  bool is_pseudo_filesystem(std::string_view name, const FileStat& entry) const;

  // True when this folder itself lies on a pseudo file system (a walk that
  // starts there must not go in).
  bool on_pseudo_filesystem() const;

 private:
  Directory(int fd, void* stream, FileStat self);
  int fd_ = -1;
  void* stream_ = nullptr;  // the platform's listing handle
  FileStat self_;
};

// True for the file-system type names that are never walked.
bool is_pseudo_filesystem_type(std::string_view type_name);

}  // namespace kova::platform
