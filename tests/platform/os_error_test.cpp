// System errors: the kinds the engine decides by. The codes behind each kind
// are the platform's (errno numbers here, Windows codes in tests/win32).
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/os_error.h"

namespace kova::platform {
namespace {

#ifndef _WIN32
TEST(OsErrorKinds, ByErrno) {
  const struct {
    int code;
    ErrorKind kind;
  } cases[] = {
      {ENOENT, ErrorKind::NotFound},     {EEXIST, ErrorKind::AlreadyExists},  {ENOTDIR, ErrorKind::NotAFolder},
      {EISDIR, ErrorKind::IsAFolder},    {ELOOP, ErrorKind::LinkInTheWay},    {EXDEV, ErrorKind::OutsideTree},
      {ENOSPC, ErrorKind::DiskFull},     {EDQUOT, ErrorKind::DiskFull},       {EINTR, ErrorKind::Interrupted},
      {EINVAL, ErrorKind::NotRegularFile}, {EACCES, ErrorKind::AccessDenied}, {ENOTEMPTY, ErrorKind::NotEmpty},
      {ENAMETOOLONG, ErrorKind::NameTooLong}, {EBADF, ErrorKind::BadHandle}, {EIO, ErrorKind::Other},
      {0, ErrorKind::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(OsError{c.code}.kind(), c.kind) << c.code;
  EXPECT_TRUE(OsError{ENOSPC}.is_disk_full());
  EXPECT_TRUE(OsError{ENOENT}.is_not_found());
  EXPECT_TRUE(OsError{EINTR}.is_interrupted());
  EXPECT_EQ(OsError::of(ErrorKind::AlreadyExists).message(), OsError{EEXIST}.message());
}
#endif

// An error made for a kind carries a code of that kind, so the engine's own
// errors read as the system's texts and are told apart like them. On POSIX
// EINVAL stands for two kinds (the platform layer's "not a regular file" and
// a plain invalid argument); on Windows every kind has a code of its own.
TEST(OsErrorKinds, ErrorOfAKindHasThatKind) {
  for (int k = static_cast<int>(ErrorKind::NotFound); k <= static_cast<int>(ErrorKind::BadHandle); ++k) {
    const auto kind = static_cast<ErrorKind>(k);
    const OsError error = OsError::of(kind);
    EXPECT_NE(error.code, 0) << k;
    EXPECT_TRUE(error.message().ends_with(" (os error " + std::to_string(error.code) + ")")) << error.message();
#ifndef _WIN32
    if (kind == ErrorKind::InvalidArgument) {
      EXPECT_EQ(error.code, EINVAL);
      continue;
    }
#endif
    EXPECT_EQ(error.kind(), kind) << k;
  }
}

}  // namespace
}  // namespace kova::platform
