#include "platform/os_error.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace kova::platform {

// Formats errno codes as text and maps them to and from the portable ErrorKind.
std::string os_error_message(int code) {
  char buffer[256];
  // The GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  // For example, ENOENT (2) gives "No such file or directory (os error 2)".
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

std::string OsError::message() const { return os_error_message(code); }

// Several codes fold into one kind; for instance, ENOSPC and EDQUOT both become DiskFull.
ErrorKind OsError::kind() const {
  switch (code) {
    case ENOENT:
      return ErrorKind::NotFound;
    case EEXIST:
      return ErrorKind::AlreadyExists;
    case ENOTDIR:
      return ErrorKind::NotAFolder;
    case EISDIR:
      return ErrorKind::IsAFolder;
    case ELOOP:
      return ErrorKind::LinkInTheWay;
    case EXDEV:
      return ErrorKind::OutsideTree;
    case ENOSPC:
    case EDQUOT:
      return ErrorKind::DiskFull;
    case EINTR:
      return ErrorKind::Interrupted;
    // The platform layer reports a FIFO, socket or device opened as a file
    // with EINVAL, the code a read of such a thing as a whole file gives.
    case EINVAL:
      return ErrorKind::NotRegularFile;
    case EACCES:
    case EPERM:
      return ErrorKind::AccessDenied;
    case ENOTEMPTY:
      return ErrorKind::NotEmpty;
    case ENOSYS:
    case EOPNOTSUPP:
      return ErrorKind::NotSupported;
    case ENAMETOOLONG:
      return ErrorKind::NameTooLong;
    case EBUSY:
    // On Linux EWOULDBLOCK equals EAGAIN, so EAGAIN also reads as Busy.
    case EWOULDBLOCK:
      return ErrorKind::Busy;
    case EBADF:
      return ErrorKind::BadHandle;
    default:
      return ErrorKind::Other;
  }
}

// Not an exact inverse. NotRegularFile and InvalidArgument both become EINVAL, which kind() reads
// back as NotRegularFile. Other and any unlisted value give EIO.
OsError OsError::of(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NotFound: return {ENOENT};
    case ErrorKind::AlreadyExists: return {EEXIST};
    case ErrorKind::NotAFolder: return {ENOTDIR};
    case ErrorKind::IsAFolder: return {EISDIR};
    case ErrorKind::NotRegularFile: return {EINVAL};
    case ErrorKind::LinkInTheWay: return {ELOOP};
    case ErrorKind::OutsideTree: return {EXDEV};
    case ErrorKind::DiskFull: return {ENOSPC};
    case ErrorKind::Interrupted: return {EINTR};
    case ErrorKind::InvalidArgument: return {EINVAL};
    case ErrorKind::AccessDenied: return {EACCES};
    case ErrorKind::NotEmpty: return {ENOTEMPTY};
    case ErrorKind::NotSupported: return {EOPNOTSUPP};
    case ErrorKind::NameTooLong: return {ENAMETOOLONG};
    case ErrorKind::Busy: return {EBUSY};
    case ErrorKind::BadHandle: return {EBADF};
    case ErrorKind::Other: break;
  }
  return {EIO};
}

// Reads errno at the moment of the call, so it must come before anything that may change errno.
OsError last_os_error() { return OsError{errno}; }

}  // namespace kova::platform
