// Opening and writing through raw descriptors with interrupted calls and short
// writes handled once, shared by the POSIX implementation files.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "platform/os_error.h"
#include "platform/result.h"

namespace kova::platform::posix {

// openat() retried while a signal interrupts it; -1 with errno set on failure.
inline int open_at_retrying(int dir_fd, const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dir_fd, path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

inline int open_retrying(const char* path, int flags, mode_t mode = 0) {
  return open_at_retrying(AT_FDCWD, path, flags, mode);
}

// Writes every byte: short writes continue where they stopped, interrupted
// writes are retried, any other failure is the system's error.
inline Result<void, OsError> write_all(int fd, const void* data, std::size_t size) {
  const auto* next = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, next, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return Err{last_os_error()};
    }
    next += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

}  // namespace kova::platform::posix
