// What a test needs from the system beyond the code under test, with one
// POSIX and one Windows side (tests/support/posix, tests/support/win32), so
// that one test file and one table of cases serve both platforms:
// expected keys and paths, file times, links, environment variables and
// child processes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova::testing {

#ifdef _WIN32
inline constexpr bool kWindows = true;
inline constexpr char kSeparator = '\\';
#else
inline constexpr bool kWindows = false;
inline constexpr char kSeparator = '/';
#endif

// ---- Expected keys and paths ------------------------------------------------
// Tables write relative paths with '/'; these turn them into what the code
// under test gives on this platform.

// "a/b/c" as a key or relative path of this platform: "a\b\c" on Windows.
std::string native(std::string_view slashed);

// The root text joined with a '/'-written relative path, the way the engine
// joins them: one native separator between, none added when the root already
// ends in a separator.
std::string joined(std::string_view root, std::string_view slashed);

// An absolute path for tables of pure functions that never touch the disk:
// "/data/x" as it is on POSIX, "C:\data\x" on Windows.
std::string absolute(std::string_view slashed);

// A path from UTF-8 text, and back. std::filesystem::path reads and writes
// narrow text in the ANSI code page on Windows, so tests cross through these.
std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_of(const std::filesystem::path& path);

// ---- Files ------------------------------------------------------------------

// A new empty folder "{prefix}XXXXXX" in the system's temporary folder.
// Throws when none can be made.
std::filesystem::path make_temporary_folder(std::string_view prefix);

// Removes the folder and everything in it, read-only entries included (their
// folders made writable, their read-only attribute cleared first). Links are
// removed, never followed. Failures are ignored.
void remove_tree(const std::filesystem::path& folder);

// Writes the bytes to the file, replacing it; throws when it cannot.
void write_file(const std::filesystem::path& path, std::string_view content);
// The whole file, or an empty text when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// The lines of a text, without their '\n' (an empty last line dropped).
std::vector<std::string> split_lines(std::string_view text);

// Bytes whose pattern repeats only every 251 positions, so a copy that loses,
// repeats or shifts a block never reads back equal.
std::string pattern_bytes(std::size_t size);

// Empty files "{prefix}0", "{prefix}1", ... in folder (made if missing), as
// cheaply as the system allows: the limit tests need hundreds of thousands.
void make_empty_files(const std::filesystem::path& folder, std::size_t count, const std::string& prefix);

// ---- Times ------------------------------------------------------------------
// The standard library cannot be used for this: MinGW's last_write_time sets
// whole seconds only.

struct FileTime {
  std::int64_t seconds = 0;  // since 1970-01-01 UTC
  long nanoseconds = 0;
  bool operator==(const FileTime&) const = default;
};

// The finest step of a file time this platform's calls can set: 1 ns on
// POSIX, 100 ns on Windows.
long file_time_step_nanoseconds();

// Sets the modification (and access) time of the entry itself, never a
// link's target. Nanoseconds are cut to the platform's step. Throws when the
// system refuses.
void set_modified_time(const std::filesystem::path& path, std::int64_t seconds, long nanoseconds = 0);

// The modification time of the entry itself; nothing when it cannot be read.
std::optional<FileTime> modified_time(const std::filesystem::path& path);

// ---- Links ------------------------------------------------------------------
// Windows may refuse links (the privilege), and Wine's CreateSymbolicLinkW
// reports success and makes nothing. So a link is trusted only when it is
// seen afterwards: false means no link is there, and the test must reach the
// case through a seam (or test what it can) instead of passing silently.

enum class LinkKind { File, Folder };

// A symbolic link at `link` to `target` (stored as given, relative or not).
[[nodiscard]] bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link,
                                LinkKind kind = LinkKind::File);

// True when the entry itself is a symbolic link (any reparse point that is a
// name surrogate, on Windows).
bool is_symlink(const std::filesystem::path& path);

// True once per process when this machine makes real links in the folder.
bool links_work(const std::filesystem::path& folder);

// Why make_symlink made nothing, for a test's skip message: Wine's
// difference, or the system's refusal.
std::string why_no_link();

// ---- Read-only entries ------------------------------------------------------

// Makes the entry read-only (POSIX: no write bits; Windows: the read-only
// attribute) or writable again.
void set_read_only(const std::filesystem::path& path, bool read_only);

// ---- Environment ------------------------------------------------------------

// Sets (or with nothing, removes) an environment variable for the object's
// lifetime; the previous value comes back afterwards. Both the C library's
// copy and the system's (what GetEnvironmentVariableW reads) change, and
// child processes inherit it.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::optional<std::string>& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Sets or removes a variable for good.
void set_environment(const std::string& name, const std::optional<std::string>& value);
std::optional<std::string> environment(const std::string& name);

// ---- Processes --------------------------------------------------------------

std::uint32_t current_process_id();

// The id of a process that has started and ended (and been reaped), for the
// tests of leftovers named after a process that no longer runs.
std::uint32_t ended_process_id();

