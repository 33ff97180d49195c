// A file written block by block as its content arrives (an installer from the
// network, blocks the page supplies): started empty or appended to, flushed to
// stable storage on request. Unlike AtomicFile it does not manage a temporary
// name; the caller decides what happens to the file after a failure. Such
// files are opened inside a PrivateFolder, never by a path of their own.
#pragma once

#include <cstddef>

#include "platform/native_handle.h"
#include "platform/os_error.h"
#include "platform/result.h"

namespace kova::platform {

enum class OpenMode {
  Truncate,  // create, or empty a file already there
  Append,    // create when missing, write at the end
};

class OutputFile {
 public:
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // closes if still open

  // Writes all bytes (short writes and interruptions retried).
  Result<void, OsError> write(const void* data, std::size_t size);
  // Flushes the content to stable storage.
  Result<void, OsError> sync();
  // Closes the file. A file that was never synced may report a failed
  // delayed write only here (network file systems do), so the error is given
  // back; the descriptor is gone either way.
  Result<void, OsError> close();

 private:
  friend class PrivateFolder;
  explicit OutputFile(NativeHandle fd) : handle_(fd) {}
  NativeHandle handle_ = kNoHandle;
};

}  // namespace kova::platform
