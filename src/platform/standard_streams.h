// The standard input and output of a program that speaks a line protocol
// (kova-harness). On Windows the C library's text mode would turn each line
// feed written into CR LF and stop reading at a Ctrl-Z byte, so the streams
// are switched to binary mode before the first byte moves.
#pragma once

namespace kova::platform {

// Puts standard input and standard output in binary mode; nothing to do on
// POSIX, where there is no other mode.
void use_binary_standard_streams();

}  // namespace kova::platform
