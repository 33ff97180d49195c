// struct stat to FileStat, shared by the POSIX implementation files.
#pragma once

#include <sys/stat.h>

#include "platform/file_stat.h"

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
  return out;
}

}  // namespace kova::platform::posix
