/*
 * Puts stdin and stdout in binary mode, so the C runtime translates no line endings.
 */
#include "platform/standard_streams.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace kova::platform {

void use_binary_standard_streams() {
  (void)::_setmode(::_fileno(stdin), _O_BINARY);
  (void)::_setmode(::_fileno(stdout), _O_BINARY);
}

}  // namespace kova::platform
