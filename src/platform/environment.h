// Reading the process environment as UTF-8 text. On Windows the C library's
// getenv gives the ANSI code page's bytes, which would turn a non-ASCII user
// name into text that is not UTF-8; the variables are read in UTF-16 there.
#pragma once

#include <optional>
#include <string>

namespace kova::platform {

// The variable's value (empty when set to nothing), or nothing when it is not
// set. On POSIX the bytes as they stand; on Windows UTF-8, with UTF-16 that
// is not valid kept as WTF-8.
std::optional<std::string> environment_variable(const char* name);

}  // namespace kova::platform
