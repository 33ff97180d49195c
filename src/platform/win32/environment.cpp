#include "platform/environment.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace kova::platform {

std::optional<std::string> environment_variable(const char* name) {
  const std::wstring wide_name = win32::to_wide(name);
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      // Zero is also the length of a variable set to nothing.
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return win32::from_wide(value);
    }
    value.resize(length);  // the size needed, terminator included; the value may change meanwhile
  }
}

}  // namespace kova::platform
