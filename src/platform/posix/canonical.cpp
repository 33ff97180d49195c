#include "platform/canonical.h"

#include <cstdlib>
#include <memory>

namespace kova::platform {

Result<std::string, OsError> canonical_path(const std::string& path) {
  // realpath allocates the result itself when given no buffer, so paths longer
  // than PATH_MAX on file systems that allow them are not cut short.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return Err{last_os_error()};
  return std::string(resolved.get());
}

}  // namespace kova::platform
