/*
 * Supplies the POSIX side of the binary-stream switch, which has nothing to change.
 */
#include "platform/standard_streams.h"

namespace kova::platform {

void use_binary_standard_streams() {}

}  // namespace kova::platform
