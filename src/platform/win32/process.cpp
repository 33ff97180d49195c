// Child processes with CreateProcessW and an argument vector quoted for the
// child's own splitting; opening with the system through ShellExecuteW. No
// command interpreter is ever started with outside text.
#include "platform/process.h"

// windows.h first: the shell's headers build on its definitions.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <cwctype>
#include <thread>

#include "platform/environment.h"
#include "platform/win32/command_line.h"
#include "platform/win32/wide_text.h"

namespace kova::platform {
namespace win32 {
namespace {

bool needs_quotes(std::wstring_view argument) {
  return argument.empty() || argument.find_first_of(L" \t\n\v\"") != std::wstring_view::npos;
}

void append_quoted(std::wstring& line, std::wstring_view argument) {
  line.push_back(L'"');
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them: then each one
    // is doubled and the quote escaped.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line.push_back(c);
  }
  line.append(backslashes * 2, L'\\');  // before the closing quote
  line.push_back(L'"');
}

}  // namespace

std::optional<std::wstring> command_line(const std::vector<std::wstring>& argv) {
  if (argv.empty()) return std::nullopt;
  for (const std::wstring& argument : argv) {
    if (argument.find(L'\0') != std::wstring::npos) return std::nullopt;
  }
  const std::wstring& program = argv.front();
  if (program.empty() || program.find(L'"') != std::wstring::npos) return std::nullopt;
  // The program name is split by simpler rules (quotes only, no escapes).
  std::wstring line = program.find_first_of(L" \t") == std::wstring::npos ? program : L"\"" + program + L"\"";
  for (std::size_t i = 1; i < argv.size(); ++i) {
    line.push_back(L' ');
    if (needs_quotes(argv[i])) {
      append_quoted(line, argv[i]);
    } else {
      line.append(argv[i]);
    }
  }
  return line;
}

bool is_batch_file(std::wstring_view program) {
  while (!program.empty() && (program.back() == L'.' || program.back() == L' ')) program.remove_suffix(1);
  if (program.size() < 4) return false;
  std::wstring extension(program.substr(program.size() - 4));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))); });
  return extension == L".bat" || extension == L".cmd";
}

int shell_execute_error(std::intptr_t result) {
  switch (result) {
    case 0:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SE_ERR_FNF:
      return ERROR_FILE_NOT_FOUND;
    case SE_ERR_PNF:
      return ERROR_PATH_NOT_FOUND;
    case SE_ERR_ACCESSDENIED:
      return ERROR_ACCESS_DENIED;
    case SE_ERR_OOM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ERROR_BAD_FORMAT:
      return ERROR_BAD_FORMAT;
    case SE_ERR_SHARE:
      return ERROR_SHARING_VIOLATION;
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC:
      return ERROR_NO_ASSOCIATION;
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY:
      return ERROR_DDE_FAIL;
    case SE_ERR_DLLNOTFOUND:
      return ERROR_DLL_NOT_FOUND;
    default:
      return static_cast<int>(result);
  }
}

}  // namespace win32

Result<void, OsError> spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return Err{OsError{ERROR_INVALID_PARAMETER}};
  std::vector<std::wstring> wide;
  wide.reserve(argv.size());
  for (const std::string& argument : argv) wide.push_back(win32::to_wide(argument));
  if (win32::is_batch_file(wide.front())) return Err{OsError{ERROR_BAD_EXE_FORMAT}};
  auto line = win32::command_line(wide);
  if (!line) return Err{OsError{ERROR_INVALID_PARAMETER}};

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The program is found as the system finds the first word of a command
  // line; no handle of ours is inherited.
  if (!::CreateProcessW(nullptr, line->data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return Err{win32::last_error()};
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return {};
}

Result<void, OsError> open_with_system(std::string_view target) {
  std::wstring argument = win32::to_wide(target);
  if (argument.find(L'\0') != std::wstring::npos) return Err{OsError{ERROR_INVALID_NAME}};
  if (!argument.empty() && argument.front() == L'-') {
    wchar_t full[MAX_PATH * 4];
    const DWORD length = ::GetFullPathNameW(argument.c_str(), MAX_PATH * 4, full, nullptr);
    if (length > 0 && length < MAX_PATH * 4) argument.assign(full, length);
  }

  if (auto replacement = environment_variable("KOVA_OPENER"); replacement && !replacement->empty()) {
    return spawn_detached({*replacement, win32::from_wide(argument)});
  }

  // The shell may hand the work to extensions that need COM on this thread.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const auto result = reinterpret_cast<std::intptr_t>(
      ::ShellExecuteW(nullptr, nullptr, argument.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (SUCCEEDED(com)) ::CoUninitialize();
  if (result > 32) return {};
  return Err{OsError{win32::shell_execute_error(result)}};
}

bool process_exists(std::uint32_t pid) {
  if (pid == 0) return false;
  HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) {
    // Refused: it is there, but not ours to look at.
    return ::GetLastError() == ERROR_ACCESS_DENIED;
  }
  // A process that has ended stays visible while anyone holds a handle to it;
  // it will finish nothing.
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

unsigned usable_processors() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0) {
    unsigned count = 0;
    for (; process_mask != 0; process_mask &= process_mask - 1) ++count;
    return count;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

void lower_this_thread_priority() {
  // Below normal: the window and the user's own work go first.
  (void)::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

}  // namespace kova::platform
