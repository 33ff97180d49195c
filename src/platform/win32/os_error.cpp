// System error codes are the values GetLastError gives; their texts come from
// the system's message table, in the user's language.
#include "platform/os_error.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace kova::platform {
namespace {

// The system's codes, as its documentation names them.
constexpr int kInvalidFunction = 1;       // ERROR_INVALID_FUNCTION
constexpr int kFileNotFound = 2;          // ERROR_FILE_NOT_FOUND
constexpr int kPathNotFound = 3;          // ERROR_PATH_NOT_FOUND
constexpr int kAccessDenied = 5;          // ERROR_ACCESS_DENIED
constexpr int kInvalidHandle = 6;         // ERROR_INVALID_HANDLE
constexpr int kInvalidDrive = 15;         // ERROR_INVALID_DRIVE
constexpr int kNotSameDevice = 17;        // ERROR_NOT_SAME_DEVICE
constexpr int kOutOfPaper = 28;           // the C library's ENOSPC number, counted as a full disk too
constexpr int kSharingViolation = 32;     // ERROR_SHARING_VIOLATION
constexpr int kLockViolation = 33;        // ERROR_LOCK_VIOLATION
constexpr int kHandleDiskFull = 39;       // ERROR_HANDLE_DISK_FULL
constexpr int kNotSupported = 50;         // ERROR_NOT_SUPPORTED
constexpr int kBadNetPath = 53;           // ERROR_BAD_NETPATH
constexpr int kBadNetName = 67;           // ERROR_BAD_NET_NAME
constexpr int kFileExists = 80;           // ERROR_FILE_EXISTS
constexpr int kInvalidParameter = 87;     // ERROR_INVALID_PARAMETER
constexpr int kDiskFull = 112;            // ERROR_DISK_FULL
constexpr int kInvalidName = 123;         // ERROR_INVALID_NAME
constexpr int kDirNotEmpty = 145;         // ERROR_DIR_NOT_EMPTY
constexpr int kAlreadyExists = 183;       // ERROR_ALREADY_EXISTS
constexpr int kFilenameTooLong = 206;     // ERROR_FILENAME_EXCED_RANGE
constexpr int kDirectoryNotSupported = 336;  // ERROR_DIRECTORY_NOT_SUPPORTED (a folder where a file was asked for)
constexpr int kDirectory = 267;           // ERROR_DIRECTORY ("The directory name is invalid")
constexpr int kStoppedOnSymlink = 681;    // ERROR_STOPPED_ON_SYMLINK
constexpr int kOperationAborted = 995;    // ERROR_OPERATION_ABORTED
constexpr int kCantAccessFile = 1920;     // ERROR_CANT_ACCESS_FILE (a reparse point the system cannot follow)
constexpr int kCantResolveFilename = 1921;  // ERROR_CANT_RESOLVE_FILENAME (too many links)
constexpr int kDiskQuotaExceeded = 1295;  // ERROR_DISK_QUOTA_EXCEEDED
constexpr int kBadFileType = 222;         // ERROR_BAD_FILE_TYPE ("The file type being saved or retrieved has been blocked")
constexpr int kCallNotImplemented = 120;  // ERROR_CALL_NOT_IMPLEMENTED

}  // namespace

ErrorKind OsError::kind() const {
  switch (code) {
    case kFileNotFound:
    case kPathNotFound:
    case kInvalidDrive:
    case kBadNetPath:
    case kBadNetName:
      return ErrorKind::NotFound;
    case kFileExists:
    case kAlreadyExists:
      return ErrorKind::AlreadyExists;
    case kDirectory:
      return ErrorKind::NotAFolder;
    case kDirectoryNotSupported:
      return ErrorKind::IsAFolder;
    case kBadFileType:
      return ErrorKind::NotRegularFile;
    case kStoppedOnSymlink:
    case kCantAccessFile:
    case kCantResolveFilename:
      return ErrorKind::LinkInTheWay;
    case kNotSameDevice:
      return ErrorKind::OutsideTree;
    case kOutOfPaper:
    case kHandleDiskFull:
    case kDiskFull:
    case kDiskQuotaExceeded:
      return ErrorKind::DiskFull;
    case kOperationAborted:
      return ErrorKind::Interrupted;
    case kInvalidParameter:
    case kInvalidName:
      return ErrorKind::InvalidArgument;
    case kAccessDenied:
      return ErrorKind::AccessDenied;
    case kDirNotEmpty:
      return ErrorKind::NotEmpty;
    case kInvalidFunction:
    case kNotSupported:
    case kCallNotImplemented:
      return ErrorKind::NotSupported;
    case kFilenameTooLong:
      return ErrorKind::NameTooLong;
    case kSharingViolation:
    case kLockViolation:
      return ErrorKind::Busy;
    case kInvalidHandle:
      return ErrorKind::BadHandle;
    default:
      return ErrorKind::Other;
  }
}

OsError OsError::of(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NotFound: return {kFileNotFound};
    case ErrorKind::AlreadyExists: return {kFileExists};
    case ErrorKind::NotAFolder: return {kDirectory};
    case ErrorKind::IsAFolder: return {kDirectoryNotSupported};
    case ErrorKind::NotRegularFile: return {kBadFileType};
    case ErrorKind::LinkInTheWay: return {kStoppedOnSymlink};
    case ErrorKind::OutsideTree: return {kNotSameDevice};
    case ErrorKind::DiskFull: return {kDiskFull};
    case ErrorKind::Interrupted: return {kOperationAborted};
    case ErrorKind::InvalidArgument: return {kInvalidParameter};
    case ErrorKind::AccessDenied: return {kAccessDenied};
    case ErrorKind::NotEmpty: return {kDirNotEmpty};
    case ErrorKind::NotSupported: return {kNotSupported};
    case ErrorKind::NameTooLong: return {kFilenameTooLong};
    case ErrorKind::Busy: return {kSharingViolation};
    case ErrorKind::BadHandle: return {kInvalidHandle};
    case ErrorKind::Other: break;
  }
  return {kInvalidFunction};
}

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

OsError last_os_error() { return win32::last_error(); }

}  // namespace kova::platform
