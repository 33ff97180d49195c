/*
 * Ends the process at once after flushing standard output and error, skipping destructors and exit
 * handlers; a failed start prints its message first.
 */
#include "shell/process_end.h"

#include <cstdio>
#include <cstdlib>

namespace kova::shell {

void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

void fail_start(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  end_process(kCannotRun);
}

}  // namespace kova::shell
