/*
 * Owns one write-only Windows file handle. A move hands the handle over and leaves the source
 * holding kNoHandle. Move-assignment and the destructor close the current handle first, and both
 * ignore any error from that close.
 */
#include "platform/output_file.h"

#include <windows.h>

#include <utility>

#include "platform/win32/file_handle.h"
#include "platform/win32/wide_text.h"

namespace kova::platform {

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    (void)close();
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

OutputFile::~OutputFile() { (void)close(); }

Result<void, OsError> OutputFile::write(const void* data, std::size_t size) {
  return win32::write_all(handle_, data, size);
}

Result<void, OsError> OutputFile::sync() {
  if (!::FlushFileBuffers(handle_)) return Err{win32::last_error()};
  return {};
}

Result<void, OsError> OutputFile::close() {
  if (handle_ == kNoHandle) return {};
  // The member is cleared before CloseHandle runs, so a failed close is never tried again by a
  // later close() or by the destructor.
  if (!::CloseHandle(std::exchange(handle_, kNoHandle))) return Err{win32::last_error()};
  return {};
}

}  // namespace kova::platform
