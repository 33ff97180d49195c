#include "platform/os_error.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace kova::platform {

std::string os_error_message(int code) {
  char buffer[256];
  // The GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

std::string OsError::message() const { return os_error_message(code); }

bool OsError::is_disk_full() const { return code == ENOSPC || code == EDQUOT; }

bool OsError::is_not_found() const { return code == ENOENT; }

bool OsError::is_interrupted() const { return code == EINTR; }

OsError last_os_error() { return OsError{errno}; }

}  // namespace kova::platform
