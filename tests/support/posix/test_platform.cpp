// The test platform on POSIX.
#include "support/test_platform.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace kova::testing {

namespace fs = std::filesystem;

// POSIX paths are byte strings, so UTF-8 text goes into a path unchanged.
fs::path path_from_utf8(std::string_view text) { return fs::path(std::string(text)); }

std::string utf8_of(const fs::path& path) { return path.string(); }

// mkdtemp replaces the trailing XXXXXX in place and creates the folder with owner-only
// permissions. The filled-in pattern is the folder's path, and a failure throws.
fs::path make_temporary_folder(std::string_view prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  return pattern;
}

// Removal is best effort: every error lands in `ignored`. Each real folder gets 0755 first so that
// its entries can be listed and removed. Links to folders are skipped so that chmod never reaches
// outside the tree.
void remove_tree(const fs::path& folder) {
  std::error_code ignored;
  // Tests may leave folders without write or search permission behind.
  ::chmod(folder.c_str(), 0755);
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0755);
  }
  fs::remove_all(folder, ignored);
}

// Files are named prefix plus index; for example, count 3 and prefix "f" give f0, f1 and f2.
// O_CREAT without O_TRUNC leaves an existing file's content as it is.
void make_empty_files(const fs::path& folder, std::size_t count, const std::string& prefix) {
  fs::create_directories(folder);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string path = (folder / (prefix + std::to_string(i))).string();
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    ::close(fd);
  }
}

// One nanosecond, which matches the nanosecond fields that utimensat and st_mtim use below.
long file_time_step_nanoseconds() { return 1; }

// Access and modification times both get the same value. AT_SYMLINK_NOFOLLOW changes a link's own
// times, not its target's.
void set_modified_time(const fs::path& path, std::int64_t seconds, long nanoseconds) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("utimensat failed for " + path.string());
  }
}

// lstat reports a link's own time. A missing or unreadable path gives nothing.
std::optional<FileTime> modified_time(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// The link kind has no meaning on POSIX. Success also needs the new path to show up as a symlink.
bool make_symlink(const fs::path& target, const fs::path& link, LinkKind) {
  std::error_code error;
  fs::create_symlink(target, link, error);
  return !error && testing::is_symlink(link);
}

bool is_symlink(const fs::path& path) {
  std::error_code ignored;
  return fs::is_symlink(fs::symlink_status(path, ignored));
}

void set_read_only(const fs::path& path, bool read_only) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("stat failed for " + path.string());
  // Read-only clears all three write bits, while writable adds back only the owner's. For example,
  // 0664 becomes 0444 and then 0644. The 07777 mask keeps the file-type bits out of chmod.
  const mode_t mode = read_only ? (st.st_mode & ~mode_t{0222}) : (st.st_mode | S_IWUSR);
  if (::chmod(path.c_str(), mode & 07777) != 0) throw std::runtime_error("chmod failed for " + path.string());
}

// An empty value removes the variable; otherwise any existing value is overwritten.
void set_environment(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

std::optional<std::string> environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

// The child exits at once and is reaped before returning, so the id names a process that has
// ended. _exit skips atexit handlers and stdio flushing in the forked copy.
std::uint32_t ended_process_id() {
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) ::_exit(0);
  if (::waitpid(child, nullptr, 0) != child) throw std::runtime_error("waitpid failed");
  return static_cast<std::uint32_t>(child);
}

struct LiveProcess::Native {
  pid_t pid = -1;
};

// The forked child only sleeps in pause() until a signal, such as stop()'s SIGKILL, ends it; it
// never returns from this constructor.
LiveProcess::LiveProcess() : native_(std::make_unique<Native>()) {
  native_->pid = ::fork();
  if (native_->pid < 0) throw std::runtime_error("fork failed");
  if (native_->pid == 0) {
    for (;;) ::pause();
  }
}

LiveProcess::~LiveProcess() { stop(); }

std::uint32_t LiveProcess::id() const { return static_cast<std::uint32_t>(native_->pid); }

// A pid of zero or less means stopped or never started. Resetting it to -1 after reaping makes the
// destructor's second call do nothing.
void LiveProcess::stop() {
  if (native_->pid <= 0) return;
  ::kill(native_->pid, SIGKILL);
  ::waitpid(native_->pid, nullptr, 0);
  native_->pid = -1;
}