// A running process of a test's own that stays alive until stop(): its id
// is a live process that is not this one. Stopped when the object goes.
class LiveProcess {
 public:
  LiveProcess();
  ~LiveProcess();
  LiveProcess(const LiveProcess&) = delete;
  LiveProcess& operator=(const LiveProcess&) = delete;
  std::uint32_t id() const;
  void stop();

 private:
  struct Native;
  std::unique_ptr<Native> native_;
};

// A child program with its standard input and output through pipes (its
// standard error is this process's). Killed, if still running, when the
// object goes.
class ChildProcess {
 public:
  // argv[0] is the program: a path, or a name looked up as the system does.
  // The child starts in working_folder when one is given. Throws when the
  // program cannot be started.
  explicit ChildProcess(const std::vector<std::string>& argv, const std::string& working_folder = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Writes to the child's standard input; false when the child has closed it.
  bool send(std::string_view data);
  void close_input();

  // The next line of output without its '\n' (a '\r' before it is kept), or
  // nothing at the end of the output.
  std::optional<std::string> read_line();
  // Everything left of the output, to its end.
  std::string read_rest();

  // Waits for the end and gives the exit code (-1 when it was killed by a
  // signal on POSIX).
  int wait_exit();
  std::uint32_t id() const;

 private:
  // The next block of output; empty at its end.
  std::string read_block();

  struct Native;
  std::unique_ptr<Native> native_;
  std::string buffer_;
  bool output_ended_ = false;
};

// True when the program runs under Wine rather than on Windows (never on
// POSIX). For the few behaviours Wine does not have: a test names the
// difference when it steps around it.
bool running_under_wine();

// The folder of the running test program, where the build puts the programs
// the tests start.
std::filesystem::path program_folder();

// The file name of a program built beside the tests: "name" on POSIX,
// "name.exe" on Windows.
std::string executable_name(std::string_view name);

// ---- Permission words and files held open (the copy and run tests) --------

// Sets what platform::FileStat::permissions reads back: the mode bits on
// POSIX (chmod), the attribute word on Windows. Throws when it cannot.
void set_permission_word(const std::filesystem::path& path, std::uint32_t word);

// A file (or folder) kept open for reading while the object lives. With Sharing::None,
// on Windows no one else may open, change, rename or remove it meanwhile (the
// system refuses with a sharing violation); with Sharing::All others may do
// everything, removing it included, while it stays open. POSIX has no such
// modes: there the entry is only held open, which stops nobody. Throws when
// it cannot be opened.
class HeldOpenFile {
 public:
  enum class Sharing { None, All };
  explicit HeldOpenFile(const std::filesystem::path& path, Sharing sharing = Sharing::None);
  ~HeldOpenFile();
  HeldOpenFile(const HeldOpenFile&) = delete;
  HeldOpenFile& operator=(const HeldOpenFile&) = delete;

 private:
  std::intptr_t handle_;
};

// ---- Long paths (the temporary trees) --------------------------------------

// The path in a form the standard library can reach beyond 260 UTF-16 units:
// on Windows an absolute path gets the extended-length prefix "\\?\" (MinGW's
// calls take no longer path otherwise); elsewhere the path as it is.
std::filesystem::path long_form(const std::filesystem::path& path);

// ---- Opening with the system, pipes without a writer, open folders ----------
// Added for the tests of the commands that open paths and read single files,
// and of the updater's private folder.

// A stand-in for the system's opener (the program named by KOVA_OPENER) for
// the object's lifetime, which records the arguments of each start: a shell
// script on POSIX, the Windows tests' child program (kova_win32_test_child,
// built beside the tests) on Windows.
class RecordingOpener {
 public:
  RecordingOpener();
  ~RecordingOpener();
  RecordingOpener(const RecordingOpener&) = delete;
  RecordingOpener& operator=(const RecordingOpener&) = delete;

  // Makes ready for the next start of the opener; call it before the code
  // under test starts one.
  void expect();
  // The arguments of the start made ready for, waiting until the opener has
  // written them (a bound of a minute only keeps a broken run from hanging;
  // nothing at all is then returned).
  std::optional<std::vector<std::string>> arguments();

 private:
  struct Native;
  std::unique_ptr<Native> native_;
};

// Lets other users add, remove and rename the folder's entries: the group's
// and others' write bits on POSIX (mode 0777), an entry in its DACL that
// allows Everyone to add and delete entries on Windows. True when the system
// shows it afterwards.
[[nodiscard]] bool let_others_change(const std::filesystem::path& folder);

// A pipe that nobody writes to, at a path a file command may be given: a
// FIFO in `folder` on POSIX, a named pipe (\\.\pipe\...) on Windows, where
// `folder` is not used. Opening it for reading would wait for a writer, and
// reading it would never end; it goes when the object goes.
class PipeWithoutWriter {
 public:
  explicit PipeWithoutWriter(const std::filesystem::path& folder);
  ~PipeWithoutWriter();
  PipeWithoutWriter(const PipeWithoutWriter&) = delete;
  PipeWithoutWriter& operator=(const PipeWithoutWriter&) = delete;
  // The path as UTF-8 text.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  void* handle_ = nullptr;  // the server end on Windows
};

}  // namespace kova::testing
