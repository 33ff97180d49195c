// kova-harness.exe, the Windows build's program: its replies through binary
// standard streams, and the application's resources in its file.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "support/temp_tree.h"
#include "support/test_platform.h"

namespace kova::testing {
namespace {

std::string harness_path() { return utf8_of(program_folder() / path_from_utf8(executable_name("kova-harness"))); }

// A CR LF line, a line holding only Ctrl-Z and a plain line: in binary mode
// each is a line of its own and each reply ends in a bare line feed; text
// mode would drop the CR, end the replies in CR LF and stop reading at the
// Ctrl-Z.
TEST(Harness, RepliesEndInALineFeedAndInputIsReadPastCtrlZ) {
  TempTree folder;
  ChildProcess harness({harness_path()}, folder.str());
  ASSERT_TRUE(harness.send("{\"id\":1,\"cmd\":\"cancel_sync\"}\r\n\x1A\n{\"id\":2,\"cmd\":\"cancel_sync\"}\n"));
  harness.close_input();
  const std::string output = harness.read_rest();
  EXPECT_EQ(harness.wait_exit(), 0);
  const std::string first = "{\"id\":1,\"ok\":true}\n";
  const std::string last = "{\"id\":2,\"ok\":true}\n";
  ASSERT_GT(output.size(), first.size() + last.size()) << output;
  EXPECT_EQ(output.substr(0, first.size()), first);
  EXPECT_EQ(output.substr(output.size() - last.size()), last);
  // The Ctrl-Z line is answered as a request it cannot read, on one line.
  const std::string middle = output.substr(first.size(), output.size() - first.size() - last.size());
  EXPECT_EQ(middle.rfind("{\"id\":null,\"err\":\"invalid request: ", 0), 0U) << middle;
  EXPECT_EQ(middle.find('\r'), std::string::npos) << middle;
  EXPECT_EQ(middle.back(), '\n');
}

TEST(Harness, CarriesTheApplicationIconAndVersion) {
  const std::wstring program = path_from_utf8(harness_path()).native();
  HMODULE file =
      ::LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(file, nullptr);
  EXPECT_NE(::FindResourceW(file, MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14)), nullptr);  // RT_GROUP_ICON
  EXPECT_NE(::FindResourceW(file, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)), nullptr);      // RT_MANIFEST
  ::FreeLibrary(file);
  DWORD ignored = 0;
  EXPECT_GT(::GetFileVersionInfoSizeW(program.c_str(), &ignored), 0U);
}

}  // namespace
}  // namespace kova::testing
