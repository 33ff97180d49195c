// Operating-system errors as values. Every message that carries a system error
// uses the one form "<system text> (os error N)". The code is the system's own
// (errno on Linux, GetLastError on Windows) and only ever shown; callers decide
// what to do by the error's kind, which means the same on every system.
#pragma once

#include <cstdint>
#include <string>

namespace kova::platform {

// What went wrong, as far as a caller needs to tell. Codes that no caller
// tells apart are Other.
enum class ErrorKind : std::uint8_t {
  Other,
  NotFound,         // no such file or folder
  AlreadyExists,    // something already stands at the name
  NotAFolder,       // a name on the way, or the one asked for, is not a folder
  IsAFolder,        // a folder where a file was asked for
  NotRegularFile,   // a FIFO, socket or device where a file with an end was asked for
  LinkInTheWay,     // a link (a reparse point) met where none is followed
  OutsideTree,      // a ".." that would climb out of the tree
  DiskFull,         // the device or quota is full
  Interrupted,      // cut short on purpose (a cancelled copy)
  InvalidArgument,  // the system refused the request as made
  AccessDenied,     // no permission
  NotEmpty,         // a folder that still holds entries
  NotSupported,     // this file system cannot do it
  NameTooLong,      // a name or path beyond what the file system takes
  Busy,             // held by someone else (a lock, a sharing mode)
  BadHandle,        // a file that is closed or was never opened
};

struct OsError {
  int code = 0;

  // The portable class of the code.
  ErrorKind kind() const;
  bool is(ErrorKind k) const { return kind() == k; }
  // An error of a kind, carrying the code this system gives for it (so its
  // message is the system's own text).
  static OsError of(ErrorKind kind);

  // The system's message for the code followed by " (os error N)".
  std::string message() const;
  // The device or quota is full: a run halts instead of failing item by item.
  bool is_disk_full() const { return is(ErrorKind::DiskFull); }
  // The file or folder does not exist.
  bool is_not_found() const { return is(ErrorKind::NotFound); }
  // The operation was interrupted on purpose (a cancelled copy).
  bool is_interrupted() const { return is(ErrorKind::Interrupted); }
};

// The error of the calling thread's last failed system call.
OsError last_os_error();

// "<system text> (os error N)" for a raw code.
std::string os_error_message(int code);

}  // namespace kova::platform
