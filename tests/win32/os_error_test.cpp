// System errors: the classes by Windows code, and the message form. Wine's
// message table words some texts differently from Windows, so the texts are
// compared by shape: the system's own text for the code, its line break
// gone, then " (os error N)".
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/os_error.h"
#include "platform/win32/wide_text.h"

namespace kova::platform {
namespace {

// The system's text for a code, read here without the code under test.
std::string system_text(DWORD code) {
  // A buffer of 1024 wide characters; FormatMessageW returns 0 when the system has no text for the
  // code, and the view of length 0 then gives an empty string.
  wchar_t buffer[1024];
  const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                        0, buffer, 1024, nullptr);
  return win32::from_wide(std::wstring_view(buffer, length));
}

// The table holds both Windows codes and the C library's ENOSPC number 28, which also counts as
// disk full; codes outside both groups, and 0, answer false to both questions.
TEST(WindowsOsErrors, ClassesByCode) {
  const struct {
    int code;
    bool disk_full;
    bool not_found;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, false, true},    // 2
      {ERROR_PATH_NOT_FOUND, false, true},    // 3
      {ERROR_INVALID_DRIVE, false, true},     // 15
      {ERROR_BAD_NETPATH, false, true},       // 53
      {ERROR_BAD_NET_NAME, false, true},      // 67
      {28, true, false},                      // the C library's ENOSPC number
      {ERROR_HANDLE_DISK_FULL, true, false},  // 39
      {ERROR_DISK_FULL, true, false},         // 112
      {ERROR_ACCESS_DENIED, false, false},    // 5
      {ERROR_SHARING_VIOLATION, false, false},
      {ERROR_ALREADY_EXISTS, false, false},
      {ERROR_DIRECTORY, false, false},
      {ERROR_NOT_ENOUGH_QUOTA, false, false},
      {0, false, false},
  };
  // The code is streamed with each expectation so a failure names the row that broke.
  for (const auto& c : cases) {
    EXPECT_EQ(OsError{c.code}.is_disk_full(), c.disk_full) << c.code;
    EXPECT_EQ(OsError{c.code}.is_not_found(), c.not_found) << c.code;
  }
  // Only the aborted-operation code counts as interrupted; a not-found code must not.
  EXPECT_TRUE(OsError{ERROR_OPERATION_ABORTED}.is_interrupted());
  EXPECT_FALSE(OsError{ERROR_FILE_NOT_FOUND}.is_interrupted());
}

// Several codes fold into one kind, such as the three link codes or the two exists codes, and any
// code with no mapping, 0 included, falls to Other.
TEST(WindowsOsErrors, KindsByCode) {
  const struct {
    int code;
    ErrorKind kind;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, ErrorKind::NotFound},       {ERROR_BAD_NET_NAME, ErrorKind::NotFound},
      {ERROR_FILE_EXISTS, ErrorKind::AlreadyExists},     {ERROR_ALREADY_EXISTS, ErrorKind::AlreadyExists},
      {ERROR_DIRECTORY, ErrorKind::NotAFolder},          {681 /* stopped on a link */, ErrorKind::LinkInTheWay},
      {ERROR_CANT_ACCESS_FILE, ErrorKind::LinkInTheWay}, {ERROR_CANT_RESOLVE_FILENAME, ErrorKind::LinkInTheWay},
      {ERROR_HANDLE_DISK_FULL, ErrorKind::DiskFull},     {ERROR_DISK_FULL, ErrorKind::DiskFull},
      {1295 /* quota */, ErrorKind::DiskFull},  {ERROR_OPERATION_ABORTED, ErrorKind::Interrupted},
      {ERROR_ACCESS_DENIED, ErrorKind::AccessDenied},    {ERROR_DIR_NOT_EMPTY, ErrorKind::NotEmpty},
      {ERROR_SHARING_VIOLATION, ErrorKind::Busy},        {ERROR_LOCK_VIOLATION, ErrorKind::Busy},
      {ERROR_FILENAME_EXCED_RANGE, ErrorKind::NameTooLong}, {ERROR_NOT_SUPPORTED, ErrorKind::NotSupported},
      {ERROR_INVALID_HANDLE, ErrorKind::BadHandle},      {ERROR_INVALID_NAME, ErrorKind::InvalidArgument},
      {ERROR_NOT_ENOUGH_QUOTA, ErrorKind::Other},        {0, ErrorKind::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(OsError{c.code}.kind(), c.kind) << c.code;
}

TEST(WindowsOsErrors, MessageIsTheSystemTextWithoutItsLineBreakAndTheCode) {
  for (const int code : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_DISK_FULL,
                         ERROR_HANDLE_DISK_FULL, ERROR_ALREADY_EXISTS, ERROR_SHARING_VIOLATION}) {
    // The system's text is read independently first and must not be empty, or the prefix checks
    // below would pass on nothing.
    const std::string raw = system_text(static_cast<DWORD>(code));
    ASSERT_FALSE(raw.empty()) << code;
    const std::string message = OsError{code}.message();
    // For code 5 the suffix is " (os error 5)"; whatever precedes it must be the system text.
    const std::string suffix = " (os error " + std::to_string(code) + ")";
    ASSERT_TRUE(message.ends_with(suffix)) << message;
    const std::string text = message.substr(0, message.size() - suffix.size());
    EXPECT_FALSE(text.empty()) << code;
    // The message stays on one line and ends without a trailing blank.
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << message;
    EXPECT_NE(text.back(), ' ') << message;
    // What was taken off is only the table's line break and blanks.
    EXPECT_TRUE(raw.starts_with(text)) << raw;
    // Everything in the raw text past the kept part is only CR, LF or spaces, so a raw "X.\r\n"
    // must give "X.".
    EXPECT_EQ(raw.substr(text.size()).find_first_not_of("\r\n "), std::string::npos) << raw;
  }
}

TEST(WindowsOsErrors, ACodeTheTableDoesNotKnowStillHasItsNumber) {
  // Any code works here as long as the system has no text for it, which the first expectation
  // confirms; the message then falls back to "Unknown error N" with the usual suffix.
  const int code = 0x2FFFFFF0;
  EXPECT_EQ(system_text(static_cast<DWORD>(code)), "");
  EXPECT_EQ(OsError{code}.message(), "Unknown error " + std::to_string(code) + " (os error " + std::to_string(code) + ")");
}

TEST(WindowsOsErrors, LastErrorIsTheFailedCallsCode) {
  // A missing parent folder makes the call fail with the path-not-found code; last_os_error must
  // be read right after, before another call can change the thread's last error.
  EXPECT_EQ(::GetFileAttributesW(L"C:\\kova-no-such-folder\\x"), INVALID_FILE_ATTRIBUTES);
  const OsError error = last_os_error();
  EXPECT_EQ(error.code, ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(error.is_not_found());
  // The free function and the member give the same text for one code.
  EXPECT_EQ(os_error_message(error.code), error.message());
}

}  // namespace
}  // namespace kova::platform
