// Opening a file whose whole content a command takes into memory (a log
// report, a profile). Only what has an end is opened: a regular file, or a
// link to one. A FIFO would hold the caller until a writer came and a device
// such as /dev/zero never ends, so both fail at once with EINVAL, decided on
// the opened file; a folder fails with the system's EISDIR text, the error a
// read of it gives.
#pragma once

#include <string>

#include "platform/files.h"

namespace kova::platform {

Result<InputFile, OsError> open_readable_file(const std::string& path);

}  // namespace kova::platform
