// The test platform on Windows. Paths reach the system as UTF-16; times are
// set with SetFileTime, which keeps 100 ns steps (MinGW's last_write_time
// keeps whole seconds); links are looked at after they were made, since
// Wine's CreateSymbolicLinkW reports success and makes nothing.
#include "support/test_platform.h"

// windows.h first: the security headers build on its definitions.
#include <windows.h>

#include <aclapi.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "platform/win32/command_line.h"
#include "platform/win32/wide_text.h"

namespace kova::testing {

namespace fs = std::filesystem;
using platform::win32::from_wide;
using platform::win32::to_wide;

namespace {

// 100 ns intervals between 1601-01-01 (the system's epoch) and 1970-01-01.
constexpr std::int64_t kEpochDifference = 116444736000000000;

// GetLastError is read when this is called, so it is built straight after the failing call.
std::runtime_error system_failure(const std::string& what) {
  return std::runtime_error(what + " failed (error " + std::to_string(::GetLastError()) + ")");
}

// An entry opened for its attributes and times, never through a link.
HANDLE open_entry(const fs::path& path, DWORD access) {
  // Backup semantics lets a folder open as well as a file. Open-reparse-point opens a link itself
  // rather than its target. Full sharing keeps the open from failing while others hold the entry.
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

fs::path path_from_utf8(std::string_view text) { return fs::path(to_wide(text)); }

std::string utf8_of(const fs::path& path) { return from_wide(path.native()); }

// Tries names in the temporary folder until CreateDirectoryW makes a new one. Only a name that
// already exists leads to another try, at most 1000 of them; any other failure throws at once.
fs::path make_temporary_folder(std::string_view prefix) {
  wchar_t base[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, base);
  // GetTempPathW returns the length without its terminator, or the size it needs when the buffer
  // is too short. A length above MAX_PATH therefore means the path did not fit.
  if (length == 0 || length > MAX_PATH) throw system_failure("GetTempPathW");
  static const wchar_t kLetters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // The seed mixes the process id, the tick count and a counter bumped on every attempt. Two
    // attempts in one tick, or in two processes, still start from different seeds.
    unsigned seed = ::GetCurrentProcessId() * 2654435761U + ::GetTickCount() + ++counter * 40503U;
    std::wstring name = to_wide(prefix);
    for (int i = 0; i < 6; ++i) {
      // Each of the six characters after the prefix is the seed modulo the 36 letters and digits.
      name.push_back(kLetters[seed % 36]);
      seed = seed / 36 + seed * 7919U;
    }
    // The temporary path already ends in a backslash, so the name is appended directly.
    const std::wstring folder = std::wstring(base, length) + name;
    if (::CreateDirectoryW(folder.c_str(), nullptr)) return fs::path(folder);
    if (::GetLastError() != ERROR_ALREADY_EXISTS) throw system_failure("CreateDirectoryW");
  }
  throw std::runtime_error("no free temporary folder name");
}

void remove_tree(const fs::path& folder) {
  // remove_all cannot delete a read-only file, so a first pass clears that attribute wherever it
  // can reach. Folders it may not list are skipped, and every error is dropped.
  std::error_code ignored;
  // Read-only files cannot be deleted until the attribute is gone.
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    const DWORD attributes = ::GetFileAttributesW(it->path().c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      ::SetFileAttributesW(it->path().c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    }
  }
  fs::remove_all(folder, ignored);
}

void make_empty_files(const fs::path& folder, std::size_t count, const std::string& prefix) {
  fs::create_directories(folder);
  const std::wstring base = folder.native() + L"\\" + to_wide(prefix);
  // Each file is made with CreateFileW and closed at once. CREATE_ALWAYS empties an existing file
  // of the same name. With prefix "f" and count 3 the files are f0, f1 and f2.
  for (std::size_t i = 0; i < count; ++i) {
    const std::wstring path = base + std::to_wstring(i);
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw system_failure("creating " + from_wide(path));
    ::CloseHandle(file);
  }
}

long file_time_step_nanoseconds() { return 100; }

void set_modified_time(const fs::path& path, std::int64_t seconds, long nanoseconds) {
  // Converts to 100 ns ticks counted from 1601. For seconds=1 and nanoseconds=250 this gives
  // 10,000,000 + 2 ticks plus the epoch difference; integer division drops the last 50 ns.
  const std::int64_t ticks = seconds * 10'000'000 + nanoseconds / 100 + kEpochDifference;
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xFFFFFFFFU);
  time.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
  // open_entry is used so that a link gets its own time, not its target's.
  HANDLE entry = open_entry(path, FILE_WRITE_ATTRIBUTES);
  if (entry == INVALID_HANDLE_VALUE) throw system_failure("opening " + utf8_of(path) + " for its time");
  // The creation time is left alone (null), while the access and write times both get the new
  // value.
  const bool set = ::SetFileTime(entry, nullptr, &time, &time) != 0;
  ::CloseHandle(entry);
  if (!set) throw system_failure("SetFileTime on " + utf8_of(path));
}

std::optional<FileTime> modified_time(const fs::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  // The last write time is turned from 1601-based ticks into ticks since 1970.
  const std::int64_t ticks =
      static_cast<std::int64_t>((std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                                data.ftLastWriteTime.dwLowDateTime) -
      kEpochDifference;
  std::int64_t seconds = ticks / 10'000'000;
  std::int64_t rest = ticks % 10'000'000;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder. Ticks -5
  // give 0 and -5, which become -1 second and 9,999,995 ticks, that is 999,999,500 ns.
  if (rest < 0) {
    rest += 10'000'000;
    seconds -= 1;
  }
  return FileTime{seconds, static_cast<long>(rest * 100)};
}

bool make_symlink(const fs::path& target, const fs::path& link, LinkKind kind) {
  // 0x1: a link to a folder; 0x2: allowed without the privilege where the
  // system is in developer mode.
  const DWORD flags = (kind == LinkKind::Folder ? 0x1 : 0x0) | 0x2;
  if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) return false;
  // A reported success is not enough: the link counts only when is_symlink sees it afterwards.
  return testing::is_symlink(link);
}

bool is_symlink(const fs::path& path) {
  WIN32_FIND_DATAW found;
  // FindFirstFileW describes the entry itself, and for a reparse point its dwReserved0 holds the
  // tag tested below. A missing entry gives false.
  HANDLE search = ::FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  ::FindClose(search);
  if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  // A name surrogate: the tag's bit 29 (links and junctions).
  return (found.dwReserved0 & 0x20000000U) != 0;
}

void set_read_only(const fs::path& path, bool read_only) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) throw system_failure("GetFileAttributesW on " + utf8_of(path));
  // Only the read-only bit changes; every other attribute is written back as it was.
  const DWORD changed =
      read_only ? (attributes | FILE_ATTRIBUTE_READONLY) : (attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  if (!::SetFileAttributesW(path.c_str(), changed)) throw system_failure("SetFileAttributesW on " + utf8_of(path));
}