// input is the write end of the child's stdin and output the read end of its stdout. reaped and
// exit_code cache the result of waiting.
struct ChildProcess::Native {
  pid_t pid = -1;
  int input = -1;
  int output = -1;
  bool reaped = false;
  int exit_code = -1;
};

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& working_folder)
    : native_(std::make_unique<Native>()) {
  if (argv.empty()) throw std::invalid_argument("no program");
  int to_child[2];
  int from_child[2];
  // Every pipe is close-on-exec. The dup2 copies on stdin and stdout do not carry that flag, so
  // only they survive exec.
  if (::pipe2(to_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    throw std::runtime_error("pipe failed");
  }
  // The mutable copies give execvp its char* array, built before fork so the child has nothing to
  // allocate.
  std::vector<std::string> arguments = argv;
  std::vector<char*> args;
  for (auto& arg : arguments) args.push_back(arg.data());
  args.push_back(nullptr);
  // What the child reports when it cannot start: the errno of chdir or exec.
  int report[2];
  // A successful exec closes the write end through O_CLOEXEC, and the parent then reads end of
  // file. A failed chdir or exec writes its errno before _exit(127).
  if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  native_->pid = ::fork();
  if (native_->pid < 0) throw std::runtime_error("fork failed");
  if (native_->pid == 0) {
    ::dup2(to_child[0], STDIN_FILENO);
    ::dup2(from_child[1], STDOUT_FILENO);
    // An empty working_folder keeps the parent's current folder.
    if (working_folder.empty() || ::chdir(working_folder.c_str()) == 0) ::execvp(args[0], args.data());
    const int error = errno;
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  ::close(to_child[0]);
  ::close(from_child[1]);
  native_->input = to_child[1];
  native_->output = from_child[0];
  int error = 0;
  // report[1] was closed above, so this read returns once the child execs (0 bytes) or reports.
  // For a missing program, the child writes ENOENT, is reaped, and the constructor throws
  // system_error.
  const ssize_t got = ::read(report[0], &error, sizeof error);
  ::close(report[0]);
  if (got > 0) {
    wait_exit();
    throw std::system_error(error, std::generic_category(), "cannot start " + argv[0]);
  }
}

// Closing input gives a child reading stdin end of file. A child not yet reaped is killed and then
// reaped, so no zombie is left.
ChildProcess::~ChildProcess() {
  close_input();
  if (native_->output >= 0) ::close(native_->output);
  if (native_->pid > 0 && !native_->reaped) {
    ::kill(native_->pid, SIGKILL);
    ::waitpid(native_->pid, nullptr, 0);
  }
}

// Partial writes move the view forward and EINTR retries. Any other failure returns false,
// including a child that closed its stdin. SIGPIPE is ignored once per process by the static
// initializer.
bool ChildProcess::send(std::string_view data) {
  // A child that has gone must not end this process with SIGPIPE.
  static const bool ignoring = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)ignoring;
  while (!data.empty()) {
    const ssize_t written = ::write(native_->input, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Setting -1 marks the descriptor closed, so later calls and the destructor close nothing twice.
void ChildProcess::close_input() {
  if (native_->input >= 0) ::close(native_->input);
  native_->input = -1;
}

// Returns at most 64 KiB from a single read. An empty result stands for both end of output and a
// read error.
std::string ChildProcess::read_block() {
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(native_->output, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    return std::string(chunk, static_cast<std::size_t>(n));
  }
}

// The cached code lets repeated calls and the destructor skip waitpid on a reaped child. A child
// ended by a signal gives -1.
int ChildProcess::wait_exit() {
  if (native_->reaped) return native_->exit_code;
  int status = 0;
  while (::waitpid(native_->pid, &status, 0) < 0 && errno == EINTR) {
  }
  native_->reaped = true;
  native_->exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return native_->exit_code;
}

std::uint32_t ChildProcess::id() const { return static_cast<std::uint32_t>(native_->pid); }

bool running_under_wine() { return false; }

// /proc/self/exe is specific to Linux. Its parent is the folder of the running test program, where
// other test programs are looked for.
fs::path program_folder() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) throw std::runtime_error("cannot find the test program's folder");
  return self.parent_path();
}

std::string executable_name(std::string_view name) { return std::string(name); }

// The word goes to chmod as it is, so it may include setuid, setgid and sticky bits.
void set_permission_word(const fs::path& path, std::uint32_t word) {
  if (::chmod(path.c_str(), static_cast<mode_t>(word)) != 0) {
    throw std::system_error(errno, std::generic_category(), "chmod " + path.string());
  }
}

// Sharing has no POSIX counterpart. The descriptor keeps the file open until destruction.
HeldOpenFile::HeldOpenFile(const fs::path& path, Sharing)
    : handle_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (handle_ < 0) throw std::system_error(errno, std::generic_category(), "opening " + path.string());
}

HeldOpenFile::~HeldOpenFile() { ::close(static_cast<int>(handle_)); }

// ---- Opening with the system, pipes without a writer, open folders ----------

// The opener script writes its arguments, one a line, into the FIFO made
// ready for its start: the FIFO is the only synchronisation needed, since
// the code under test never waits for its opener.
struct RecordingOpener::Native {
  fs::path folder = make_temporary_folder("kova-opener-");
  std::optional<ScopedEnvironment> opener;
  std::optional<ScopedEnvironment> log;
  fs::path fifo;
  int count = 0;
};

// The script writes each argument on its own line to $KOVA_TEST_OPENER_LOG, and KOVA_OPENER points
// the code under test at it. owner_all makes it executable.
RecordingOpener::RecordingOpener() : native_(std::make_unique<Native>()) {
  const fs::path script = native_->folder / "opener.sh";
  write_file(script,
             "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$KOVA_TEST_OPENER_LOG\"\n");
  fs::permissions(script, fs::perms::owner_all);
  native_->opener.emplace("KOVA_OPENER", script.string());
}

// Both variables are restored before the folder holding the script and FIFOs is removed.
RecordingOpener::~RecordingOpener() {
  native_->log.reset();
  native_->opener.reset();
  remove_tree(native_->folder);
}

void RecordingOpener::expect() {
  // Each call makes a fresh FIFO (args-1, args-2, …) so that an earlier opener cannot write into
  // the new one. It must come before the opening, since the script reads the variable when it
  // starts.
  native_->fifo = native_->folder / ("args-" + std::to_string(++native_->count));
  if (::mkfifo(native_->fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  native_->log.reset();
  native_->log.emplace("KOVA_TEST_OPENER_LOG", native_->fifo.string());
}

std::optional<std::vector<std::string>> RecordingOpener::arguments() {
  // Opened without waiting for a writer; a writer that comes and goes shows
  // as data, then as the end.
  const int fd = ::open(native_->fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  bool ended = false;
  while (!ended) {
    pollfd ready{fd, POLLIN, 0};
    // The 60-second limit applies to each wait, not to the whole read. A timeout ends the loop
    // without reaching end of file.
    if (::poll(&ready, 1, 60'000) <= 0) break;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      ended = got == 0;
      break;
    }
  }
  ::close(fd);
  // A timeout or read error gives nothing instead of partial lines; only end of file returns the
  // split lines.
  if (!ended) return std::nullopt;
  return split_lines(text);
}

// Succeeds only when chmod works and stat confirms that all nine permission bits are set.
bool let_others_change(const fs::path& folder) {
  struct stat st {};
  return ::chmod(folder.c_str(), 0777) == 0 && ::stat(folder.c_str(), &st) == 0 &&
         (st.st_mode & 0777) == 0777;
}

PipeWithoutWriter::PipeWithoutWriter(const fs::path& folder) {
  static int count = 0;
  // The static counter gives each pipe made in this process a distinct name: pipe-1, pipe-2, and
  // so on. Nothing here opens it for writing.
  path_ = (folder / ("pipe-" + std::to_string(++count))).string();
  if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed for " + path_);
}

// Only the name is removed, and any failure is ignored.
PipeWithoutWriter::~PipeWithoutWriter() { (void)::unlink(path_.c_str()); }

}  // namespace kova::testing
