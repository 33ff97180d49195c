#include "platform/output_file.h"

#include "platform/posix/fd_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kova::platform {

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    (void)close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

OutputFile::~OutputFile() { (void)close(); }

Result<void, OsError> OutputFile::write(const void* data, std::size_t size) {
  return posix::write_all(handle_, data, size);
}

Result<void, OsError> OutputFile::sync() {
  int result;
  do {
    result = ::fsync(handle_);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return Err{last_os_error()};
  return {};
}

Result<void, OsError> OutputFile::close() {
  if (handle_ < 0) return {};
  // Not retried on EINTR: on Linux the descriptor is gone either way, and an
  // interruption says nothing about the data.
  if (::close(std::exchange(handle_, -1)) != 0 && errno != EINTR) return Err{last_os_error()};
  return {};
}

}  // namespace kova::platform
