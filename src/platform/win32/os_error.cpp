// System error codes are the values GetLastError gives; their texts come from
// the system's message table, in the user's language.
#include "platform/os_error.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace kova::platform {
namespace {

// The codes of each class, as the system names them.
constexpr int kOutOfPaper = 28;        // the C library's ENOSPC number, counted as a full disk too
constexpr int kHandleDiskFull = 39;    // ERROR_HANDLE_DISK_FULL
constexpr int kDiskFull = 112;         // ERROR_DISK_FULL
constexpr int kFileNotFound = 2;       // ERROR_FILE_NOT_FOUND
constexpr int kPathNotFound = 3;       // ERROR_PATH_NOT_FOUND
constexpr int kInvalidDrive = 15;      // ERROR_INVALID_DRIVE
constexpr int kBadNetPath = 53;        // ERROR_BAD_NETPATH
constexpr int kBadNetName = 67;        // ERROR_BAD_NET_NAME
constexpr int kOperationAborted = 995; // ERROR_OPERATION_ABORTED

}  // namespace

std::string os_error_message(int code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length == 0 || buffer == nullptr) {
    text = "Unknown error " + std::to_string(code);
  } else {
    std::wstring_view message(buffer, length);
    // The table's texts end in a line break (CR LF), sometimes after a blank.
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
      message.remove_suffix(1);
    }
    text = win32::from_wide_lossy(message);
  }
  if (buffer != nullptr) ::LocalFree(buffer);
  return text + " (os error " + std::to_string(code) + ")";
}

std::string OsError::message() const { return os_error_message(code); }

bool OsError::is_disk_full() const { return code == kOutOfPaper || code == kHandleDiskFull || code == kDiskFull; }

bool OsError::is_not_found() const {
  return code == kFileNotFound || code == kPathNotFound || code == kInvalidDrive || code == kBadNetPath ||
         code == kBadNetName;
}

bool OsError::is_interrupted() const { return code == kOperationAborted; }

OsError last_os_error() { return win32::last_error(); }

}  // namespace kova::platform
