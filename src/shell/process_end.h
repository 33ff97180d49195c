// How the application's process ends, on every platform.
#pragma once

#include <string>

namespace kova::shell {

// The exit code of a start that failed before the window could run.
inline constexpr int kCannotRun = 101;

// Ends the process with `code` after flushing the standard streams. Nothing
// waits for a backup that may still run on a worker: the process ends here,
// without unwinding the state that the worker still uses.
[[noreturn]] void end_process(int code);

// Ends a start that cannot go on: `message` on the standard error, then
// kCannotRun.
[[noreturn]] void fail_start(const std::string& message);

}  // namespace kova::shell
