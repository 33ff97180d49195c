// File metadata and directory listing relative to an open folder. A listing
// gives names and the type the folder reports, and on Windows the whole
// metadata as well; elsewhere metadata comes from one stat per entry made
// relative to the open folder, never by re-resolving whole paths.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/native_handle.h"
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
  // POSIX: mode & 07777. Windows: the attribute word (read-only, hidden,
  // system, archive, ...), which a copy carries over the way POSIX carries
  // the mode.
  std::uint32_t permissions = 0;
  // Bytes the file system keeps for the entry; less than size hints at holes.
  std::uint64_t allocated = 0;
  // The last change of the entry's content or metadata, which no call sets
  // back (POSIX ctime; Windows ChangeTime where it is read, else zero).
  Timestamp changed;
  // Owner and group (POSIX); zero on Windows.
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
};

// What tells one file from every other, also from one made later at the
// same place: its device and inode, and its birth time where the file system
// keeps one (an inode number is given out again once its file is gone).
struct EntryIdentity {
  FileKind kind = FileKind::Unknown;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::optional<Timestamp> born;

  // The same device and inode, and the same birth time where both know one.
  bool same_file_as(const EntryIdentity& other) const {
    return device == other.device && inode == other.inode && (!born || !other.born || *born == *other.born);
  }
};

// Metadata of a path; follow_links false describes a link itself.
Result<FileStat, OsError> stat_path(const std::string& path, bool follow_links);

struct DirEntry {
  std::string name;                       // raw bytes as the file system holds them
  FileKind kind = FileKind::Unknown;      // as the listing reports it; Unknown means stat to find out
  // The entry's metadata (a link not followed) where the listing reads it
  // along with the name, as Windows does; empty where only the kind comes
  // with the name (Linux), and Directory::stat(entry) asks the system.
  std::optional<FileStat> stat;
};

class InputFile;

// An open folder. Move-only; closes its descriptor when it goes away.
//
// It is also the handle through which a run changes a tree it was given (a
// backup's destination, a two-way source): the tree's root is opened once,
// and every entry below it is reached from that descriptor, never by walking
// a path text again. On the way to an entry no symbolic link is followed,
// whether it was there when the run was planned or swapped in since: such a
// link fails the operation with ErrorKind::LinkInTheWay (ELOOP, "Too many
// levels of symbolic links", on Linux), and a ".." that would climb out with
// ErrorKind::OutsideTree (EXDEV). Where the kernel offers
// it, one resolution call confined to the folder does the walk; otherwise
// the names are opened one at a time with no link followed.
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
  // Metadata of a listed entry, a link not followed: what the listing gave,
  // else one stat relative to this folder.
  Result<FileStat, OsError> stat(const DirEntry& entry) const {
    if (entry.stat) return *entry.stat;
    return stat(entry.name, /*follow_links=*/false);
  }
  // The identity of an entry (a link itself, never what it points to).
  Result<EntryIdentity, OsError> identity(std::string_view name) const;

  // Metadata of the folder itself. Read when the folder is opened by path or
  // as a child; for one reached below another, on first use (one thread).
  const FileStat& self() const;

  // The folder's absolute path as the system resolves it now (links
  // resolved), however it was reached.
  Result<std::string, OsError> path() const;

  // True when the entry is a folder on another device whose file system is a
  // pseudo file system (proc, sysfs, devtmpfs, cgroup, ...): such a folder is
  // listed where the rules list folders but never entered or sized.
  bool is_pseudo_filesystem(std::string_view name, const FileStat& entry) const;

  // True when this folder itself lies on a pseudo file system (a walk that
  // starts there must not go in).
  bool on_pseudo_filesystem() const;

  // The type name of the file system that holds this folder, as the system
  // names it ("ext4", "vfat", "exfat", "fuse.sshfs"; "NTFS", "FAT32" on
  // Windows); empty when it cannot be told.
  std::string file_system_type() const;

  // ---- Below this folder. `relative` holds names joined with '/'; "" is
  // this folder itself.

  // The folder at relative, reached without following any link.
  Result<Directory, OsError> open_beneath(std::string_view relative) const;
  // The same, creating every missing folder on the way. A name on the way
  // that is not a folder fails as NotAFolder, the last one as AlreadyExists.
  Result<Directory, OsError> make_beneath(std::string_view relative) const;
  // Opens the regular file at relative for reading, no link followed; a
  // FIFO, socket or device fails as NotRegularFile without blocking.
  Result<InputFile, OsError> open_regular_beneath(std::string_view relative) const;

  // ---- Entries of this folder, by name.

  // Opens a regular file of this folder for reading; a link at the name is
  // not followed (LinkInTheWay), a FIFO or device fails as NotRegularFile.
  Result<InputFile, OsError> open_regular(std::string_view name) const;
  // Removes an entry that is not a folder; a link is removed, not followed.
  Result<void, OsError> remove_file(std::string_view name) const;
  // Removes an empty folder.
  Result<void, OsError> remove_directory(std::string_view name) const;
  // Renames an entry of this folder to `to_name` in folder `to` (possibly
  // this one), replacing a file there.
  Result<void, OsError> rename(std::string_view name, const Directory& to, std::string_view to_name) const;
  // Gives the file `name` of this folder a second name `to_name` in folder
  // `to` (a hard link), never replacing anything there. A file system
  // without hard links fails as NotSupported or AccessDenied.
  Result<void, OsError> link(std::string_view name, const Directory& to, std::string_view to_name) const;
  // Flushes the folder's own entries (names made, renamed or removed in it)
  // to stable storage.
  Result<void, OsError> sync() const;
  // Makes this folder reachable by its owner only (0700 on POSIX), for a
  // folder being filled before its own permission bits are given to it.
  // Windows: nothing to do; a folder takes the access its parent gives, as
  // its final state does too.
  Result<void, OsError> make_private() const;
  // Gives the folder `name` of this folder (no link followed) the owner,
  // group and permission word of `source`, as AtomicFile does for a file.
  Result<void, OsError> set_folder_metadata(std::string_view name, const FileStat& source) const;
  // The longest name, in bytes, that this folder's file system accepts.
  std::size_t max_name_length() const;

 private:
  friend class AtomicFile;
  Directory(NativeHandle fd, void* stream, FileStat self);
  // Takes over an open folder descriptor (closed on failure).
  static Result<Directory, OsError> adopt(NativeHandle fd);
  NativeHandle handle_ = kNoHandle;
  void* stream_ = nullptr;  // the platform's listing handle, made on the first next()
  mutable FileStat self_;  // kind Unknown until read
};

// Makes the walks below a folder open one name at a time even where the
// kernel could resolve the whole path in one call, so that tests exercise
// both ways on a machine that has both.
void resolve_names_one_by_one_for_testing(bool on);

// True for the file-system type names that are never walked.
bool is_pseudo_filesystem_type(std::string_view type_name);

}  // namespace kova::platform
