// The canonical form is the final path the system reports for the opened
// entry: absolute, every link and junction resolved, names spelled as stored,
// in the extended-length form ("\\?\C:\..." or "\\?\UNC\server\share\...").
#include "platform/canonical.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32/wide_text.h"

namespace kova::platform {
namespace {
constexpr std::size_t kLongestPath = 32768;  // UTF-16 units of the longest path the system handles
}  // namespace

Result<std::string, OsError> canonical_path(const std::string& path) {
  auto wide = win32::system_path(path);
  if (!wide) return Err{wide.error()};
  // No access right is asked for: opening for the name alone works on
  // entries the user may not read. A folder opens only with backup semantics.
  HANDLE handle = ::CreateFileW(wide->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Err{win32::last_error()};
  std::wstring final_path(MAX_PATH, L'\0');
  DWORD length = 0;
  for (;;) {
    length = ::GetFinalPathNameByHandleW(handle, final_path.data(), static_cast<DWORD>(final_path.size()),
                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length > 0 && length < final_path.size()) break;
    // A short buffer gives the size needed; some implementations (Wine's)
    // fail with ERROR_MORE_DATA instead, so grow it then too.
    const bool too_short = length > 0 || ::GetLastError() == ERROR_MORE_DATA;
    if (!too_short || final_path.size() >= kLongestPath) break;
    final_path.resize(std::max<std::size_t>(length + 1, final_path.size() * 2));
  }
  const OsError error = win32::last_error();
  ::CloseHandle(handle);
  if (length == 0) return Err{error};
  if (length >= final_path.size()) return Err{OsError{ERROR_FILENAME_EXCED_RANGE}};
  final_path.resize(length);
  return win32::from_wide(final_path);
}

}  // namespace kova::platform
