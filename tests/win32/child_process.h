// Running the test child (test_child.cpp) from a test: its path beside the
// test program, an event it sets when done, and a run with standard input
// and output through pipes.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/win32/wide_text.h"

namespace kova::testing {

// The folder of the running test program, with a trailing '\'.
inline std::wstring program_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L'\\') + 1);
}

inline std::string test_child_path() {
  return platform::win32::from_wide(program_folder() + L"kova_win32_test_child.exe");
}

// An unnamed-by-chance event the child sets when it has done its work.
class DoneEvent {
 public:
  DoneEvent() {
    name_ = L"kova-test-done-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter());
    handle_ = ::CreateEventW(nullptr, TRUE, FALSE, name_.c_str());
  }
  ~DoneEvent() { ::CloseHandle(handle_); }
  DoneEvent(const DoneEvent&) = delete;
  DoneEvent& operator=(const DoneEvent&) = delete;

  std::string name() const { return platform::win32::from_wide(name_); }
  // Waits for the child; the bound only keeps a broken run from hanging.
  bool wait() const { return ::WaitForSingleObject(handle_, 60'000) == WAIT_OBJECT_0; }

 private:
  static int& counter() {
    static int value = 0;
    return value;
  }
  std::wstring name_;
  HANDLE handle_ = nullptr;
};

// Sets an environment variable for the test's duration (children inherit it).
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const wchar_t* value) : name_(name) {
    wchar_t old[4096];
    const DWORD length = ::GetEnvironmentVariableW(name, old, 4096);
    if (length > 0 && length < 4096) previous_ = std::wstring(old, length);
    had_ = length > 0 || ::GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    ::SetEnvironmentVariableW(name, value);
  }
  ~ScopedVariable() { ::SetEnvironmentVariableW(name_.c_str(), had_ ? previous_.c_str() : nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::wstring name_;
  std::wstring previous_;
  bool had_ = false;
};

// Runs the child with the given standard input and returns its exit code and
// everything it wrote on standard output.
inline std::pair<DWORD, std::string> run_child_with_pipes(const std::string& input) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in_read = nullptr;
  HANDLE in_write = nullptr;
  HANDLE out_read = nullptr;
  HANDLE out_write = nullptr;
  EXPECT_TRUE(::CreatePipe(&in_read, &in_write, &inherit, 0));
  EXPECT_TRUE(::CreatePipe(&out_read, &out_write, &inherit, 0));
  ::SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out_write;
  startup.hStdError = out_write;
  PROCESS_INFORMATION process{};
  std::wstring line = L"\"" + platform::win32::to_wide(test_child_path()) + L"\"";
  const bool started =
      ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process) != 0;
  ::CloseHandle(in_read);
  ::CloseHandle(out_write);
  EXPECT_TRUE(started);
  if (!started) {
    ::CloseHandle(in_write);
    ::CloseHandle(out_read);
    return {~DWORD{0}, {}};
  }
  DWORD written = 0;
  ::WriteFile(in_write, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
  ::CloseHandle(in_write);
  std::string output;
  char block[4096];
  DWORD got = 0;
  while (::ReadFile(out_read, block, sizeof block, &got, nullptr) && got > 0) output.append(block, got);
  ::CloseHandle(out_read);
  ::WaitForSingleObject(process.hProcess, 60'000);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return {code, output};
}

}  // namespace kova::testing
