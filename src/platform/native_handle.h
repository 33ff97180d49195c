// The system's handle on an open file or folder, held by the platform's file
// and folder classes and never looked into outside the platform layer: a
// descriptor number on POSIX, a HANDLE on Windows.
#pragma once

namespace kova::platform {

#ifdef _WIN32
using NativeHandle = void*;
inline constexpr NativeHandle kNoHandle = nullptr;  // the classes keep no INVALID_HANDLE_VALUE
#else
using NativeHandle = int;
inline constexpr NativeHandle kNoHandle = -1;
#endif

}  // namespace kova::platform
