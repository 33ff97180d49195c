// Reading a whole file into memory for the commands that show or parse one.
// Only a regular file (or a link to one) is read; see platform/readable_file.h.
#pragma once

#include <string>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/result.h"

namespace kova::commands {

// The file's bytes; the system's error when it cannot be opened or read.
Result<std::string, platform::OsError> read_whole_file(const std::string& path);

// The rest of an open file's bytes, up to its end.
Result<std::string, platform::OsError> read_to_end(platform::InputFile& file);

// The text a whole-file text read reports for bytes that are not UTF-8.
inline constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

}  // namespace kova::commands
