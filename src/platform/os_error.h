// Operating-system errors as values. Every message that carries a system error
// uses the one form "<system text> (os error N)", and callers decide what to do
// by class (disk full, not found) rather than by raw code.
#pragma once

#include <string>

namespace kova::platform {

struct OsError {
  int code = 0;

  // The system's message for the code followed by " (os error N)".
  std::string message() const;
  // The device or quota is full: a run halts instead of failing item by item.
  bool is_disk_full() const;
  // The file or folder does not exist.
  bool is_not_found() const;
  // The operation was interrupted on purpose (a cancelled copy).
  bool is_interrupted() const;
};

// The error of the calling thread's last failed system call.
OsError last_os_error();

// "<system text> (os error N)" for a raw code.
std::string os_error_message(int code);

}  // namespace kova::platform
