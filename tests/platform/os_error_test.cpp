// System errors on POSIX: the kinds the engine decides by, from errno numbers.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/os_error.h"

namespace kova::platform {
namespace {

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
}

// EINVAL stands for two kinds (the platform layer's "not a regular file" and
// a plain invalid argument); every other kind has a code of its own.
TEST(OsErrorKinds, ErrorOfAKindHasThatKind) {
  for (int k = static_cast<int>(ErrorKind::NotFound); k <= static_cast<int>(ErrorKind::BadHandle); ++k) {
    const auto kind = static_cast<ErrorKind>(k);
    if (kind == ErrorKind::InvalidArgument) {
      EXPECT_EQ(OsError::of(kind).code, EINVAL);
      continue;
    }
    EXPECT_EQ(OsError::of(kind).kind(), kind) << k;
  }
  EXPECT_EQ(OsError::of(ErrorKind::AlreadyExists).message(), OsError{EEXIST}.message());
}

}  // namespace
}  // namespace kova::platform
