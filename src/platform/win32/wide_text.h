// UTF-8 inside, UTF-16 at every system call. Names that are not valid UTF-16
// (an unpaired surrogate, which Windows file names may hold) travel as WTF-8:
// the surrogate written as its own three-byte sequence, so a name read from
// the system reaches the system again unchanged.
#pragma once

#include <string>
#include <string_view>

#include "platform/os_error.h"
#include "platform/result.h"

namespace kova::platform::win32 {

// UTF-8 or WTF-8 to UTF-16. Bytes that are neither become U+FFFD, one per
// ill-formed subpart.
std::wstring to_wide(std::string_view text);

// UTF-16 to UTF-8, an unpaired surrogate kept as WTF-8.
std::string from_wide(std::wstring_view text);

// UTF-16 to UTF-8 text, an unpaired surrogate as U+FFFD.
std::string from_wide_lossy(std::wstring_view text);

// Length of the Windows path prefix at the start of a path: a drive ("C:"), a
// share ("\\server\share"), or the verbatim ("\\?\C:", "\\?\UNC\server\share",
// "\\?\...") and device ("\\.\name") forms. 0 for a path without one. The
// markers are all ASCII, so the same rule reads UTF-8 and UTF-16 text.
template <typename Char>
std::size_t prefix_length(std::basic_string_view<Char> path) {
  const auto is_slash = [](Char c) { return c == Char('\\') || c == Char('/'); };
  const auto starts_with = [&path](const char* start) {
    std::size_t i = 0;
    for (; start[i] != '\0'; ++i) {
      if (i >= path.size() || path[i] != Char(start[i])) return false;
    }
    return true;
  };
  // The end of the component that starts at `from`; a verbatim path knows
  // only '\\' as its separator.
  const auto component_end = [&](std::size_t from, bool verbatim) {
    std::size_t i = from;
    while (i < path.size() && !(verbatim ? path[i] == Char('\\') : is_slash(path[i]))) ++i;
    return i;
  };
  if (starts_with("\\\\?\\")) {
    if (starts_with("\\\\?\\UNC\\")) {
      const std::size_t server = component_end(8, true);
      return server >= path.size() ? path.size() : component_end(server + 1, true);
    }
    if (path.size() >= 6 && path[5] == Char(':')) return 6;  // \\?\C:
    return component_end(4, true);                           // \\?\Volume{...} and the like
  }
  if (path.size() >= 2 && is_slash(path[0]) && is_slash(path[1])) {
    if (path.size() >= 4 && path[2] == Char('.') && is_slash(path[3])) return component_end(4, false);
    const std::size_t server = component_end(2, false);
    if (server == 2) return 0;  // no server name: no prefix
    return server >= path.size() ? path.size() : component_end(server + 1, false);
  }
  const bool letter = path.size() >= 2 && ((path[0] >= Char('a') && path[0] <= Char('z')) ||
                                           (path[0] >= Char('A') && path[0] <= Char('Z')));
  return letter && path[1] == Char(':') ? 2 : 0;
}

// Paths at least this long are handed to the system in the extended-length
// form; below it every call accepts the plain form (248 is the shortest limit,
// that of a new folder's path).
inline constexpr std::size_t kLongPathThreshold = 248;

// A path as the system's calls take it: UTF-16, and a long path in the
// extended-length form ("\\?\C:\..." or "\\?\UNC\server\share\..."), made
// absolute and cleared of "." and ".." first, since the system no longer does
// that for such a path. Text holding a NUL cannot name a file:
// ERROR_INVALID_NAME.
Result<std::wstring, OsError> system_path(std::string_view path);

// The calling thread's last error as an OsError.
OsError last_error();

}  // namespace kova::platform::win32