void set_environment(const std::string& name, const std::optional<std::string>& value) {
  const std::wstring wide_name = to_wide(name);
  // The C library keeps a copy of its own; _wputenv_s changes both it and
  // the system's (an empty value removes the variable from both).
  ::_wputenv_s(wide_name.c_str(), value ? to_wide(*value).c_str() : L"");
  ::SetEnvironmentVariableW(wide_name.c_str(), value ? to_wide(*value).c_str() : nullptr);
}

std::optional<std::string> environment(const std::string& name) {
  const std::wstring wide_name = to_wide(name);
  // Without a buffer the call returns the size needed including the terminator, or 0 when the
  // variable does not exist.
  const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  // The second call returns the length without the terminator, so "abc" needs 4 units and the
  // string is cut back to 3.
  value.resize(length);
  return from_wide(value);
}

std::uint32_t current_process_id() { return ::GetCurrentProcessId(); }

namespace {

std::wstring system_program(const wchar_t* name) {
  wchar_t folder[MAX_PATH + 1];
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) throw system_failure("GetSystemDirectoryW");
  // The program is named by its full path in the system folder, so the command line does not
  // depend on where a search for a bare name would look.
  return std::wstring(folder, length) + L"\\" + name;
}

// Starts a program with a command line; the handles are the caller's.
PROCESS_INFORMATION start(std::wstring line, HANDLE input, HANDLE output, const std::wstring& folder) {
  // The command line is taken by value because CreateProcessW may write into its buffer. Standard
  // handles are set, and inheritance turned on, only when an input handle is given; error output
  // is always this process's own.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  const bool piped = input != nullptr;
  if (piped) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, piped ? TRUE : FALSE, CREATE_NO_WINDOW, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &process)) {
    throw system_failure("CreateProcessW for " + from_wide(line));
  }
  // The process and thread handles in the result are the caller's to close.
  return process;
}

}  // namespace

std::uint32_t ended_process_id() {
  // The interpreter exits at once. Waiting for it and closing both handles leaves the id of a
  // process that has ended.
  PROCESS_INFORMATION process = start(L"\"" + system_program(L"cmd.exe") + L"\" /c exit 0", nullptr, nullptr, {});
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return process.dwProcessId;
}

