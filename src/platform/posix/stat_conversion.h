// struct stat to FileStat, shared by the POSIX implementation files.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/file_stat.h"
#include "platform/os_error.h"
#include "platform/result.h"

namespace kova::platform::posix {

inline FileKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Directory;
  if (S_ISLNK(mode)) return FileKind::Symlink;
  return FileKind::Other;
}

inline FileStat to_file_stat(const struct stat& st) {
  FileStat out;
  out.kind = kind_of_mode(st.st_mode);
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.mtime = {st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
  out.device = st.st_dev;
  out.inode = st.st_ino;
  out.permissions = st.st_mode & 07777;
  out.allocated = static_cast<std::uint64_t>(st.st_blocks) * 512U;
  out.changed = {st.st_ctim.tv_sec, static_cast<std::uint32_t>(st.st_ctim.tv_nsec)};
  out.owner = st.st_uid;
  out.group = st.st_gid;
  return out;
}

// statx of dir_fd and name (flags as statx takes them) as a EntryIdentity.
inline Result<EntryIdentity, OsError> identity_at(int dir_fd, const char* name, int flags) {
  struct statx sx {};
  if (::statx(dir_fd, name, flags | AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &sx) != 0) {
    return Err{last_os_error()};
  }
  EntryIdentity identity;
  identity.kind = kind_of_mode(sx.stx_mode);
  identity.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  identity.inode = sx.stx_ino;
  if ((sx.stx_mask & STATX_BTIME) != 0) identity.born = Timestamp{sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
  return identity;
}

// Gives the open file or folder fd the owner, group and mode of source. The
// owner and group go first (a change of owner clears the set-ID bits); where
// the process may not set them (only root may give a file away), the
// set-user-ID and set-group-ID bits are left off, so that no copy runs with
// rights its owner never gave. A refused mode is the error.
inline Result<void, OsError> set_owner_and_mode(int fd, const FileStat& source) {
  struct stat own {};
  if (::fstat(fd, &own) != 0) return Err{last_os_error()};
  auto mode = static_cast<mode_t>(source.permissions & 07777);
  if (own.st_uid != source.owner || own.st_gid != source.group) {
    if (::fchown(fd, source.owner, source.group) != 0) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  }
  if (::fchmod(fd, mode) != 0) return Err{last_os_error()};
  return {};
}

}  // namespace kova::platform::posix
