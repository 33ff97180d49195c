#include "platform/process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <limits>

namespace kova::platform {

Result<void, OsError> spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return Err{OsError{EINVAL}};

  // Everything the children need is prepared before fork: after it, only
  // async-signal-safe calls are allowed in a threaded process.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return Err{last_os_error()};
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);

  // Fork twice: the middle child exits at once and is reaped here, so the
  // program is adopted by init and never becomes our zombie. The report pipe
  // closes on a successful exec, or carries errno when exec fails.
  const pid_t middle = ::fork();
  if (middle < 0) {
    const OsError error = last_os_error();
    ::close(report[0]);
    ::close(report[1]);
    if (null_fd >= 0) ::close(null_fd);
    return Err{error};
  }
  if (middle == 0) {
    ::setsid();
    const pid_t program = ::fork();
    if (program < 0) {
      const int code = errno;
      (void)!::write(report[1], &code, sizeof code);
      ::_exit(1);
    }
    if (program == 0) {
      if (null_fd >= 0) {
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(null_fd, STDERR_FILENO);
      }
      ::execvp(args[0], args.data());
      const int code = errno;
      (void)!::write(report[1], &code, sizeof code);
      ::_exit(127);
    }
    ::_exit(0);
  }

  ::close(report[1]);
  if (null_fd >= 0) ::close(null_fd);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int code = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &code, sizeof code);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof code)) return Err{OsError{code}};
  return {};
}

Result<void, OsError> open_with_system(std::string_view target) {
  const char* replacement = std::getenv("KOVA_OPENER");
  const std::string program = replacement != nullptr && *replacement != '\0' ? replacement : "xdg-open";
  std::string argument(target);
  if (!argument.empty() && argument.front() == '-') {
    std::error_code ignored;
    argument = std::filesystem::absolute(std::filesystem::path(argument), ignored).string();
  }
  return spawn_detached({program, argument});
}

bool process_exists(std::uint32_t pid) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
  // Signal 0 only asks; EPERM means the process is there but not ours.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

unsigned usable_processors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

void lower_this_thread_priority() {
  // On Linux a nice value belongs to a thread: PRIO_PROCESS with the thread's
  // own id changes that thread alone.
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
}

}  // namespace kova::platform
