// A child process killed with SIGKILL at a chosen point of its work, for the
// tests of what a crash leaves behind. The point is reached deterministically:
// the child tells the parent through a pipe and waits there to be killed.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

namespace kova::testing {

// Runs body in a child; body calls stop_here() at the point where the child
// is to die. Returns the child's id once it has been killed there, or
// nothing when it ended without reaching that point (or could not start).
inline std::optional<pid_t> kill_child_at(const std::function<void(const std::function<void()>& stop_here)>& body) {
  int ready[2];
  if (::pipe(ready) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::close(ready[0]);
    body([&] {
      const char signal_byte = 'x';
      (void)!::write(ready[1], &signal_byte, 1);
      for (;;) ::pause();
    });
    ::_exit(3);
  }
  ::close(ready[1]);
  char received = 0;
  const ssize_t got = ::read(ready[0], &received, 1);
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || got != 1) return std::nullopt;
  if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) return std::nullopt;
  return child;
}

}  // namespace kova::testing