struct LiveProcess::Native {
  PROCESS_INFORMATION process{};
  // This is the only writer of the interpreter's input, so while it stays open the interpreter
  // keeps waiting for a line.
  HANDLE input_write = nullptr;
};

LiveProcess::LiveProcess() : native_(std::make_unique<Native>()) {
  // A command interpreter that waits for a line on its standard input, which
  // never comes until stop().
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE input_read = nullptr;
  // The write end is then made non-inheritable, so the child holds no writer of its own input.
  if (!::CreatePipe(&input_read, &native_->input_write, &inherit, 0)) throw system_failure("CreatePipe");
  ::SetHandleInformation(native_->input_write, HANDLE_FLAG_INHERIT, 0);
  HANDLE null_output = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                     OPEN_EXISTING, 0, nullptr);
  // Output goes to NUL so prompts fill no pipe. /k keeps the interpreter running to read commands,
  // and /q turns echo off.
  native_->process =
      start(L"\"" + system_program(L"cmd.exe") + L"\" /q /k", input_read, null_output, {});
  ::CloseHandle(input_read);
  ::CloseHandle(null_output);
}

LiveProcess::~LiveProcess() { stop(); }

std::uint32_t LiveProcess::id() const { return native_->process.dwProcessId; }

void LiveProcess::stop() {
  // A zeroed process record marks a stopped process, so a second stop, such as the destructor's
  // after an explicit stop, does nothing.
  if (native_->process.hProcess == nullptr) return;
  ::TerminateProcess(native_->process.hProcess, 1);
  ::WaitForSingleObject(native_->process.hProcess, INFINITE);
  ::CloseHandle(native_->process.hThread);
  ::CloseHandle(native_->process.hProcess);
  ::CloseHandle(native_->input_write);
  native_->process = {};
}

