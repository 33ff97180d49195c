// Child processes on Windows: the command line that carries an argument
// vector, detached starts, the liveness check, and opening with the system.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/user_folders.h"
#include "platform/win32/command_line.h"
#include "platform/win32/wide_text.h"

namespace kova::platform {
namespace {

// How the system's own splitter reads a command line back.
std::vector<std::wstring> split(const std::wstring& line) {
  int count = 0;
  // CommandLineToArgvW applies the system's quoting and backslash rules, so a line that comes back
  // whole from it keeps each word intact for a reader that splits by those rules.
  wchar_t** words = ::CommandLineToArgvW(line.c_str(), &count);
  // The call returns one block that owns every string, so each word is copied into the vector
  // before LocalFree releases the block.
  std::vector<std::wstring> out(words, words + count);
  ::LocalFree(words);
  return out;
}

// Each entry exercises a quoting rule: spaces and tabs need quotes, quotes need escaping,
// backslashes before a quote or the closing quote must be doubled, and an empty string must still
// come back as a word. The last two entries carry shell metacharacters and text outside any
// single-byte code page. No entry contains a newline.
const std::vector<std::wstring> kAwkwardArguments = {
    L"plain",
    L"",
    L"two words",
    L"tab\there",
    L"say \"hi\"",
    L"\"",
    L"trailing\\",
    L"trailing space\\",
    L"\\\\server\\share\\",
    L"a\\\\\"b",
    L"C:\\Program Files\\x.exe",
    L"& calc.exe | rem %PATH% ^",
    L"Zo\u00eb \u65e5\u672c",
};

// The program path is part of the vector as argv[0] and contains a space, so it must come back
// whole like the arguments after it.
TEST(WindowsCommandLine, EveryArgumentComesBackAsGiven) {
  std::vector<std::wstring> argv = {L"C:\\Program Files\\Kova\\child.exe"};
  argv.insert(argv.end(), kAwkwardArguments.begin(), kAwkwardArguments.end());
  const auto line = win32::command_line(argv);
  ASSERT_TRUE(line.has_value());
  // The whole vectors are compared, so a dropped empty argument, a word split in two or two words
  // merged all fail here.
  EXPECT_EQ(split(*line), argv);
}

// Four inputs give no line: an empty vector has no program word, an argument with an embedded NUL
// cannot fit in a NUL-terminated line, a program word may not contain a quote, and the program
// word may not be empty.
TEST(WindowsCommandLine, RefusesWhatCannotBeCarried) {
  EXPECT_FALSE(win32::command_line({}).has_value());
  EXPECT_FALSE(win32::command_line({L"x.exe", std::wstring(L"a\0b", 3)}).has_value());
  EXPECT_FALSE(win32::command_line({L"bad\"name.exe"}).has_value());
  EXPECT_FALSE(win32::command_line({L""}).has_value());
}

TEST(WindowsCommandLine, BatchFilesAreRecognised) {
  // Case is ignored, and trailing dots and spaces after the extension are dropped before it is
  // compared, as with "run.Bat. . ".
  for (const wchar_t* name : {L"x.bat", L"C:\\a\\X.CMD", L"run.Bat. . ", L"y.cmd."}) {
    EXPECT_TRUE(win32::is_batch_file(name)) << win32::from_wide(name);
  }
  // Only an exact final ".bat" or ".cmd" extension counts, so a bare word, a longer extension and
  // an earlier ".bat" are all rejected.
  for (const wchar_t* name : {L"x.exe", L"bat", L"x.batch", L"cmd", L".bat.exe"}) {
    EXPECT_FALSE(win32::is_batch_file(name)) << win32::from_wide(name);
  }
}

std::string read_file(const std::string& path) {
  // Binary mode stops the stream from turning CR LF into LF, so the child's output is compared
  // byte for byte.
  std::ifstream in(path_from_text(path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Members are built in declaration order, so args_file_ and done_ exist before the ScopedVariables
// that pass their names to the child.
class ChildArguments : public ::testing::Test {
 protected:
  // The process id in the name keeps test programs running at the same time from sharing one file.
  std::string args_file_ = join_path(temporary_folder(), "kova-child-args-" + std::to_string(::GetCurrentProcessId()));
  testing::DoneEvent done_;
  testing::ScopedVariable mode_{L"KOVA_CHILD_MODE", L"args"};
  testing::ScopedVariable file_{L"KOVA_CHILD_ARGS_FILE", win32::to_wide(args_file_).c_str()};
  testing::ScopedVariable event_{L"KOVA_CHILD_DONE_EVENT", win32::to_wide(done_.name()).c_str()};
  void TearDown() override { ::DeleteFileW(win32::to_wide(args_file_).c_str()); }
};

TEST_F(ChildArguments, ADetachedChildGetsItsArgumentVector) {
  std::vector<std::string> argv = {testing::test_child_path()};
  std::string expected;
  for (const std::wstring& argument : kAwkwardArguments) {
    // The child writes one argument per line, so an argument containing a newline could not be
    // told apart in the file.
    if (argument.find(L'\n') != std::wstring::npos) continue;
    argv.push_back(win32::from_wide(argument));
    expected += win32::from_wide(argument) + "\n";
  }
  ASSERT_TRUE(spawn_detached(argv).ok());
  // spawn_detached does not wait, so the file is read only after the child signals done_.
  ASSERT_TRUE(done_.wait());
  EXPECT_EQ(read_file(args_file_), expected);
}

TEST_F(ChildArguments, TheOpenerReplacementGetsTheTargetAsOneArgument) {
  // KOVA_OPENER puts the test child in place of the system opener, so the target it receives can
  // be read back from the file.
  testing::ScopedVariable opener(L"KOVA_OPENER", win32::to_wide(testing::test_child_path()).c_str());
  ASSERT_TRUE(open_with_system("https://example.invalid/a b?c=\"d\"&e").ok());
  ASSERT_TRUE(done_.wait());
  // The space, quotes and ampersand in the target reach the child unchanged as a single argument.
  EXPECT_EQ(read_file(args_file_), "https://example.invalid/a b?c=\"d\"&e\n");
}

TEST_F(ChildArguments, AnOpenerTargetStartingWithADashIsMadeAbsolute) {
  testing::ScopedVariable opener(L"KOVA_OPENER", win32::to_wide(testing::test_child_path()).c_str());
  ASSERT_TRUE(open_with_system("-rf").ok());
  ASSERT_TRUE(done_.wait());
  wchar_t folder[MAX_PATH];
  // When the path fits, GetCurrentDirectoryW returns its length without the NUL, which gives the
  // exact view. For example, the folder C:\work gives the expected line "C:\work\-rf".
  const DWORD length = ::GetCurrentDirectoryW(MAX_PATH, folder);
  EXPECT_EQ(read_file(args_file_), join_path(win32::from_wide(std::wstring_view(folder, length)), "-rf") + "\n");
}

TEST(WindowsSpawn, RefusesBatchFilesAndAnEmptyVector) {
  const auto batch = spawn_detached({"C:\\kova\\run.bat", "& calc"});
  ASSERT_FALSE(batch.ok());
  // A batch-file program is refused with ERROR_BAD_EXE_FORMAT, so the caller sees an error code
  // and no success.
  EXPECT_EQ(batch.error().code, ERROR_BAD_EXE_FORMAT);
  EXPECT_FALSE(spawn_detached({}).ok());
}

TEST(WindowsOpenWithSystem, AMissingFileIsTheShellsNotFoundError) {
  const auto opened = open_with_system(join_path(temporary_folder(), "kova-no-such-file.kova-test"));
  ASSERT_FALSE(opened.ok());
  EXPECT_TRUE(opened.error().is_not_found()) << opened.error().message();
}

TEST(WindowsOpenWithSystem, ShellCodesBecomeSystemCodes) {
  const struct {
    std::intptr_t shell;
    int system;
  } cases[] = {
      {0, ERROR_NOT_ENOUGH_MEMORY},          {SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
      {SE_ERR_PNF, ERROR_PATH_NOT_FOUND},    {SE_ERR_ACCESSDENIED, ERROR_ACCESS_DENIED},
      {SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION}, {SE_ERR_ASSOCINCOMPLETE, ERROR_NO_ASSOCIATION},
      {SE_ERR_SHARE, ERROR_SHARING_VIOLATION}, {SE_ERR_DDEFAIL, ERROR_DDE_FAIL},
      {SE_ERR_DLLNOTFOUND, ERROR_DLL_NOT_FOUND},
  };
  // Zero maps to an out-of-memory error, and both association codes map to ERROR_NO_ASSOCIATION.
  // The shell code is printed when a case fails.
  for (const auto& c : cases) EXPECT_EQ(win32::shell_execute_error(c.shell), c.system) << c.shell;
}

// A child that has ended is not running, even while a handle keeps its
// process object (and so its id) alive.
TEST(WindowsProcesses, AnEndedProcessHeldByAHandleIsNotRunning) {
  // With mode "none" the child has nothing to do and ends at once.
  testing::ScopedVariable mode(L"KOVA_CHILD_MODE", L"none");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  // The path is quoted because it may contain spaces. The line stays a writable std::wstring
  // because CreateProcessW may modify its command-line buffer.
  std::wstring line = L"\"" + win32::to_wide(testing::test_child_path()) + L"\"";
  ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child));
  // The 60-second limit makes a child that never ends fail the test instead of hanging it.
  ASSERT_EQ(::WaitForSingleObject(child.hProcess, 60'000), WAIT_OBJECT_0);
  // The open hProcess keeps the ended process object alive with its id, so this checks that
  // process_exists reports that the process has ended rather than merely finding the id.
  EXPECT_FALSE(process_exists(child.dwProcessId));
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
}

}  // namespace
}  // namespace kova::platform
