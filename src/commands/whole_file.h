// Reading a whole file into memory for the commands that show or parse one.
#pragma once

#include <string>

#include "platform/os_error.h"
#include "platform/result.h"

namespace kova::commands {

// The file's bytes; the system's error when it cannot be opened or read.
Result<std::string, platform::OsError> read_whole_file(const std::string& path);

// The text a whole-file text read reports for bytes that are not UTF-8.
inline constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

}  // namespace kova::commands