struct ChildProcess::Native {
  PROCESS_INFORMATION process{};
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  // waited and exit_code keep the first wait_exit result, so later calls and the destructor
  // neither wait nor kill again.
  bool waited = false;
  int exit_code = -1;
};

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& working_folder)
    : native_(std::make_unique<Native>()) {
  if (argv.empty()) throw std::invalid_argument("no program");
  std::vector<std::wstring> wide;
  for (const auto& arg : argv) wide.push_back(to_wide(arg));
  // command_line yields nothing when some argument cannot be carried on one command line, and that
  // case is thrown as well.
  const auto line = platform::win32::command_line(wide);
  if (!line) throw std::invalid_argument("an argument cannot be carried on a command line");

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE input_read = nullptr;
  HANDLE output_write = nullptr;
  // input_read is the child's standard input and input is this side's writer; output is this
  // side's reader and output_write the child's standard output.
  if (!::CreatePipe(&input_read, &native_->input, &inherit, 0)) throw system_failure("CreatePipe");
  if (!::CreatePipe(&native_->output, &output_write, &inherit, 0)) throw system_failure("CreatePipe");
  // Only the child's ends are inherited, or the child would hold its own
  // input open and never see its end.
  ::SetHandleInformation(native_->input, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(native_->output, HANDLE_FLAG_INHERIT, 0);
  // After the start this process closes its copies of the child's ends, so the output pipe ends
  // once the child's own writer closes. If the start fails, they are closed before rethrowing.
  try {
    native_->process = start(*line, input_read, output_write, to_wide(working_folder));
  } catch (...) {
    ::CloseHandle(input_read);
    ::CloseHandle(output_write);
    throw;
  }
  ::CloseHandle(input_read);
  ::CloseHandle(output_write);
}

ChildProcess::~ChildProcess() {
  // Input is closed first. A child not yet waited for is then killed and waited for before its
  // handles are closed.
  close_input();
  if (native_->output != nullptr) ::CloseHandle(native_->output);
  if (native_->process.hProcess != nullptr) {
    if (!native_->waited) {
      ::TerminateProcess(native_->process.hProcess, 1);
      ::WaitForSingleObject(native_->process.hProcess, INFINITE);
    }
    ::CloseHandle(native_->process.hThread);
    ::CloseHandle(native_->process.hProcess);
  }
}

bool ChildProcess::send(std::string_view data) {
  while (!data.empty()) {
    DWORD written = 0;
    // At most 1 MiB goes out per call, and partial writes loop. A failed write, as when the child
    // has closed its input, or a zero-byte write returns false with the rest unsent.
    const DWORD size = data.size() > 1U << 20 ? DWORD{1U << 20} : static_cast<DWORD>(data.size());
    if (!::WriteFile(native_->input, data.data(), size, &written, nullptr) || written == 0) return false;
    data.remove_prefix(written);
  }
  return true;
}

void ChildProcess::close_input() {
  if (native_->input != nullptr) ::CloseHandle(native_->input);
  // The handle is nulled after closing, so a second call, as from the destructor, closes nothing.
  native_->input = nullptr;
}

std::string ChildProcess::read_block() {
  char chunk[65536];
  DWORD got = 0;
  // A failed read, as when every writer of the pipe has closed, or an empty read returns empty,
  // which read_line and read_rest take as the end of the output.
  if (!::ReadFile(native_->output, chunk, sizeof chunk, &got, nullptr) || got == 0) return {};
  return std::string(chunk, got);
}

int ChildProcess::wait_exit() {
  // The first call waits without a bound and stores the code, and later calls return it. Setting
  // waited also stops the destructor from killing the process.
  if (native_->waited) return native_->exit_code;
  ::WaitForSingleObject(native_->process.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(native_->process.hProcess, &code);
  native_->waited = true;
  native_->exit_code = static_cast<int>(code);
  return native_->exit_code;
}

std::uint32_t ChildProcess::id() const { return native_->process.dwProcessId; }

bool running_under_wine() {
  // Wine's ntdll exports its version; Windows' has no such entry point.
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

fs::path program_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) throw system_failure("GetModuleFileNameW");
    // GetModuleFileNameW returns the full buffer size when it had to truncate. A length equal to
    // the size therefore doubles the buffer (260, then 520) and tries again.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return fs::path(path).parent_path();
}

std::string executable_name(std::string_view name) { return std::string(name) + ".exe"; }

void set_permission_word(const fs::path& path, std::uint32_t word) {
  // FILE_ATTRIBUTE_NORMAL stands for "none": zero would be refused.
  if (!::SetFileAttributesW(path.c_str(), word == 0 ? FILE_ATTRIBUTE_NORMAL : word)) {
    throw system_failure("SetFileAttributesW on " + utf8_of(path));
  }
}

HeldOpenFile::HeldOpenFile(const fs::path& path, Sharing sharing) {
  // Sharing::None passes no share flags, so any other open of the entry fails with a sharing
  // violation until the destructor closes the handle.
  const DWORD share = sharing == Sharing::All ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : 0;
  // Backup semantics: a folder opens too (and is then held from listings).
  const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw system_failure("opening " + utf8_of(path) + " without sharing");
  // The handle is kept as the integer the header declares and turned back into a HANDLE to be
  // closed.
  handle_ = reinterpret_cast<std::intptr_t>(handle);
}

HeldOpenFile::~HeldOpenFile() { ::CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

// ---- Opening with the system, pipes without a writer, open folders ----------

// The opener is the Windows tests' child program in its "args" mode: it
// writes its arguments, one a line, into the file made ready for its start,
// then sets the named event, which is what the test waits for.
struct RecordingOpener::Native {
  // The folder is made when the object is built and holds one arguments file per start.
  fs::path folder = make_temporary_folder("kova-opener-");
  // Each variable sits in its own optional so it can be reset alone, which gives the variable back
  // its previous value.
  std::optional<ScopedEnvironment> opener;
  std::optional<ScopedEnvironment> mode;
  std::optional<ScopedEnvironment> file;
  std::optional<ScopedEnvironment> event_name;
  fs::path arguments_file;
  HANDLE done = nullptr;
  // count numbers the starts, so each expect gets its own file and event name.
  int count = 0;

  void forget_start() {
    // Resetting these gives the two per-start variables back their previous values, and the last
    // start's event is closed.
    file.reset();
    event_name.reset();
    if (done != nullptr) ::CloseHandle(done);
    done = nullptr;
  }
};

RecordingOpener::RecordingOpener() : native_(std::make_unique<Native>()) {
  // The opener and mode variables stay set for the object's whole lifetime; only the file and
  // event change with each start.
  native_->opener.emplace("KOVA_OPENER", utf8_of(program_folder() / L"kova_win32_test_child.exe"));
  native_->mode.emplace("KOVA_CHILD_MODE", "args");
}

RecordingOpener::~RecordingOpener() {
  // Teardown runs in reverse order: first the per-start variables and event, then mode and opener,
  // and last the folder with its arguments files.
  native_->forget_start();
  native_->mode.reset();
  native_->opener.reset();
  remove_tree(native_->folder);
}

void RecordingOpener::expect() {
  native_->forget_start();
  const int n = ++native_->count;
  // For the second start n is 2, so the arguments go to "args-2" and the event is
  // "kova-test-opener-<pid>-2", apart from other starts and other test processes.
  native_->arguments_file = native_->folder / (L"args-" + std::to_wstring(n));
  const std::wstring name =
      L"kova-test-opener-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(n);
  // A manual-reset event is created unset before the variables name it. Once set it stays set, so
  // arguments still sees it if called late.
  native_->done = ::CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  if (native_->done == nullptr) throw system_failure("CreateEventW");
  native_->file.emplace("KOVA_CHILD_ARGS_FILE", utf8_of(native_->arguments_file));
  native_->event_name.emplace("KOVA_CHILD_DONE_EVENT", from_wide(name));
}

std::optional<std::vector<std::string>> RecordingOpener::arguments() {
  // Nothing is returned when expect was not called or the event is not set within 60,000 ms.
  // Otherwise the file is read and split, one argument per line.
  if (native_->done == nullptr || ::WaitForSingleObject(native_->done, 60'000) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  const std::string text = read_file(native_->arguments_file);
  return split_lines(text);
}

namespace {

// The folder's DACL, read anew; nothing when it cannot be read.
struct FolderDacl {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  bool read = false;
  explicit FolderDacl(const fs::path& folder) {
    // read records whether the call succeeded; dacl may still be null for a folder that has no
    // DACL.
    read = ::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                   nullptr, &dacl, nullptr, &descriptor) == ERROR_SUCCESS;
  }
  // dacl points into descriptor, so freeing the descriptor frees both. Copying is deleted so it is
  // never freed twice.
  ~FolderDacl() { ::LocalFree(descriptor); }
  FolderDacl(const FolderDacl&) = delete;
  FolderDacl& operator=(const FolderDacl&) = delete;
};

}  // namespace

bool let_others_change(const fs::path& folder) {
  alignas(8) BYTE everyone[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof everyone;
  if (!::CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size)) return false;
  constexpr ACCESS_MASK kChangeEntries = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD;
  {
    // The inner block frees this descriptor before the folder's DACL is read again below.
    const FolderDacl current(folder);
    if (!current.read) return false;
    EXPLICIT_ACCESSW grant{};
    grant.grfAccessPermissions = kChangeEntries;
    grant.grfAccessMode = GRANT_ACCESS;
    grant.grfInheritance = NO_INHERITANCE;
    grant.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    grant.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    grant.Trustee.ptstrName = reinterpret_cast<LPWSTR>(everyone);
    PACL widened = nullptr;
    // SetEntriesInAclW builds a new ACL from the current one plus the grant. The new ACL is freed
    // once it has been set on the folder.
    if (::SetEntriesInAclW(1, &grant, current.dacl, &widened) != ERROR_SUCCESS) return false;
    // The name is copied because SetNamedSecurityInfoW takes a non-const pointer.
    std::wstring name = folder.native();
    const DWORD set = ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                              nullptr, widened, nullptr);
    ::LocalFree(widened);
    if (set != ERROR_SUCCESS) return false;
  }
  // The grant is believed only when the reread DACL shows it.
  const FolderDacl after(folder);
  if (!after.read || after.dacl == nullptr) return after.read;  // no DACL at all: everyone may do anything
  for (DWORD i = 0; i < after.dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(after.dacl, i, &ace)) continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    // The check looks for an allow entry for Everyone that applies to the folder itself, not only
    // to its children, and carries at least one of the three rights.
    if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
        (allowed->Header.AceFlags & INHERIT_ONLY_ACE) == 0 &&
        ::EqualSid(const_cast<DWORD*>(&allowed->SidStart), everyone) &&
        (allowed->Mask & kChangeEntries) != 0) {
      return true;
    }
  }
  return false;
}

PipeWithoutWriter::PipeWithoutWriter(const fs::path&) {
  // The folder is unused. The pipe's name joins the process id and this counter, so pipes of one
  // process, and of parallel test processes, do not clash.
  static int count = 0;
  const std::wstring name =
      L"\\\\.\\pipe\\kova-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++count);
  // One instance, listening: a client's open succeeds and then finds a pipe
  // that no one writes to.
  handle_ = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096,
                               0, nullptr);
  // With outbound access only this end writes, so a client opens the pipe for reading. The handle,
  // kept until the destructor, keeps the name in existence.
  if (handle_ == INVALID_HANDLE_VALUE) throw system_failure("CreateNamedPipeW");
  // The path is the pipe's name as UTF-8, e.g. "\\.\pipe\kova-test-<pid>-1".
  path_ = from_wide(name);
}

PipeWithoutWriter::~PipeWithoutWriter() { ::CloseHandle(static_cast<HANDLE>(handle_)); }

}  // namespace kova::testing
