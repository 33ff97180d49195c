// Windows hands a program one command line, not an argument vector; the
// program's C library (or CommandLineToArgvW) splits it again. These are the
// rules that make every argument come back exactly as it was given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova::platform::win32 {

// The command line for an argument vector (UTF-16). The program name is
// quoted when it holds a blank; the arguments are quoted when they hold a
// blank or a quote or are empty, with backslashes doubled only where a quote
// follows them. Nothing when an argument cannot be carried: a NUL anywhere,
// or a quote in the program name (no file name holds one).
std::optional<std::wstring> command_line(const std::vector<std::wstring>& argv);

// True for a program the system would run through its command interpreter
// (a .bat or .cmd file, trailing dots and blanks ignored as the file system
// ignores them): the interpreter splits its command line by rules of its
// own, so outside text in the arguments could run commands.
bool is_batch_file(std::wstring_view program);

// The system error code for ShellExecuteW's result when it is 32 or less
// (its own small codes, some of them the system's codes, some not).
int shell_execute_error(std::intptr_t result);

}  // namespace kova::platform::win32
