// A child program for the Windows tests, told what to do by its environment:
//   KOVA_CHILD_MODE=args    writes its arguments (as the C library's rules
//                           split its command line) to KOVA_CHILD_ARGS_FILE,
//                           one per line, then sets the event named by
//                           KOVA_CHILD_DONE_EVENT
//   KOVA_CHILD_MODE=stdio   reads standard input to its end and answers on
//                           standard output the way kova-harness does, after
//                           putting both streams in binary mode unless
//                           KOVA_CHILD_TEXT_MODE is set
#include <windows.h>

#include <cstdio>
#include <string>

#include "line_writer.h"
#include "platform/environment.h"
#include "platform/standard_streams.h"
#include "platform/win32/wide_text.h"

namespace {

using kova::platform::environment_variable;

int write_arguments(int argc, wchar_t** argv) {
  const auto path = environment_variable("KOVA_CHILD_ARGS_FILE");
  const auto event_name = environment_variable("KOVA_CHILD_DONE_EVENT");
  if (!path || !event_name) return 2;
  std::string text;
  for (int i = 1; i < argc; ++i) text += kova::platform::win32::from_wide(argv[i]) + "\n";
  HANDLE file = ::CreateFileW(kova::platform::win32::to_wide(*path).c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  const bool ok = ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0;
  ::CloseHandle(file);
  HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, kova::platform::win32::to_wide(*event_name).c_str());
  if (event == nullptr) return 4;
  ::SetEvent(event);
  ::CloseHandle(event);
  return ok ? 0 : 5;
}

int answer_on_standard_output() {
  if (!environment_variable("KOVA_CHILD_TEXT_MODE")) kova::platform::use_binary_standard_streams();
  std::string input;
  char block[4096];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, stdin)) > 0;) input.append(block, n);
  kova::harness::LineWriter writer(stdout);
  writer.write_line({"{\"read\":", std::to_string(input.size()), "}"});
  writer.write_line("{\"id\":1,\"ok\":true}");
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const auto mode = environment_variable("KOVA_CHILD_MODE");
  if (mode == "args") return write_arguments(argc, argv);
  if (mode == "stdio") return answer_on_standard_output();
  return 1;
}
